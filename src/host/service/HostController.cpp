#include "host/service/HostController.h"

#include <algorithm>

#include "host/catalog/Catalog.h"
#include "host/control/CursorWatch.h"
#include "host/control/DisplayWake.h"
#include "host/control/InputInjector.h"
#include "host/control/InputSink.h"
#include "host/control/TextFocusWatch.h"
#include "host/service/CatalogWindowActions.h"
#include "host/service/ClientOrder.h"
#include "host/service/GIOLauncher.h"
#include "host/service/LaunchAtLogin.h"
#include "host/service/ListenerPort.h"
#include "host/service/PairedDevices.h"
#include "host/service/PairingPresenter.h"
#include "host/service/Pasteboard.h"
#include "host/service/Server.h"
#include "host/service/UUIDText.h"
#include "host/stream/StreamPipeline.h"
#include "shared/base/Base64URL.h"
#include "shared/base/ComputerName.h"
#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/RepeatingTimer.h"
#include "shared/base/SerialQueue.h"
#include "shared/base/UTF8.h"
#include "shared/identity/HostID.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

constexpr std::size_t maxUnpairedSessions = 8;
// Connections still in their TLS handshake, counted apart from the unpaired sessions.
constexpr std::size_t maxHandshakingSessions = 256;
constexpr std::int64_t maxStreamsPerSession = 8;
// A greeting name is kept, listed and stored up to this many characters.
constexpr std::size_t maxNameCharacters = 256;
constexpr auto permissionInterval = std::chrono::seconds(2);
// Long enough for the sessions' send paths to deliver the farewells, which close their links
// 0.3 s after queueing them.
constexpr auto quitDelay = std::chrono::milliseconds(400);

// A stored switch: only a truth value counts; anything else, or nothing, is on.
bool storedSwitch(const Defaults& defaults, std::string_view key) {
    return defaults.boolean(key).value_or(true);
}

class DiscardingInputSink final : public InputSink {
public:
    void post(const InputEvent&) override {}
};

std::string allowed(bool yes) {
    return yes ? "allowed" : "not allowed";
}

bool contains(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

template <class Record>
Bytes jsonMessage(MessageType type, const Record& record) {
    return frame(type, 0, false, asBytes(encodeJSON(record)));
}

}  // namespace

std::shared_ptr<HostController> HostController::make(Setup setup) {
    return std::shared_ptr<HostController>(new HostController(std::move(setup)));
}

HostController::HostController(Setup setup)
    : main_(setup.main),
      global_(setup.global),
      defaults_(setup.defaults),
      mode_(setup.mode),
      portSetting_(setup.portSetting),
      setup_(std::move(setup)),
      gate_(setup_.clock, setup_.newCode) {
    if (!setup_.permissions) {
        setup_.permissions = [] { return Permissions{}; };
    }
    if (!setup_.loadIdentity) {
        setup_.loadIdentity = [](std::string_view account) {
            return Identity::load(keychainService, account);
        };
    }
    if (!setup_.clock) {
        setup_.clock = [] { return std::chrono::system_clock::now(); };
    }
    const auto permissions = setup_.permissions();
    screenRecordingAllowed_ = permissions.screenRecording;
    accessibilityAllowed_ = permissions.accessibility;
    mirroring_ = storedSwitch(*defaults_, "mirrorThisMac");
    allowPairing_ = storedSwitch(*defaults_, "allowPairing");
    shareClipboard_ = storedSwitch(*defaults_, "shareClipboard");
    // Without a secure random source there is no launch id to offer; an empty one says so.
    if (const auto uuid = randomUUID()) {
        launchID_ = uuidText(*uuid);
    }
    pasteboard_ = setup_.pasteboard;
    // The clipboard present at launch is never sent.
    if (pasteboard_) {
        lastPasteboardCount_ = pasteboard_->changeCount();
    }
    presenter_ = setup_.presenter;
    makeDesktopParts();
    const auto name = setup_.computerName ? setup_.computerName() : computerName();
    computerName_ = name && !name->empty() ? *name : std::string(unnamedComputer);
    paired_ = loadPaired();
    settingsSaved_ = defaults_->lastWriteSucceeded();
}

HostController::~HostController() {
    // Sessions and their handlers may still hold the network queue. Whichever lets go of it last
    // could do so on the queue's own thread, which can't wait for itself to end; a queue still
    // held elsewhere is therefore kept, idle, for the rest of the process.
    if (netQueue_ && netQueue_.use_count() > 1) {
        static NoDestructor<std::vector<std::shared_ptr<SerialQueue>>> kept;
        kept->push_back(std::move(netQueue_));
    }
}

