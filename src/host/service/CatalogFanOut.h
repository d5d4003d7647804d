#pragma once

#include <cstdint>
#include <memory>

#include "shared/base/Bytes.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

class Catalog;
class ClientSession;
class HostState;
class SessionList;
class WindowControl;

// The catalog's changes, sent to every paired session: displays, windows, applications,
// thumbnails and icons, each icon once per session; window streams follow their windows (a window
// that left ends its streams, a moved one moves the crop, a resized one restarts the capture).
// It lives inside the host controller, whose session list it reads and whose streams it asks to
// end or restart. Main queue only, where the catalog calls back.
class CatalogFanOut final : public std::enable_shared_from_this<CatalogFanOut> {
public:
    // `windows` reads a window's own bounds; none: the catalog's frames alone.
    static std::shared_ptr<CatalogFanOut> make(std::shared_ptr<Catalog> catalog,
                                               std::shared_ptr<WindowControl> windows, SessionList& sessions,
                                               HostState& host);

    CatalogFanOut(const CatalogFanOut&) = delete;
    CatalogFanOut& operator=(const CatalogFanOut&) = delete;

    // Installs the catalog's six change callbacks, each holding this part weakly.
    void listen();
    // A session that has just been paired gets the whole catalog after one refresh.
    void sendCatalog(const std::shared_ptr<ClientSession>& session);

private:
    struct Passkey {};

public:
    CatalogFanOut(Passkey, std::shared_ptr<Catalog> catalog, std::shared_ptr<WindowControl> windows,
                  SessionList& sessions, HostState& host);

private:
    void windowsChanged();
    void framesChanged();
    void displaysChanged();
    void appsChanged();
    // Icons that were still being drawn when the lists went out.
    void iconsDrawn();
    void sendThumbnail(std::uint32_t id, const Bytes& image, MessageType type);
    void broadcast(MessageType type, ByteView body);
    void sendIcons(const std::shared_ptr<ClientSession>& session);

    const std::shared_ptr<Catalog> catalog_;
    const std::shared_ptr<WindowControl> windows_;
    SessionList& sessions_;
    HostState& host_;
};

}  // namespace Pravio
