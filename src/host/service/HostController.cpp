/*
 * Builds the host's parts, holds the state they share and carries work between the queues. The
 * constructor reads the stored settings and makes the parts; start then loads the key, starts the
 * listener and begins the permission checks. State changes on the main queue, where setters notify
 * the observers. Slow work such as permission reads and the autostart entry goes to other queues
 * and posts its outcome back, through weak pointers that let the controller go in the meantime.
 * Sessions arrive on the network queue and are handed to admission on the main queue.
 */
#include "host/service/HostController.h"

#include <algorithm>
#include <future>

#include "host/catalog/Catalog.h"
#include "host/control/DisplayWake.h"
#include "host/service/Admission.h"
#include "host/service/CatalogFanOut.h"
#include "host/service/CatalogWindowActions.h"
#include "host/service/DesktopActions.h"
#include "host/service/GIOLauncher.h"
#include "host/service/HostStreams.h"
#include "host/service/InputPath.h"
#include "host/service/LaunchAtLogin.h"
#include "host/service/ListenerPort.h"
#include "host/service/PairedDevices.h"
#include "host/service/PairingPresenter.h"
#include "host/service/Server.h"
#include "host/service/Sharing.h"
#include "host/service/UUIDText.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/BlockingCall.h"
#include "shared/base/ComputerName.h"
#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/RepeatingTimer.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

constexpr auto permissionInterval = std::chrono::seconds(2);
// Long enough for the sessions' send paths to deliver the farewells, which close their links
// 0.3 s after queueing them.
constexpr auto quitDelay = std::chrono::milliseconds(400);

// A stored switch: only a truth value counts; anything else, or nothing, is on.
bool storedSwitch(const Defaults& defaults, std::string_view key) {
    return defaults.boolean(key).value_or(true);
}

std::string allowed(bool yes) {
    return yes ? "allowed" : "not allowed";
}

}  // namespace

std::shared_ptr<HostController> HostController::make(Setup setup) {
    // The write callback needs a weak pointer to the controller, which exists only once a shared
    // pointer owns it, so it is set here and not in the constructor.
    std::shared_ptr<HostController> host(new HostController(std::move(setup)));
    // The settings are written off the main queue; "saved" follows each write once it is done.
    host->defaults_->setOnWritten([weak = std::weak_ptr<HostController>(host), main = host->main_] {
        main->post([weak] {
            if (const auto self = weak.lock()) {
                self->noteSettingsWrite();
            }
        });
    });
    return host;
}

// Members are initialised in the order the class declares them: the copies are taken before
// `setup` is moved into setup_, and sessions_ reads setup_ because the parameter has been emptied
// by then.
HostController::HostController(Setup setup)
    : main_(setup.main),
      global_(setup.global),
      defaults_(setup.defaults),
      mode_(setup.mode),
      portSetting_(setup.portSetting),
      setup_(std::move(setup)),
      files_(std::make_shared<SerialQueue>("pravio.files")),
      sessions_(setup_.encoderUnits) {
    // Without a permissions function every permission reads as not allowed.
    if (!setup_.permissions) {
        setup_.permissions = [] { return Permissions{}; };
    }
    if (!setup_.loadIdentity) {
        setup_.loadIdentity = [](std::string_view account) {
            return Identity::load(keychainService, account);
        };
    }
    // This first read happens in place and notifies nobody; it gives applyPermissions the values
    // that later reads are compared with.
    const auto permissions = setup_.permissions();
    screenRecordingAllowed_ = permissions.screenRecording;
    accessibilityAllowed_ = permissions.accessibility;
    postEventsAllowed_ = permissions.postEvents;
    mirroring_ = storedSwitch(*defaults_, "mirrorThisMac");
    allowPairing_ = storedSwitch(*defaults_, "allowPairing");
    shareClipboard_ = storedSwitch(*defaults_, "shareClipboard");
    admission_ =
        Admission::make(Admission::Setup{main_, global_, setup_.clock, setup_.newCode}, sessions_, *this);
    makeDesktopParts();
    const auto name = setup_.computerName ? setup_.computerName() : computerName();
    // An empty name counts as no name, so both end as unnamedComputer.
    computerName_ = name && !name->empty() ? *name : std::string(unnamedComputer);
    paired_ = loadPaired();
    // The starting value for noteSettingsWrite, which tells the observers only when a later write
    // turns out differently.
    settingsSaved_ = defaults_->lastWriteSucceeded();
}