void HostController::makeDesktopParts() {
    const auto& platform = setup_.platform;
    worker_ = setup_.worker ? setup_.worker : std::make_shared<SerialQueue>("pravio.catalog");
    // A desktop without input still gets an injector, so releasing held buttons is always safe.
    inputSink_ = platform.input ? platform.input : std::make_shared<DiscardingInputSink>();
    injector_ = std::make_shared<InputInjector>(*inputSink_, InputInjector::Environment{});
    launcher_ = platform.launcher ? platform.launcher : std::make_shared<GIOLauncher>();
    const std::shared_ptr<Applications> applications =
        platform.applications
            ? Applications::makeGiven(*main_, *platform.applications)
            : Applications::make(*main_, *global_,
                                 setup_.applicationOptions.value_or(Applications::Options{}));
    catalog_ = Catalog::make(*main_, *worker_, platform.desktop, applications, platform.synthetic);
    windowActions_ = platform.windowActions
                         ? platform.windowActions
                         : std::make_shared<CatalogWindowActions>(catalog_, platform.windows);
    // A watcher exists only where the desktop can answer it.
    if (platform.cursor) {
        cursorWatch_ = CursorWatch::make(*main_, platform.cursor);
    }
    if (platform.textFocus) {
        textFocusWatch_ = TextFocusWatch::make(*main_, platform.textFocus);
    }
    if (platform.power) {
        displayWake_ = std::make_shared<DisplayWake>(platform.power);
    }
}

// MARK: Published state

int HostController::addObserver(Observer observer) {
    const int token = ++nextObserver_;
    observers_.emplace(token, std::move(observer));
    return token;
}

void HostController::removeObserver(int token) {
    observers_.erase(token);
}

void HostController::notify(Property property) {
    // An observer may add or remove observers while it is told.
    const auto observers = observers_;
    for (const auto& [token, observer] : observers) {
        if (observers_.count(token)) {
            observer(property);
        }
    }
}

void HostController::setStatus(std::string status) {
    status_ = std::move(status);
    notify(Property::status);
}

void HostController::setPort(std::uint16_t port) {
    port_ = port;
    notify(Property::port);
}

void HostController::setPaired(std::vector<PairedDevice> paired) {
    paired_ = std::move(paired);
    notify(Property::paired);
}

void HostController::setPairing(std::optional<PairingPrompt> prompt) {
    pairing_ = std::move(prompt);
    notify(Property::pairing);
}

void HostController::setMirroring(bool on) {
    mirroring_ = on;
    notify(Property::mirroring);
    defaults_->setBool("mirrorThisMac", on);
    noteSettingsWrite();
    if (on) {
        startServer();
    } else {
        stopServer();
    }
}

void HostController::setAllowPairing(bool on) {
    allowPairing_ = on;
    notify(Property::allowPairing);
    defaults_->setBool("allowPairing", on);
    noteSettingsWrite();
}

void HostController::setShareClipboard(bool on) {
    shareClipboard_ = on;
    notify(Property::shareClipboard);
    defaults_->setBool("shareClipboard", on);
    noteSettingsWrite();
}

std::string HostController::hostName() const {
    return setup_.desktopName.value_or(computerName_);
}

std::string HostController::appVersion() {
    return PRAVIO_VERSION;
}

HostController::Date HostController::now() const {
    return setup_.clock();
}

// MARK: Start-up and the listener

