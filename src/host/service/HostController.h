#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostPlatform.h"
#include "host/base/ScreenPoint.h"
#include "host/base/ScreenRect.h"
#include "host/catalog/Applications.h"
#include "host/service/ClientRecord.h"
#include "host/service/ClientSession.h"
#include "host/service/HostMode.h"
#include "host/service/PairedDevice.h"
#include "host/service/PairingGate.h"
#include "host/service/SessionHost.h"
#include "host/service/StreamOwner.h"
#include "shared/base/Bytes.h"
#include "shared/base/CancelHandle.h"
#include "shared/base/Executor.h"
#include "shared/identity/Identity.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Input.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Welcome.h"
#include "shared/wire/Codec.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

class Catalog;
class CursorWatch;
class Defaults;
class DisplayWake;
class HostStreams;
class InputInjector;
class InputPath;
class Pasteboard;
class PairingPresenter;
class RepeatingTimer;
class SerialQueue;
class Server;
class StreamPipeline;
class TextFocusWatch;

// The host side's one object: it owns everything the host runs (catalog, input injector, cursor
// and text-focus watchers, pairing gate, listener, client sessions), admits and pairs clients, and
// publishes the state that the menu-bar interface shows.
//
// Threads: everything here runs on the main queue. Published properties are plain state with
// change callbacks; every assignment notifies the observers, also when the value is unchanged.
// Sessions report through the SessionHost operations, always on the main queue.
//
// Message handling, cursor, text focus, clipboard and window actions are members too, in files of
// their own (HostControllerStreams.cpp and its neighbours); the streams (HostStreams) and the input
// path (InputPath) are parts that keep their own state and reach back through StreamOwner.
class HostController final : public SessionHost,
                             public StreamOwner,
                             public std::enable_shared_from_this<HostController> {
public:
    using Date = std::chrono::system_clock::time_point;
    using SessionPointer = std::shared_ptr<ClientSession>;
    using SessionID = ClientSession::ID;

    struct PairingPrompt {
        std::string code;  // the eight digits
        std::string deviceName;
        Date expires;
        friend bool operator==(const PairingPrompt&, const PairingPrompt&) = default;
    };

    // One greeted session, as the interface lists it.
    struct ConnectedClient {
        SessionID id;
        std::string name;
        std::string platform;
        bool paired = false;
        std::vector<std::string> streams;        // one label per open stream, by stream number
        std::optional<std::string> fingerprint;  // Base64URL, none until the client's key is known
        friend bool operator==(const ConnectedClient&, const ConnectedClient&) = default;
    };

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
        // What the host runs on: the X server's services or the synthetic desktop's. The
        // controller makes its catalog, injector, watchers and display wake from it.
        HostPlatform platform;
        // Where the catalog asks the platform for listings; none: a queue of the controller's own.
        std::shared_ptr<Executor> worker;
        // Where the launchable applications are found on a real desktop.
        std::optional<Applications::Options> applicationOptions;
        // Read at construction and by the 2 s timer, never prompting.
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
    // Starts the listener unless one runs or there is no key.
    void startServer();
    // Ends every stream "closed", tells every client "quit" and stops the listener.
    void stopServer();

    // Observers are called on the main queue after each assignment.
    int addObserver(Observer observer);
    void removeObserver(int token);

    const std::string& status() const { return status_; }
    const std::vector<ConnectedClient>& clients() const { return clients_; }
    const std::vector<PairedDevice>& paired() const { return paired_; }
    const std::optional<PairingPrompt>& pairing() const { return pairing_; }
    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    bool accessibilityAllowed() const { return accessibilityAllowed_; }
    const std::string& hostID() const { return hostID_; }
    std::uint16_t port() const { return port_; }
    bool mirroring() const { return mirroring_; }
    bool allowPairing() const { return allowPairing_; }
    bool shareClipboard() const { return shareClipboard_; }
    // False while the settings file can't be written (or is refused): changes live only in memory.
    bool settingsSaved() const { return settingsSaved_; }

    // The switches publish, store themselves, and (mirroring) start or stop the listener; every
    // assignment does all of it, also when the value is unchanged.
    void setMirroring(bool on);
    void setAllowPairing(bool on);
    void setShareClipboard(bool on);
    // The pairing panel's "Not Now", and a session's end, clear the prompt; the code stays live.
    void setPairing(std::optional<PairingPrompt> prompt);

    // Controls of the menu-bar interface.
    std::vector<Watcher> watchers() const;
    void refreshPermissions();
    void setLaunchAtLogin(bool on);
    // Whether the autostart entry is there; read afresh, as the interface does after loginItem.
    static bool launchesAtLogin();
    void quit();
    void disconnectClient(const SessionID& id);
    void removeDevice(const std::string& fingerprint);

    // The demo's name in demo mode, else the computer's name, else "Mac".
    std::string hostName() const;
    static std::string appVersion();

    HostMode mode() const { return mode_; }
    const std::optional<Identity>& identity() const { return identity_; }
    const std::shared_ptr<Server>& server() const { return server_; }
    const std::shared_ptr<Catalog>& catalog() const { return catalog_; }
    const HostPlatform& platform() const { return setup_.platform; }
    const std::shared_ptr<InputInjector>& injector() const { return injector_; }
    const std::vector<SessionPointer>& sessions() const { return sessions_; }
    // What the controller keeps for an admitted session, from its admission until it has gone.
    // `record` makes an empty one for a session that has none; `findRecord` does not.
    ClientRecord& record(const ClientSession& session) override;
    ClientRecord* findRecord(const ClientSession& session) override;
    const std::string& launchID() const { return launchID_; }
    const PairingGate& gate() const { return gate_; }

    // SessionHost: the reports of a session, on the main queue.
    void handleHello(const SessionPointer& session, const Greeting& greeting) override;
    void handlePair(const SessionPointer& session, const std::string& proof) override;
    void handleMessage(const SessionPointer& session, MessageType type, std::uint16_t stream,
                       ByteView payload) override;
    void handleInput(const SessionPointer& session, std::uint16_t stream, const Input& input) override;
    void sessionGone(const SessionPointer& session) override;
    void handleForget(const SessionPointer& session) override;

    // Admission and welcome.
    void acceptSession(const SessionPointer& session);
    void sessionLinked(const SessionPointer& session) override;
    void admit();
    static std::optional<Fingerprint> provedKey(const ClientSession& session);
    void publishClients();
    Welcome makeWelcome(bool paired, Codec codec, ByteView nonce) const;
    void welcomePaired(const SessionPointer& session);

    // Pairing.
    void showPairingPrompt(const SessionPointer& session);
    void pairingVerified(const SessionPointer& session, bool ok, std::optional<Pairing::Secret> secret);

    // The paired list under the mode's key.
    std::vector<PairedDevice> loadPaired() const;
    void savePaired();
    void noteSettingsWrite();

    // Catalog fan-out (the catalog's callbacks), and the sharing of cursor, text focus and
    // clipboard that the client list keeps up to date.
    void windowsChanged();
    void framesChanged();
    void displaysChanged();
    void appsChanged();
    void sendThumbnail(std::uint32_t id, const Bytes& image, MessageType type);
    void sendCatalog(const SessionPointer& session);
    void sendCursor();
    void sendTextFocus();
    void updateClipboardTimer();

    // Dispatch, sharing, window actions and launch (HostControllerStreams.cpp,
    // HostControllerCatalog.cpp, HostControllerSharing.cpp, HostControllerActions.cpp). Main queue,
    // like everything here.
    using PipelinePointer = std::shared_ptr<StreamPipeline>;
    void broadcast(MessageType type, ByteView body);
    void sendIcons(const SessionPointer& session);
    void sendCursorShape(const CursorShape& shape);
    void sendPointer(ScreenPoint point);
    void textFocusChanged(bool editing);
    void pollClipboard();
    void clipboardReceived(const SessionPointer& session, const Clipboard& clipboard);
    void windowActionReceived(const std::string& action, std::uint32_t window);
    void launchApp(const std::string& app);

    // The input path's window last typed into, and whether input waits for a raised window.
    std::optional<std::uint32_t> lastKeyWindow() const;
    bool inputHeld() const;

    // StreamOwner: the sessions that the streams and the input path belong to.
    const std::vector<SessionPointer>& admittedSessions() const override;
    SessionPointer sessionOf(const StreamPipeline& pipeline) const override;
    void streamsChanged() override;

private:
    explicit HostController(Setup setup);

    void notify(Property property);
    void setStatus(std::string status);
    void setPort(std::uint16_t port);
    void setPaired(std::vector<PairedDevice> paired);
    void makeDesktopParts();
    void makeStreamParts();
    void endStreamsAndSayQuit();
    // Every farewell the controller sends goes through here, so admission can skip sessions that
    // are already leaving and a refused session's later Pair is ignored.
    void sayFarewell(const SessionPointer& session, const std::string& reason,
                     const std::optional<std::string>& message = std::nullopt);
    bool wasToldFarewell(const ClientSession& session) const;
    bool isAdmitted(const ClientSession& session) const;
    static std::string displayName(const ClientSession& session);
    std::string streamLabel(const StreamPipeline& pipeline) const;
    void sendPairOutcome(const SessionPointer& session, const PairOutcome& outcome);
    Date now() const;

    const std::shared_ptr<Executor> main_;
    const std::shared_ptr<Executor> global_;
    const std::shared_ptr<Defaults> defaults_;
    const HostMode mode_;
    const std::optional<std::string> portSetting_;
    Setup setup_;

    std::map<int, Observer> observers_;
    int nextObserver_ = 0;

    // Published properties.
    std::string status_ = "Starting";
    std::vector<ConnectedClient> clients_;
    std::vector<PairedDevice> paired_;
    std::optional<PairingPrompt> pairing_;
    bool screenRecordingAllowed_ = false;
    bool accessibilityAllowed_ = false;
    std::string hostID_;
    std::uint16_t port_ = 0;
    bool mirroring_ = true;
    bool allowPairing_ = true;
    bool shareClipboard_ = true;
    bool settingsSaved_ = true;

    std::optional<Identity> identity_;
    std::shared_ptr<Server> server_;
    std::shared_ptr<SerialQueue> netQueue_;
    std::shared_ptr<Catalog> catalog_;
    std::shared_ptr<Executor> worker_;
    std::shared_ptr<InputSink> inputSink_;
    std::shared_ptr<InputInjector> injector_;
    std::shared_ptr<Launcher> launcher_;
    std::shared_ptr<WindowActions> windowActions_;
    std::shared_ptr<DisplayWake> displayWake_;
    std::vector<SessionPointer> sessions_;       // in admission order
    std::map<SessionID, ClientRecord> records_;  // of the sessions in sessions_
    std::set<SessionID> toldFarewell_;           // of admitted sessions only
    std::string computerName_;
    std::string launchID_;
    PairingGate gate_;

    // Clipboard sharing.
    std::shared_ptr<Pasteboard> pasteboard_;
    std::shared_ptr<RepeatingTimer> clipboardTimer_;
    std::int64_t lastPasteboardCount_ = 0;

    std::shared_ptr<RepeatingTimer> permissionTimer_;
    std::shared_ptr<CursorWatch> cursorWatch_;
    std::shared_ptr<TextFocusWatch> textFocusWatch_;
    std::shared_ptr<PairingPresenter> presenter_;

    void startCapture(const PipelinePointer& pipeline, bool applyFit);
    void releaseHeldButtons(const ScreenRect& rect);
    void sendTo(const SessionPointer& session, MessageType type, std::uint16_t stream, ByteView body);

    // Last, so they go first: no stream or input callback reaches a controller being taken apart.
    std::shared_ptr<InputPath> input_;
    std::shared_ptr<HostStreams> streams_;
};

}  // namespace Pravio