HostController::~HostController() {
    // Sessions and their handlers may still hold the network queue. Whichever lets go of it last
    // could do so on the queue's own thread, which can't wait for itself to end; a queue still
    // held elsewhere is therefore kept, idle, for the rest of the process.
    if (netQueue_ && netQueue_.use_count() > 1) {
        // Reached only while someone else holds the queue too. With a use count of 1 the
        // controller is the last holder, and the queue is released with the other members on this
        // thread.
        static NoDestructor<std::vector<std::shared_ptr<SerialQueue>>> kept;
        kept->push_back(std::move(netQueue_));
    }
}

void HostController::makeDesktopParts() {
    const auto& platform = setup_.platform;
    worker_ = setup_.worker ? setup_.worker : std::make_shared<SerialQueue>("pravio.catalog");
    const std::shared_ptr<Applications> applications =
        platform.applications
            ? Applications::makeGiven(*main_, *platform.applications)
            : Applications::make(*main_, *global_,
                                 setup_.applicationOptions.value_or(Applications::Options{}));
    // The catalog comes before the actions and the fan-out because both are handed it as they are
    // made.
    catalog_ = Catalog::make(*main_, *worker_, platform.desktop, applications);
    actions_ = DesktopActions::make(
        main_, catalog_, platform.launcher ? platform.launcher : GIOLauncher::make(main_, global_),
        platform.windowActions ? platform.windowActions
                               : std::make_shared<CatalogWindowActions>(catalog_, platform.windows, worker_));
    fanOut_ = CatalogFanOut::make(catalog_, platform.windows, sessions_, *this);
    sharing_ = Sharing::make(
        Sharing::Setup{main_, platform.cursor, platform.fixedCursor, platform.textFocus, setup_.pasteboard},
        sessions_, *this);
    // A platform without a power service leaves displayWake_ null, so its users check it before
    // each call.
    if (platform.power) {
        displayWake_ = std::make_shared<DisplayWake>(
            platform.power, DisplayWake::Environment{.main = main_, .calls = global_});
    }
    makeStreamParts();
}

ClientRecord& HostController::record(const ClientSession& session) {
    ClientRecord& found = sessions_.record(session);
    // The log share is made the first time a session's record is asked for here and kept
    // afterwards. A record reached through findRecord may therefore still be without one if it was
    // made elsewhere.
    if (!found.log) {
        found.log = std::make_shared<LogShare>(escapedForLog(session.description()), main_);
    }
    return found;
}

ClientRecord* HostController::findRecord(const ClientSession& session) {
    return sessions_.findRecord(session);
}

// Published state.

int HostController::addObserver(Observer observer) {
    PRAVIO_DCHECK_ON(*main_);
    return observers_.add(std::move(observer));
}

void HostController::removeObserver(int token) {
    PRAVIO_DCHECK_ON(*main_);
    observers_.remove(token);
}

void HostController::notify(Property property) {
    observers_.notify(property);
}

void HostController::setStatus(std::string status) {
    status_ = std::move(status);
    notify(Property::status);
}

void HostController::setPort(std::uint16_t port) {
    port_ = port;
    notify(Property::port);
}

void HostController::storePaired(std::vector<PairedDevice> devices) {
    paired_ = std::move(devices);
    notify(Property::paired);
    // The save comes after the notification, so observers see the new list before it is known to
    // be stored; whenStored is the way to learn how the write went.
    PairedDevices(defaults_, std::string(pairedDevicesKey(mode_))).save(paired_);
}

void HostController::whenStored(std::function<void(bool stored)> then) {
    // The outcome is posted to the main queue, so `then` may use main-queue state whichever thread
    // reports the write.
    defaults_->whenWritten([main = main_, then = std::move(then)](bool written) {
        main->post([then, written] { then(written); });
    });
}

void HostController::setPairing(std::optional<PairingPrompt> prompt) {
    PRAVIO_DCHECK_ON(*main_);
    // Read before the prompt is replaced: hide is called only when a prompt was there, so clearing
    // twice hides once. Replacing one prompt with another calls show again.
    const bool had = pairing_.has_value();
    pairing_ = std::move(prompt);
    notify(Property::pairing);
    // The one way the prompt reaches the screen: the presenter reads it from `pairing`.
    if (setup_.presenter) {
        if (pairing_) {
            setup_.presenter->show();
        } else if (had) {
            setup_.presenter->hide();
        }
    }
}