void HostController::start() {
    identity_ = setup_.loadIdentity(hostKeyAccount(mode_));
    if (!identity_) {
        setStatus("No key for Pravio in the Keychain");
        log("Could not load or create the host key.");
        return;
    }
    hostID_ = Pravio::hostID(identity_->fingerprint);
    notify(Property::hostID);
    if (mirroring_) {
        startServer();
    } else {
        setStatus("Off");
    }
    const auto self = shared_from_this();
    if (catalog_) {
        catalog_->onWindowsChanged = weakly(self, [](HostController& host) { host.windowsChanged(); });
        catalog_->onFramesChanged = weakly(self, [](HostController& host) { host.framesChanged(); });
        catalog_->onDisplaysChanged = weakly(self, [](HostController& host) { host.displaysChanged(); });
        catalog_->onAppsChanged = weakly(self, [](HostController& host) { host.appsChanged(); });
        catalog_->onDisplayThumbnail =
            weakly(self, [](HostController& host, std::uint32_t id, const Bytes& image) {
                host.sendThumbnail(id, image, MessageType::displayThumbnail);
            });
        catalog_->onThumbnail = weakly(self, [](HostController& host, std::uint32_t id, const Bytes& image) {
            host.sendThumbnail(id, image, MessageType::thumbnail);
        });
    }
    permissionTimer_ = std::make_shared<RepeatingTimer>(*main_, permissionInterval);
    permissionTimer_->start(self, [](HostController& host) { host.refreshPermissions(); });
    const auto permissions = setup_.permissions();
    log("Pravio " + appVersion() + " started" + (mode_ == HostMode::normal ? "" : " (synthetic)") +
        "; screen recording " + allowed(screenRecordingAllowed_) + ", accessibility " +
        allowed(accessibilityAllowed_) + ", post events " + allowed(permissions.postEvents));
}

