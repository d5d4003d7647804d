#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostPlatform.h"
#include "host/base/ScreenPoint.h"
#include "host/base/ScreenRect.h"
#include "host/catalog/Applications.h"
#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/ConnectedClient.h"
#include "host/service/HostMode.h"
#include "host/service/HostState.h"
#include "host/service/PairedDevice.h"
#include "host/service/PairingGate.h"
#include "host/service/PairingPrompt.h"
#include "host/service/SessionHost.h"
#include "host/service/SessionList.h"
#include "host/service/StreamOwner.h"
#include "shared/base/Bytes.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/ChangeListeners.h"
#include "shared/base/Executor.h"
#include "shared/identity/Identity.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Input.h"
#include "shared/messages/OpenStream.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

class Admission;
class Catalog;
class CatalogFanOut;
class Defaults;
class DesktopActions;
class DisplayWake;
class HostStreams;
class InputPath;
class Pasteboard;
class PairingPresenter;
class RepeatingTimer;
class SerialQueue;
class Server;
class Sharing;
class StreamPipeline;

// The host side's one object: it owns everything the host runs (catalog, input path, the
// listener, the client sessions and the parts below) and publishes the state that the menu-bar
// interface shows and the controls it calls.
//
// The work is done by parts that keep their own state and reach back only through HostState:
// Admission (greetings, pairing, the known devices, with the SessionList), Sharing (cursor, text
// focus, clipboard), CatalogFanOut (the catalog's changes to the clients) and DesktopActions
// (window actions and launches); the streams (HostStreams) and the input path (InputPath) reach
// back through StreamOwner. The calls for a paired client's messages are here, in
// HostControllerStreams.cpp.
//
// Threads: everything here runs on the main queue. Published properties are plain state with
// change callbacks; every assignment notifies the observers, also when the value is unchanged.
// Sessions report through the SessionHost operations, always on the main queue.
class HostController final : public SessionHost,
                             public HostState,
                             public StreamOwner,
                             public std::enable_shared_from_this<HostController> {
public:
    using Date = std::chrono::system_clock::time_point;
    using SessionPointer = std::shared_ptr<ClientSession>;
    using SessionID = ClientSession::ID;
    using PairingPrompt = Pravio::PairingPrompt;
    using ConnectedClient = Pravio::ConnectedClient;

    // One row of the device list: a connected client, or a paired device that is not connected.
    struct Watcher {
        std::string id;  // the fingerprint, or the text form of the session's id for a client without one
        std::string name;
        std::string platform;
        std::optional<SessionID> client;
        std::optional<PairedDevice> paired;
        bool watching = false;
        friend bool operator==(const Watcher&, const Watcher&) = default;
    };

    // What an observer is told changed. `loginItem` is told after setLaunchAtLogin, which changes
    // no property: the interface reads the autostart state again. `portal` is told when the
    // listener's web portal starts listening, so its browser address can be shown at once.
    enum class Property {
        status,
        clients,
        paired,
        pairing,
        screenRecordingAllowed,
        accessibilityAllowed,
        hostID,
        port,
        mirroring,
        allowPairing,
        shareClipboard,
        loginItem,
        settingsSaved,
        portal,
    };
    using Observer = std::function<void(Property)>;

    struct Permissions {
        bool screenRecording = false;
        bool accessibility = false;
        bool postEvents = false;
    };

    // Everything the controller is made from; the program's entry fills it once.
    struct Setup {
        std::shared_ptr<Executor> main;
        // The global concurrent queue: pairing proofs are checked there.
        std::shared_ptr<Executor> global;
        std::shared_ptr<Defaults> defaults;
        HostMode mode = HostMode::normal;
        // What the host runs on: the X server's services or an invented desktop's. The
        // controller makes its catalog, injector, watchers and display wake from it.
        HostPlatform platform;
        // Where the catalog asks the platform for listings; none: a queue of the controller's own.
        std::shared_ptr<Executor> worker;
        // Where the launchable applications are found on a real desktop.
        std::optional<Applications::Options> applicationOptions;
        // Read at construction, by the interface's checks and by the 2 s timer (which reads on the
        // global queue: it may ask the display server), never prompting.
        std::function<Permissions()> permissions;
        // The name the desktop gives itself (a demo's), none to use the computer's.
        std::optional<std::string> desktopName;
        // Whether the listener runs the web portal.
        bool web = true;
        // PRAVIO_PORT's value, none when the variable is not set.
        std::optional<std::string> portSetting;
        // The computer's name; none when the system has none. Default: the host name service.
        std::function<std::optional<std::string>()> computerName;
        // Loads or makes the host key for an account. Default: Identity::load in the key store.
        std::function<std::optional<Identity>(std::string_view account)> loadIdentity;
        // The pairing gate's clock and the clock of the paired devices' dates.
        PairingGate::Clock clock;
        PairingGate::CodeSource newCode;
        std::shared_ptr<PairingPresenter> presenter;
        std::shared_ptr<Pasteboard> pasteboard;
        // What the host's encoders may weigh together (EncoderBudget units); none: a share of the
        // machine's memory.
        std::optional<int> encoderUnits;
        // Ends the application; quit calls it 0.4 s after the farewells.
        std::function<void()> terminate;
    };

    static std::shared_ptr<HostController> make(Setup setup);
    ~HostController();

    HostController(const HostController&) = delete;
    HostController& operator=(const HostController&) = delete;

    // Loads the key, starts the listener when mirroring is on, installs the catalog callbacks and
    // the 2 s permission timer, and logs the start line. Once, after launch.
    void start();
    // Ends every stream "closed", tells every client "quit" and stops the listener.
    void stopServer();

    // Observers are called on the main queue after each assignment.
    int addObserver(Observer observer);
    void removeObserver(int token);

    const std::string& status() const { return status_; }
    const std::vector<ConnectedClient>& clients() const { return clients_; }
    const std::vector<PairedDevice>& paired() const override { return paired_; }
    const std::optional<PairingPrompt>& pairing() const override { return pairing_; }
    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    bool accessibilityAllowed() const { return accessibilityAllowed_; }
    const std::string& hostID() const override { return hostID_; }
    std::uint16_t port() const { return port_; }
    bool mirroring() const { return mirroring_; }
    bool allowPairing() const override { return allowPairing_; }
    bool shareClipboard() const override { return shareClipboard_; }
    // False while the settings file can't be written (or is refused): changes live only in memory.
    bool settingsSaved() const { return settingsSaved_; }

    // The switches publish, store themselves, and (mirroring) start or stop the listener; every
    // assignment does all of it, also when the value is unchanged.
    void setMirroring(bool on);
    void setAllowPairing(bool on);
    void setShareClipboard(bool on);
    // The pairing panel's "Not Now", and a session's end, clear the prompt; the code stays live.
    void setPairing(std::optional<PairingPrompt> prompt) override;

    // Controls of the menu-bar interface.
    std::vector<Watcher> watchers() const;
    // The interface's check: reads the permissions at once and tells what changed.
    void refreshPermissions();
    // Reads the host's key, or makes and stores it on the first run; start() does it when it wasn't
    // done. The program does it at start-up, before its event loop: a new key is synced to the disk.
    void loadIdentity();
    // Writes or removes the autostart entry off the main queue; `loginItem` is told once done.
    void setLaunchAtLogin(bool on);
    // Returns once the autostart entry and the settings hold every change asked for: at quit, after
    // the event loop has ended.
    void finishWrites();
    // Whether the autostart entry is there; read afresh, as the interface does after loginItem.
    static bool launchesAtLogin();
    void quit();
    void disconnectClient(const SessionID& id);
    void removeDevice(const std::string& fingerprint);

    // The demo's name in demo mode, else the computer's name, else "Linux" (unnamedComputer).
    std::string hostName() const override;
    static std::string appVersion();

    // What the program and its tests read of the parts the controller runs.
    const std::shared_ptr<Server>& server() const { return server_; }
    const std::shared_ptr<Catalog>& catalog() const { return catalog_; }
    const HostPlatform& platform() const { return setup_.platform; }
    const std::vector<SessionPointer>& sessions() const { return sessions_.all(); }
    const std::string& launchID() const;
    const PairingGate& gate() const;

    // SessionHost: the reports of a session, on the main queue.
    void sessionLinked(const SessionPointer& session) override;
    void handleHello(const SessionPointer& session, const Greeting& greeting) override;
    void handlePair(const SessionPointer& session, const std::string& proof) override;
    void sessionGone(const SessionPointer& session) override;
    void handleForget(const SessionPointer& session) override;
    void handleLaunchApp(const SessionPointer& session, const LaunchApp& request) override;
    void handleWindowAction(const SessionPointer& session, const WindowAction& request) override;
    void handleClipboard(const SessionPointer& session, const Clipboard& clipboard) override;
    void handleOpenStream(const SessionPointer& session, std::uint16_t stream,
                          const OpenStream& request) override;
    void handleUpdateStream(const SessionPointer& session, std::uint16_t stream,
                            const UpdateStream& update) override;
    void handleCloseStream(const SessionPointer& session, std::uint16_t stream) override;
    void handleRequestKeyframe(const SessionPointer& session, std::uint16_t stream) override;
    void handleInput(const SessionPointer& session, std::uint16_t stream, const Input& input) override;

    using PipelinePointer = std::shared_ptr<StreamPipeline>;

    // What the controller keeps for an admitted session, from its admission until it has gone.
    // `record` makes an empty one for a session that has none; `findRecord` does not.
    ClientRecord& record(const ClientSession& session) override;
    ClientRecord* findRecord(const ClientSession& session) override;

    // The input path's window last typed into, and whether input waits for a raised window.
    std::optional<std::uint32_t> lastKeyWindow() const;
    bool inputHeld() const;

    // StreamOwner: the sessions that the streams and the input path belong to.
    const std::vector<SessionPointer>& admittedSessions() const override;
    SessionPointer sessionOf(const StreamPipeline& pipeline) const override;
    void streamsChanged() override;
    void closeStream(StreamPipeline& pipeline, const std::string& reason, bool tell) override;

private:
    explicit HostController(Setup setup);

    void notify(Property property);
    void setStatus(std::string status);
    void setPort(std::uint16_t port);
    void makeDesktopParts();
    void makeStreamParts();
    // Starts the listener unless one runs or there is no key.
    void startServer();
    void endStreamsAndSayQuit();
    // The paired list under the mode's key.
    std::vector<PairedDevice> loadPaired() const;
    void noteSettingsWrite();
    // The timer's read: on the global queue, where waiting on the display server holds nothing up;
    // what changed is told once the answer is back.
    void readPermissionsElsewhere();
    void applyPermissions(const Permissions& permissions);

    // HostState: what the parts ask of the controller.
    void storePaired(std::vector<PairedDevice> devices) override;
    void whenStored(std::function<void(bool stored)> then) override;
    const std::optional<Identity>& identity() const override { return identity_; }
    void publishClients() override;
    void welcomePaired(const SessionPointer& session) override;
    void endStream(StreamPipeline& pipeline, const std::string& reason) override;
    void restartCapture(const PipelinePointer& pipeline) override;

    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<Executor> global_;
    const std::shared_ptr<Defaults> defaults_;
    const HostMode mode_;
    const std::optional<std::string> portSetting_;
    Setup setup_;

    ListenersOf<Property> observers_;

    // Published properties.
    std::string status_ = "Starting";
    std::vector<ConnectedClient> clients_;
    std::vector<PairedDevice> paired_;
    std::optional<PairingPrompt> pairing_;
    bool screenRecordingAllowed_ = false;
    bool accessibilityAllowed_ = false;
    bool postEventsAllowed_ = false;  // logged only
    std::string hostID_;
    std::uint16_t port_ = 0;
    bool mirroring_ = true;
    bool allowPairing_ = true;
    bool shareClipboard_ = true;
    bool settingsSaved_ = true;

    std::optional<Identity> identity_;
    std::shared_ptr<Server> server_;
    std::shared_ptr<SerialQueue> netQueue_;
    // Where the autostart entry is written, in the order asked.
    std::shared_ptr<SerialQueue> files_;
    std::shared_ptr<Catalog> catalog_;
    std::shared_ptr<Executor> worker_;
    std::shared_ptr<DisplayWake> displayWake_;
    SessionList sessions_;
    std::string computerName_;

    // The parts, made after the session list they read and gone before it.
    std::shared_ptr<Admission> admission_;
    std::shared_ptr<Sharing> sharing_;
    std::shared_ptr<CatalogFanOut> fanOut_;
    std::shared_ptr<DesktopActions> actions_;

    std::shared_ptr<RepeatingTimer> permissionTimer_;

    void sendTo(const SessionPointer& session, MessageType type, std::uint16_t stream, ByteView body);
    // The pipeline of `session`'s stream number `stream`; none when it has no such stream.
    PipelinePointer streamOf(const SessionPointer& session, std::uint16_t stream);

    // Last, so they go first: no stream or input callback reaches a controller being taken apart.
    std::unique_ptr<InputPath> input_;
    std::shared_ptr<HostStreams> streams_;
};

}  // namespace Pravio