void HostController::setMirroring(bool on) {
    PRAVIO_DCHECK_ON(*main_);
    mirroring_ = on;
    notify(Property::mirroring);
    defaults_->setBool("mirrorThisMac", on);
    // Repeating a value does no harm: startServer returns at once when a listener exists, and
    // stopServer skips the shutdown when there is none.
    if (on) {
        startServer();
    } else {
        stopServer();
    }
}

void HostController::setAllowPairing(bool on) {
    PRAVIO_DCHECK_ON(*main_);
    allowPairing_ = on;
    notify(Property::allowPairing);
    defaults_->setBool("allowPairing", on);
}

void HostController::setShareClipboard(bool on) {
    PRAVIO_DCHECK_ON(*main_);
    shareClipboard_ = on;
    notify(Property::shareClipboard);
    defaults_->setBool("shareClipboard", on);
}

std::string HostController::hostName() const {
    return setup_.desktopName.value_or(computerName_);
}

std::string HostController::appVersion() {
    return PRAVIO_VERSION;
}

// Start-up and the listener.

void HostController::loadIdentity() {
    // A key that was loaded is kept for the controller's life. A failed load leaves identity_
    // empty, so the next call tries again.
    if (!identity_) {
        identity_ = setup_.loadIdentity(hostKeyAccount(mode_));
    }
}

void HostController::start() {
    PRAVIO_DCHECK_ON(*main_);
    loadIdentity();
    // Without a key nothing below is set up: no listener, no catalog callbacks and no permission
    // timer.
    if (!identity_) {
        setStatus("No key for Pravio in the Keychain");
        log("Could not load or create the host key.");
        return;
    }
    // The namespace is spelled out because the member function hostID() hides the free function of
    // the same name.
    hostID_ = Pravio::hostID(identity_->fingerprint);
    notify(Property::hostID);
    if (mirroring_) {
        startServer();
    } else {
        setStatus("Off");
    }
    const auto self = shared_from_this();
    if (catalog_) {
        fanOut_->listen();
    }
    permissionTimer_ = std::make_shared<RepeatingTimer>(*main_, permissionInterval);
    permissionTimer_->start(self, [](HostController& host) {
        // A display server that doesn't answer holds one thread of the pool, not one more every 2 s.
        if (host.permissionReadsOut_ == 0) {
            host.readPermissionsElsewhere({});
        }
    });
    log("Pravio " + appVersion() + " started" + std::string(startNote(mode_)) + "; screen recording " +
        allowed(screenRecordingAllowed_) + ", accessibility " + allowed(accessibilityAllowed_) +
        ", post events " + allowed(postEventsAllowed_));
}

void HostController::startServer() {
    // A second call leaves the running listener alone. With no key there is nothing to start, as
    // when mirroring is switched on after start failed to load one.
    if (server_ || !identity_) {
        return;
    }
    const std::uint16_t port = listenerPort(portSetting_);
    const std::string name = hostName() + std::string(listenerNameNote(mode_));
    const std::weak_ptr<HostController> weakSelf = shared_from_this();
    // The callbacks below are made before the server exists, so they share this slot, which is
    // filled after Server::make. It is weak because the server's own settings hold the callbacks,
    // and a strong pointer would keep the server alive through itself.
    auto serverSlot = std::make_shared<std::weak_ptr<Server>>();

    Server::Settings settings;
    // One queue serves every listener of this run. A queue per listener would be released by
    // whichever session or handler lets go of it last, often on the queue's own thread, which
    // can't wait for itself.
    if (!netQueue_) {
        netQueue_ = std::make_shared<SerialQueue>("pravio.net");
    }
    settings.queue = netQueue_;
    settings.main = main_;
    settings.identity = *identity_;
    settings.name = name;
    settings.advertise = advertises(mode_);
    settings.platform = std::string(platformWord);
    settings.web = setup_.web;
    // Called off the main queue, so the session is carried over in the posted task. It gets its
    // host before admission sees it, so that it can report back from then on.
    settings.onSession = [weakSelf, main = main_](std::shared_ptr<ClientSession> session) {
        main->post([weakSelf, session = std::move(session)] {
            if (auto self = weakSelf.lock()) {
                session->setHost(std::weak_ptr<HostController>(self));
                self->admission_->acceptSession(session);
            }
        });
    };
    settings.onState = [weakSelf, serverSlot, main = main_](const std::string& state) {
        main->post([weakSelf, serverSlot, state] {
            auto self = weakSelf.lock();
            if (!self) {
                return;
            }
            auto server = serverSlot->lock();
            // A stopped listener's last report must not bring back a port or "Ready".
            if (!server || server != self->server_) {
                return;
            }
            self->setPort(server->port());
            self->setStatus(state == "ready" ? "Ready" : state);
        });
    };
    // The same check as in onState: only the listener that is still current may announce its
    // portal.
    settings.onPortalReady = [weakSelf, serverSlot, main = main_] {
        main->post([weakSelf, serverSlot] {
            auto self = weakSelf.lock();
            auto server = serverSlot->lock();
            if (self && server && server == self->server_) {
                self->notify(Property::portal);
            }
        });
    };
    auto server = Server::make(std::move(settings));
    *serverSlot = server;
    // Reports from the listener pass through the main queue, on which this function is running.
    // One posted during listen is handled after server_ is set, so it passes the comparison, and
    // "Ready" can't be overwritten by the "Starting" below.
    server->listen(port);
    server_ = std::move(server);
    setStatus("Starting");
}