void HostController::startServer() {
    if (server_ || !identity_) {
        return;
    }
    const std::uint16_t port = listenerPort(portSetting_);
    const std::string name = hostName() + (mode_ == HostMode::synthetic ? " (synthetic)" : "");
    const std::weak_ptr<HostController> weakSelf = shared_from_this();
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
    settings.advertise = mode_ == HostMode::normal;
    settings.platform = std::string(platformWord);
    settings.web = setup_.web;
    settings.onSession = [weakSelf, main = main_](std::shared_ptr<ClientSession> session) {
        main->post([weakSelf, session = std::move(session)] {
            if (auto self = weakSelf.lock()) {
                self->acceptSession(session);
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
    server->listen(port);
    server_ = std::move(server);
    setStatus("Starting");
}

void HostController::endStreamsAndSayQuit() {
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        const auto streams = session->streams;
        for (const auto& [number, pipeline] : streams) {
            if (!pipeline) {
                continue;
            }
            if (injector_) {
                const auto& buttons = injector_->buttons();
                if (std::any_of(buttons.begin(), buttons.end(), [](const auto& b) { return b.down; })) {
                    injector_->releaseButtons(pipeline->rect);
                }
            }
            pipeline->end("closed", true);
        }
        sayFarewell(session, "quit");
    }
}

void HostController::stopServer() {
    endStreamsAndSayQuit();
    if (server_) {
        server_->shutdown();
        server_.reset();
    }
    setPort(0);
    setStatus("Off");
}

// MARK: Admission, greeting and welcome

void HostController::sayFarewell(const SessionPointer& session, const std::string& reason,
                                 const std::optional<std::string>& message) {
    toldFarewell_.insert(session->id);
    session->farewell(reason, message);
}

bool HostController::wasToldFarewell(const ClientSession& session) const {
    return toldFarewell_.count(session.id) > 0;
}

bool HostController::isAdmitted(const ClientSession& session) const {
    return std::any_of(sessions_.begin(), sessions_.end(),
                       [&](const auto& s) { return s->id == session.id; });
}

std::string HostController::displayName(const ClientSession& session) {
    return session.hello() ? session.hello()->name : "A device";
}

void HostController::acceptSession(const SessionPointer& session) {
    session->setHost(std::weak_ptr<HostController>(shared_from_this()));
    sessions_.push_back(session);
    // Farewells are remembered only for sessions still here.
    std::erase_if(toldFarewell_, [&](const SessionID& id) {
        return std::none_of(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s->id == id; });
    });
    log("Connection from " + escapedForLog(session->description()));

    admit();
    publishClients();
}

void HostController::sessionLinked(const SessionPointer& session) {
    if (isAdmitted(*session)) {
        admit();
    }
}

// The key a session has proved: over TLS once its handshake is done, a browser's in its greeting.
std::optional<Fingerprint> HostController::provedKey(const ClientSession& session) {
    if (session.clientFingerprint) {
        return session.clientFingerprint;
    }
    const auto link = session.link();
    return link ? link->peerFingerprint() : std::nullopt;
}

// A flood of connections must not lock out paired devices. A session whose key is paired is never
// counted nor evicted. Of the rest, those past their handshake count toward the limit and the oldest
// beyond it is told "timeout"; those still in their handshake count apart, under a limit of their own
// (the handshake's deadline ends them too), so a slow paired device is still in its handshake when
// the flood's newer connections arrive.
void HostController::admit() {
    std::vector<SessionPointer> handshaking;
    std::vector<SessionPointer> unpaired;
    for (const auto& s : sessions_) {
        if (s->paired() || wasToldFarewell(*s)) {
            continue;
        }
        if (s->isNative() && !s->link()) {
            handshaking.push_back(s);
            continue;
        }
        const auto key = provedKey(*s);
        const std::string text = key ? Base64URL::encode(*key) : std::string();
        if (key && std::any_of(paired_.begin(), paired_.end(),
                               [&](const PairedDevice& d) { return d.fingerprint == text; })) {
            continue;
        }
        unpaired.push_back(s);
    }
    const auto evictOldest = [&](std::vector<SessionPointer>& group, std::size_t limit) {
        if (group.size() <= limit) {
            return;
        }
        std::stable_sort(group.begin(), group.end(),
                         [](const auto& a, const auto& b) { return a->born < b->born; });
        for (std::size_t i = 0; i < group.size() - limit; ++i) {
            sayFarewell(group[i], "timeout");
        }
    };
    evictOldest(handshaking, maxHandshakingSessions);
    evictOldest(unpaired, maxUnpairedSessions);
}

std::string HostController::streamLabel(const StreamPipeline& pipeline) const {
    const auto& source = pipeline.source;
    if (source.kind == "window" && source.window) {
        if (catalog_) {
            for (const auto& window : catalog_->windows) {
                if (window.id == *source.window) {
                    return window.title.empty() ? window.appName : window.appName + ": " + window.title;
                }
            }
        }
        return "Window";
    }
    if (catalog_) {
        if (source.display) {
            for (const auto& display : catalog_->displays) {
                if (display.id == *source.display) {
                    return display.name;
                }
            }
        }
        for (const auto& display : catalog_->displays) {
            if (display.primary) {
                return display.name;
            }
        }
    }
    return "Desktop";
}

void HostController::publishClients() {
    struct Row {
        std::string key;
        ConnectedClient client;
    };
    std::vector<Row> rows;
    bool watched = false;
    for (const auto& session : sessions_) {
        if (session->paired() && !session->streams.empty()) {
            watched = true;
        }
        if (!session->hello()) {
            continue;
        }
        ConnectedClient client;
        client.id = session->id;
        client.name = session->hello()->name;
        client.platform = session->hello()->platform;
        client.paired = session->paired();
        for (const auto& [number, pipeline] : session->streams) {
            if (pipeline) {
                client.streams.push_back(streamLabel(*pipeline));
            }
        }
        if (session->clientFingerprint) {
            client.fingerprint = Base64URL::encode(*session->clientFingerprint);
        }
        rows.push_back({nameOrderKey(client.name), std::move(client)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    clients_.clear();
    for (auto& row : rows) {
        clients_.push_back(std::move(row.client));
    }
    notify(Property::clients);
    sendCursor();
    sendTextFocus();
    if (displayWake_) {
        displayWake_->keepDisplayAwake(watched);
    }
}

Welcome HostController::makeWelcome(bool paired, Codec codec, ByteView nonce) const {
    std::vector<std::string> features{"multiStream", "windowActions", "cursor", "textFocus"};
    if (shareClipboard_) {
        features.emplace_back("clipboard");
    }
    return Welcome(hostID_, hostName(), std::string(platformWord), appVersion(), launchID_,
                   Base64URL::encode(nonce), paired, std::string(codecName(codec)), maxStreamsPerSession,
                   std::move(features));
}

void HostController::handleHello(const SessionPointer& session, const Greeting& received) {
    if (session->hello()) {
        return;
    }
    Greeting capped = received;
    capped.name = std::string(firstCharacters(received.name, maxNameCharacters));
    session->setHello(std::move(capped));
    const Greeting& greeting = *session->hello();
    if (greeting.protocol < protocolVersion) {
        sayFarewell(session, "version", "This device needs a newer Pravio.");
        return;
    }
    const std::vector<std::string> codecs = greeting.codecs.value_or(std::vector<std::string>{"hevc"});
    // x265 on the CPU cannot pace 1080p60 where x264 can, so h264 wins whenever the viewer takes it.
    const Codec codec = contains(codecs, "h264") ? Codec::h264 : Codec::hevc;
    session->setCodec(codec);

    std::optional<std::size_t> match;
    std::optional<std::string> fingerprint;
    if (session->clientFingerprint) {
        fingerprint = Base64URL::encode(*session->clientFingerprint);
        for (std::size_t i = 0; i < paired_.size(); ++i) {
            if (paired_[i].fingerprint == *fingerprint) {
                match = i;
                break;
            }
        }
    }
    const bool paired = match.has_value();
    const auto features = greeting.features.value_or(std::vector<std::string>{});
    session->wantsClipboard = contains(features, "clipboard");
    session->wantsCursor = contains(features, "cursor");
    session->wantsTextFocus = contains(features, "textFocus");

    log("Hello from \"" + escapedForLog(greeting.name) + "\" (" + escapedForLog(greeting.platform) + " " +
        escapedForLog(greeting.appVersion.value_or("?")) + "), " + (paired ? "paired" : "not paired"));

    if (!paired && (!allowPairing_ || gate_.isLocked())) {
        session->send(jsonMessage(MessageType::welcome, makeWelcome(false, codec, session->nonce)));
        sayFarewell(session, "pairingClosed", hostName() + " isn't accepting new devices.");
        return;
    }
    if (paired) {
        // Before the welcome leaves: the client may ask for streams as soon as it reads it.
        session->setPaired(true);
    }
    session->send(jsonMessage(MessageType::welcome, makeWelcome(paired, codec, session->nonce)));
    if (!paired) {
        showPairingPrompt(session);
        publishClients();
        return;
    }
    auto devices = paired_;
    devices[*match].lastSeen = now();
    devices[*match].name = greeting.name;
    setPaired(std::move(devices));
    savePaired();
    welcomePaired(session);
    publishClients();
}

void HostController::welcomePaired(const SessionPointer& session) {
    session->setPaired(true);
    if (catalog_) {
        catalog_->startPolling();
        catalog_->resetThumbnails();
    }
    sendCatalog(session);
    updateClipboardTimer();
    publishClients();
}

// MARK: Pairing

void HostController::showPairingPrompt(const SessionPointer& session) {
    const auto code = gate_.open();
    if (!code) {
        return;
    }
    const std::string name = displayName(*session);
    setPairing(PairingPrompt{*code, name, gate_.expires()});
    log("Pairing code for \"" + escapedForLog(name) + "\" shown");
    if (presenter_) {
        presenter_->show();
    }
}

void HostController::sendPairOutcome(const SessionPointer& session, const PairOutcome& outcome) {
    session->send(jsonMessage(MessageType::pairOutcome, outcome));
}

void HostController::handlePair(const SessionPointer& session, const std::string& proof) {
    // A refused session is on its way out: nothing it sends may use up a guess.
    if (wasToldFarewell(*session) || session->paired() || !session->hello() || !identity_ ||
        !session->clientFingerprint) {
        return;
    }
    auto received = Base64URL::decode(proof);
    if (!received) {
        return;
    }
    auto check = gate_.beginCheck();
    if (const auto* refusal = std::get_if<PairingGate::Refusal>(&check)) {
        PairOutcome outcome;
        switch (*refusal) {
            case PairingGate::Refusal::expired:
                outcome.reason = "expired";
                break;
            case PairingGate::Refusal::locked:
                outcome.reason = "locked";
                outcome.left = 0;
                break;
            case PairingGate::Refusal::busy:
                outcome.reason = "wrong";
                outcome.left = gate_.guessesLeft();
                break;
        }
        sendPairOutcome(session, outcome);
        return;
    }
    // The key derivation is slow: it runs on the global queue and touches nothing shared.
    global_->post([weakSelf = weak_from_this(), main = main_, session, code = std::get<std::string>(check),
                   nonce = Bytes(session->nonce.begin(), session->nonce.end()),
                   hostFingerprint = identity_->fingerprint, clientFingerprint = *session->clientFingerprint,
                   received = std::move(*received)] {
        const auto secret = Pairing::secret(code, nonce, hostFingerprint, clientFingerprint);
        const bool ok = secret && Pairing::verifyProof(received, *secret, hostFingerprint, clientFingerprint,
                                                       Pairing::ProofKind::client);
        main->post([weakSelf, session, ok, secret] {
            if (auto self = weakSelf.lock()) {
                self->pairingVerified(session, ok, secret);
            }
        });
    });
}

void HostController::pairingVerified(const SessionPointer& session, bool ok,
                                     std::optional<Pairing::Secret> secret) {
    const std::string name = displayName(*session);
    const bool here = isAdmitted(*session);
    std::optional<Pairing::Proof> hostProof;
    if (ok && secret && here && identity_ && session->clientFingerprint) {
        hostProof = Pairing::hostProof(*secret, identity_->fingerprint, *session->clientFingerprint);
    }
    const auto guess = gate_.finishGuess(hostProof.has_value());
    if (hostProof) {
        const std::string fingerprint = Base64URL::encode(*session->clientFingerprint);
        session->setPaired(true);
        // Stored before the client hears "ok": a host ended right after it still knows the device.
        auto devices = paired_;
        std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
        const Date at = now();
        devices.push_back({fingerprint, name, session->hello() ? session->hello()->platform : "", at, at});
        setPaired(std::move(devices));
        savePaired();

        PairOutcome outcome;
        outcome.ok = true;
        outcome.proof = Base64URL::encode(*hostProof);
        outcome.hostID = hostID_;
        outcome.name = hostName();
        sendPairOutcome(session, outcome);
        log("Paired with \"" + escapedForLog(name) + "\"");
        setPairing(std::nullopt);
        if (presenter_) {
            presenter_->hide();
        }
        welcomePaired(session);
        return;
    }
    log("Wrong pairing code from \"" + escapedForLog(name) + "\"" + (guess.locked ? "; code locked" : ""));
    if (here) {
        PairOutcome outcome;
        outcome.reason = guess.locked ? "locked" : "wrong";
        outcome.left = guess.left;
        sendPairOutcome(session, outcome);
    }
    if (guess.locked) {
        setPairing(std::nullopt);
        if (presenter_) {
            presenter_->hide();
        }
    }
}

// MARK: Paired devices

std::vector<PairedDevice> HostController::loadPaired() const {
    return PairedDevices(defaults_, std::string(pairedDevicesKey(mode_))).load();
}

void HostController::savePaired() {
    PairedDevices(defaults_, std::string(pairedDevicesKey(mode_))).save(paired_);
    noteSettingsWrite();
}

void HostController::noteSettingsWrite() {
    const bool saved = defaults_->lastWriteSucceeded();
    if (saved != settingsSaved_) {
        settingsSaved_ = saved;
        notify(Property::settingsSaved);
    }
}

void HostController::handleForget(const SessionPointer& session) {
    if (!session->clientFingerprint) {
        return;
    }
    const std::string fingerprint = Base64URL::encode(*session->clientFingerprint);
    auto devices = paired_;
    if (std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; }) == 0) {
        return;
    }
    setPaired(std::move(devices));
    savePaired();
    log("\"" + escapedForLog(displayName(*session)) + "\" forgot this Mac; unpaired it");
    publishClients();
}

void HostController::removeDevice(const std::string& fingerprint) {
    auto devices = paired_;
    std::erase_if(devices, [&](const PairedDevice& d) { return d.fingerprint == fingerprint; });
    setPaired(std::move(devices));
    savePaired();
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        if (session->clientFingerprint && Base64URL::encode(*session->clientFingerprint) == fingerprint) {
            sayFarewell(session, "removed", hostName() + " removed this device.");
        }
    }
}

// MARK: Controls

std::vector<HostController::Watcher> HostController::watchers() const {
    std::vector<Watcher> rows;
    std::set<std::string> listed;
    for (const auto& client : clients_) {
        Watcher row;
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
    for (const auto& device : paired_) {
        if (listed.count(device.fingerprint)) {
            continue;
        }
        rows.push_back({device.fingerprint, device.name, device.platform, std::nullopt, device, false});
    }
    return rows;
}

void HostController::refreshPermissions() {
    const auto permissions = setup_.permissions();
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
    const auto executable = LaunchAtLogin::ownExecutable();
    const auto error = executable ? LaunchAtLogin::set(on, *executable)
                                  : std::optional<std::string>("the program's own executable can't be found");
    if (error) {
        log("Launch at login: " + *error);
    }
    notify(Property::loginItem);
}

bool HostController::launchesAtLogin() {
    return LaunchAtLogin::isEnabled();
}

void HostController::quit() {
    endStreamsAndSayQuit();
    main_->postAfter(quitDelay, [terminate = setup_.terminate] {
        if (terminate) {
            terminate();
        }
    });
}

void HostController::disconnectClient(const SessionID& id) {
    const auto sessions = sessions_;
    for (const auto& session : sessions) {
        if (session->id == id) {
            sayFarewell(session, "disconnected", hostName() + " disconnected this device.");
        }
    }
}

}  // namespace Pravio
