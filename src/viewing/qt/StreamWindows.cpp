/*
 * Keeps the open stream windows in a table keyed by host and source, so that asking for the same
 * source again brings its window forward. open() sizes the window for the available area, asks the
 * link for a stream and records the pair once the window is up. The windows call back through the
 * handlers set in makeWindow(): a close drops the entry and then closes the stream, and a changed
 * picture size, noticed during refresh(), refits the window.
 */
#include "viewing/qt/StreamWindows.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "shared/ui/PeerText.h"
#include "viewing/HostLink.h"
#include "viewing/qt/StreamWindow.h"

namespace Pravio {

StreamWindows::StreamWindows() = default;

StreamWindows::~StreamWindows() {
    for (auto& [key, entry] : entries_) {
        if (entry.window) {
            entry.window->onClosing = nullptr;
            delete entry.window.data();
        }
    }
}

StreamWindows& StreamWindows::shared() {
    // The shared instance is never deleted, so its destructor does not touch widgets while the
    // program's statics are torn down.
    static auto* windows = new StreamWindows;
    return *windows;
}

std::string StreamWindows::windowKey(const HostLink& link, const Source& source) {
    // A source with neither id gets number 0. Window 7 of a host with the id "abc" gives
    // "abc|window|7"; the host id comes before the link's own key, so two link objects for one
    // host share their entries.
    const std::uint32_t number = source.window ? *source.window : source.display ? *source.display : 0;
    return link.hostID().value_or(link.key()) + "|" + source.kind + "|" + std::to_string(number);
}

std::string StreamWindows::sourceTitle(const HostLink& link, const Source& source) {
    if (source.kind == "window" && source.window) {
        for (const auto& window : link.windows()) {
            if (window.id == *source.window) {
                return !window.title.empty()     ? window.title
                       : !window.appName.empty() ? window.appName
                                                 : link.name();
            }
        }
    } else if (source.kind == "display") {
        for (const auto& display : link.displays()) {
            // A display source without an id takes the title of the primary display.
            if ((source.display && display.id == *source.display) || (!source.display && display.primary)) {
                return !display.name.empty() ? display.name : link.name();
            }
        }
    }
    return link.name();
}

StreamGeometry::Rect StreamWindows::availableArea() const {
    if (area_) {
        return *area_;
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // An empty screen area counts as no screen, and the fixed area below stands in.
        if (area.width() > 0 && area.height() > 0) {
            return {double(area.x()), double(area.y()), double(area.width()), double(area.height())};
        }
    }
    return {0, 0, 1440, 900};
}

std::vector<StreamWindow*> StreamWindows::windows() const {
    std::vector<StreamWindow*> windows;
    for (const auto& [key, entry] : entries_) {
        if (entry.window) {
            windows.push_back(entry.window);
        }
    }
    return windows;
}

StreamWindow* StreamWindows::open(const std::shared_ptr<HostLink>& link, const Source& source,
                                  const std::string& title, double width, double height) {
    const std::string key = windowKey(*link, source);
    if (const auto found = entries_.find(key); found != entries_.end()) {
        const Entry& entry = found->second;
        // The key can match an entry made by an earlier link object, so the window is reused only
        // if its link is this very object and the link still lists the stream.
        if (entry.window && entry.link.lock() == link && link->streams().contains(entry.stream)) {
            // A window that shows an ended stream shows the stream again, once the host streams.
            if (link->streams().at(entry.stream).state == StreamInfo::State::ended) {
                link->restartStream(entry.stream);
            }
            entry.window->show();
            entry.window->raise();
            entry.window->activateWindow();
            return entry.window;
        }
        // Its stream is gone or belongs to another link object: that window goes.
        if (entry.window) {
            // Closing normally runs windowClosing() through onClosing, which erases the entry and
            // leaves `entry` and `found` dangling. The pointer is therefore copied first and the
            // key looked up afresh; an entry that is still there is removed by hand.
            StreamWindow* old = entry.window;
            old->close();
            if (entries_.contains(key)) {
                windowClosing(old);
            }
        } else {
            entries_.erase(found);
        }
    }
    const auto area = availableArea();
    // A size that peerSize() does not accept is laid out as a square.
    const auto picture = StreamGeometry::peerSize(width, height).value_or(StreamGeometry::Size{1, 1});
    const auto content = StreamGeometry::initialContentSize(picture, {area.width, area.height});
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 2.0;
    // The content size is worked out before the window exists because the request for the stream
    // carries it. Without a stream, no window is made and no entry is left under the key.
    const auto stream = link->openStream(source, title, content.width, content.height, scale);
    if (!stream) {
        return nullptr;
    }
    StreamWindow* window = makeWindow(link, *stream);
    window->setWindowTitle(PeerText::windowTitle(QString::fromStdString(title)));
    // The person resizes only in the picture's proportions.
    window->setAspect(width >= 1 && height >= 1 ? picture : content);
    // An area smaller than the usual minimum lowers it: 200 points of width give a minimum of 200,
    // not 240. Content below the minimum is raised to it before placing, so 300 by 100 becomes 300
    // by 160 in a large area.
    const auto minimum = StreamGeometry::Size{std::min<double>(StreamWindow::minContentWidth, area.width),
                                              std::min<double>(StreamWindow::minContentHeight, area.height)};
    window->setMinimumSize(static_cast<int>(minimum.width), static_cast<int>(minimum.height));
    const auto placed = StreamGeometry::placeInside(
        {std::max(content.width, minimum.width), std::max(content.height, minimum.height)},
        area.x + area.width / 2, area.y + area.height / 2, area);
    window->setGeometry(static_cast<int>(placed.x), static_cast<int>(placed.y),
                        static_cast<int>(placed.width), static_cast<int>(placed.height));
    window->show();
    window->raise();
    window->activateWindow();
    entries_[key] = {window, link, *stream};
    return window;
}

StreamWindow* StreamWindows::makeWindow(const std::shared_ptr<HostLink>& link, std::uint16_t stream) {
    auto* window = new StreamWindow(link, stream);
    // Both handlers capture this object, so a window must not call them after it is gone.
    window->onClosing = [this](StreamWindow* closing) { windowClosing(closing); };
    window->onSize = [this](StreamWindow* sized, StreamGeometry::Size size) { refitWindow(sized, size); };
    return window;
}

void StreamWindows::windowClosing(StreamWindow* window) {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const auto& item) { return item.second.window == window; });
    if (found == entries_.end()) {
        return;
    }
    // The entry is copied and erased before the link is told, so anything that closeStream() sets
    // off no longer finds this window here. A second call for the same window stops at the lookup
    // above.
    const Entry entry = found->second;
    entries_.erase(found);
    window->onClosing = nullptr;
    window->onSize = nullptr;
    if (auto link = entry.link.lock(); link && link->streams().contains(entry.stream)) {
        link->closeStream(entry.stream);
    }
    // Never deleted inside its own close handler.
    window->hide();
    window->deleteLater();
}