void HostController::endStreamsAndSayQuit() {
    // A copy, as is the stream map below, so that sessions or streams removed while they are being
    // closed can't upset the loops.
    const auto sessions = sessions_.all();
    for (const auto& session : sessions) {
        const auto streams = record(*session).streams;
        for (const auto& [number, pipeline] : streams) {
            // A stream number can stand in the record without a pipeline; there is nothing to
            // close for it.
            if (!pipeline) {
                continue;
            }
            closeStream(*pipeline, "closed", true);
        }
        // The farewell follows the session's streams, so each stream is closed before "quit" is
        // said.
        sessions_.sayFarewell(session, "quit");
    }
}

void HostController::stopServer() {
    PRAVIO_DCHECK_ON(*main_);
    endStreamsAndSayQuit();
    if (server_) {
        server_->shutdown();
        // With server_ empty, reports the old listener has already posted fail the comparison in
        // startServer and are ignored. netQueue_ stays for the next listener.
        server_.reset();
    }
    setPort(0);
    setStatus("Off");
}

// The client list and paired devices.

void HostController::publishClients() {
    // The list is rebuilt from the sessions each time, never patched. Cursor and text focus are
    // sent again with it, and the display is kept awake for as long as any session is watched.
    clients_ = sessions_.clients(catalog_.get());
    notify(Property::clients);
    sharing_->sendCursor();
    sharing_->sendTextFocus();
    if (displayWake_) {
        displayWake_->keepDisplayAwake(sessions_.anyWatched());
    }
}

void HostController::welcomePaired(const SessionPointer& session) {
    session->setPaired(true);
    sessions_.shareKeyEncoderPlaces(*session);
    if (catalog_) {
        catalog_->startPolling();
        catalog_->resetThumbnails();
    }
    fanOut_->sendCatalog(session);
    sharing_->updateClipboardTimer();
    // Comes last, so the published list is built with the session already marked as paired.
    publishClients();
}

std::vector<PairedDevice> HostController::loadPaired() const {
    return PairedDevices(defaults_, std::string(pairedDevicesKey(mode_))).load();
}

void HostController::noteSettingsWrite() {
    const bool saved = defaults_->lastWriteSucceeded();
    // Tells only a change of outcome. Starting from saved, two failed writes and then a good one
    // give two notifications: one at the first failure, one at the recovery.
    if (saved != settingsSaved_) {
        settingsSaved_ = saved;
        notify(Property::settingsSaved);
    }
}

// Sessions' reports, handed to admission.

void HostController::sessionLinked(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->sessionLinked(session);
}

void HostController::handleHello(const SessionPointer& session, const Greeting& greeting) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->handleHello(session, greeting);
}

void HostController::handlePair(const SessionPointer& session, const std::string& proof) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->handlePair(session, proof);
}

void HostController::handleForget(const SessionPointer& session) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->handleForget(session);
}

const std::string& HostController::launchID() const {
    return admission_->launchID();
}

const PairingGate& HostController::gate() const {
    return admission_->gate();
}

// What the parts ask of the streams.

void HostController::endStream(StreamPipeline& pipeline, const std::string& reason) {
    closeStream(pipeline, reason, true);
}

void HostController::restartCapture(const PipelinePointer& pipeline) {
    streams_->startCapture(pipeline, false);
}

// Controls.

