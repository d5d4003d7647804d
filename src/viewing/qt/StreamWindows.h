#pragma once

#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shared/messages/Source.h"
#include "viewing/qt/StreamGeometry.h"

namespace Pravio {

class HostLink;
class StreamWindow;

// The viewer's stream windows: one per remote display or window of a host, whatever link reaches
// it. Opening one that is already open brings it forward, and asks again for its stream there when
// that has ended and the link is connected; closing a window closes its stream on the host;
// closeAll closes a link's windows without a message (its caller disconnects next). refresh()
// brings every window up to date with its link; the owner calls it after each change the viewer
// announces. Main thread only.
class StreamWindows {
public:
    StreamWindows();
    ~StreamWindows();
    StreamWindows(const StreamWindows&) = delete;
    StreamWindows& operator=(const StreamWindows&) = delete;

    // The program's one registry, made at its first use and never destroyed.
    static StreamWindows& shared();

    // `width` and `height`: the picture size the caller knows (the catalog's), which sizes the
    // window and gives its proportions. None when the link can't open a stream.
    StreamWindow* open(const std::shared_ptr<HostLink>& link, const Source& source, const std::string& title,
                       double width, double height);
    void closeAll(const std::shared_ptr<HostLink>& link);
    void refresh();

    std::vector<StreamWindow*> windows() const;

    // The host ID (else the link's key), the source's kind and number: "id|display|1".
    static std::string windowKey(const HostLink& link, const Source& source);
    // The window's title or the display's name from the link's catalog, else the host's name.
    static std::string sourceTitle(const HostLink& link, const Source& source);

    // The screen area windows are fitted into (tests set it; default: the primary screen's
    // available geometry, or 1440 x 900).
    void setAvailableArea(std::optional<StreamGeometry::Rect> area) { area_ = area; }
    StreamGeometry::Rect availableArea() const;

private:
    struct Entry {
        QPointer<StreamWindow> window;
        std::weak_ptr<HostLink> link;
        std::uint16_t stream = 0;
    };

    void windowClosing(StreamWindow* window);
    void refitWindow(StreamWindow* window, StreamGeometry::Size size);
    StreamWindow* makeWindow(const std::shared_ptr<HostLink>& link, std::uint16_t stream);

    std::map<std::string, Entry> entries_;
    std::optional<StreamGeometry::Rect> area_;
};

}  // namespace Pravio