// Closes the windows of one link without calling closeStream(): the handlers are cleared first, so
// windowClosing() does not run. The entries are all gone before the first close() delivers events,
// which keeps the loop over the table undisturbed. A null link matches the entries whose link
// object no longer exists.
void StreamWindows::closeAll(const std::shared_ptr<HostLink>& link) {
    std::vector<QPointer<StreamWindow>> closing;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.link.lock() == link) {
            closing.push_back(it->second.window);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& window : closing) {
        if (window) {
            window->onClosing = nullptr;
            window->onSize = nullptr;
            window->close();
            window->deleteLater();
        }
    }
}

void StreamWindows::refresh() {
    // A refresh may refit or close windows; walk a copy.
    std::vector<QPointer<StreamWindow>> windows;
    for (const auto& [key, entry] : entries_) {
        windows.push_back(entry.window);
    }
    for (const auto& window : windows) {
        // The guarded pointer reads null if an earlier refresh led to this window's deletion.
        if (window) {
            window->refresh();
        }
    }
}

void StreamWindows::refitWindow(StreamWindow* window, StreamGeometry::Size size) {
    const auto area = availableArea();
    // This needs the old proportions, so it comes before setAspect() replaces them.
    const auto content = StreamGeometry::refitContentSize({double(window->width()), double(window->height())},
                                                          window->aspect(), size, {area.width, area.height});
    if (!content) {
        return;
    }
    // The new proportions are set first so that the old hints do not hold back the resize below.
    window->setAspect(size);
    const QRect frame = window->geometry();
    const auto placed =
        StreamGeometry::placeInside({std::max<double>(content->width, window->minimumWidth()),
                                     std::max<double>(content->height, window->minimumHeight())},
                                    frame.x() + frame.width() / 2.0, frame.y() + frame.height() / 2.0, area);
    window->setGeometry(static_cast<int>(placed.x), static_cast<int>(placed.y),
                        static_cast<int>(placed.width), static_cast<int>(placed.height));
    // Set once more because the geometry change makes Qt write its own hints.
    window->setAspect(size);
}

}  // namespace Pravio