std::vector<HostController::Watcher> HostController::watchers() const {
    std::vector<Watcher> rows;
    std::set<std::string> listed;
    for (const auto& client : clients_) {
        Watcher row;
        // A client without a fingerprint is listed under its session's id, so it can't match a
        // paired device and its row stays unpaired.
        row.id = client.fingerprint.value_or(uuidText(client.id));
        row.name = client.name;
        row.platform = client.platform;
        row.client = client.id;
        if (client.fingerprint) {
            for (const auto& device : paired_) {
                if (device.fingerprint == *client.fingerprint) {
                    row.paired = device;
                    break;
                }
            }
        }
        row.watching = !client.streams.empty();
        listed.insert(row.id);
        rows.push_back(std::move(row));
    }
    // Adds the paired devices that no connected client stands for. With A and B paired, and A and
    // an unknown client connected, the rows are A, the unknown client, then B.
    for (const auto& device : paired_) {
        if (listed.count(device.fingerprint)) {
            continue;
        }
        rows.push_back({device.fingerprint, device.name, device.platform, std::nullopt, device, false});
    }
    return rows;
}

void HostController::refreshPermissions(std::function<void()> answered) {
    PRAVIO_DCHECK_ON(*main_);
    readPermissionsElsewhere(std::move(answered));
}

void HostController::readPermissionsElsewhere(std::function<void()> answered) {
    PRAVIO_DCHECK_ON(*main_);
    // Reads run on a concurrent queue and may finish out of order, so each gets a rising number.
    // If read 2 answers first, permissionReadApplied_ becomes 2 and the late answer of read 1 is
    // not applied.
    const std::uint64_t number = ++permissionReadsAsked_;
    // Counts reads not yet answered; the timer in start asks for a new one only when this is 0,
    // while refreshPermissions asks regardless.
    ++permissionReadsOut_;
    // Reading them opens a connection to the display server, which answers when it can.
    global_->post([read = setup_.permissions, weak = weak_from_this(), main = main_, number,
                   answered = std::move(answered)]() mutable {
        const auto permissions = read();
        main->post([weak, permissions, number, answered = std::move(answered)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            --self->permissionReadsOut_;
            if (number > self->permissionReadApplied_) {
                self->permissionReadApplied_ = number;
                self->applyPermissions(permissions);
            }
            // Runs for an outdated answer too, since its caller still waits to hear; it is skipped
            // only when the controller is gone.
            if (answered) {
                answered();
            }
        });
    });
}

void HostController::applyPermissions(const Permissions& permissions) {
    // Stored without a notification, as no observer property stands for it; the other two notify
    // only when they differ from the last value.
    postEventsAllowed_ = permissions.postEvents;
    if (permissions.screenRecording != screenRecordingAllowed_) {
        screenRecordingAllowed_ = permissions.screenRecording;
        notify(Property::screenRecordingAllowed);
    }
    if (permissions.accessibility != accessibilityAllowed_) {
        accessibilityAllowed_ = permissions.accessibility;
        notify(Property::accessibilityAllowed);
    }
}

void HostController::setLaunchAtLogin(bool on) {
    PRAVIO_DCHECK_ON(*main_);
    // The entry is synced to the disk: written on the files' queue, one change after another.
    files_->post([weak = weak_from_this(), main = main_, on] {
        const auto executable = LaunchAtLogin::ownExecutable();
        const auto error = executable
                               ? LaunchAtLogin::set(on, *executable)
                               : std::optional<std::string>("the program's own executable can't be found");
        if (error) {
            log("Launch at login: " + *error);
        }
        // Told after a failure as well, so the interface reads the entry again and shows what is
        // really there.
        main->post([weak] {
            if (const auto self = weak.lock()) {
                self->notify(Property::loginItem);
            }
        });
    });
}

void HostController::finishWrites() {
    PRAVIO_BLOCKING_CALL("waiting for the autostart entry");
    std::promise<void> done;
    // The queue runs its tasks in order, so this one finishes after every autostart change posted
    // before it. Capturing `done` by reference is sound because the wait below keeps it in scope.
    // Called from the files' queue itself, this would wait forever.
    files_->post([&done] { done.set_value(); });
    done.get_future().wait();
    defaults_->flush();
}

bool HostController::launchesAtLogin() {
    return LaunchAtLogin::isEnabled();
}

void HostController::quit() {
    PRAVIO_DCHECK_ON(*main_);
    endStreamsAndSayQuit();
    // The delayed task holds a copy of `terminate` and not the controller, so the program still
    // ends if the controller goes first.
    main_->postAfter(quitDelay, [terminate = setup_.terminate] {
        if (terminate) {
            terminate();
        }
    });
}

void HostController::removeDevice(const std::string& fingerprint) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->removeDevice(fingerprint);
}

void HostController::disconnectClient(const SessionID& id) {
    PRAVIO_DCHECK_ON(*main_);
    admission_->disconnectClient(id);
}

}  // namespace Pravio
