#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "viewing/qt/StreamGeometry.h"

namespace Pravio {

class HostLink;
class StreamView;

// The window of one remote display or window: black, the stream's view, and in its card a caption
// while the stream is not live. StreamWindows opens, refits and closes it.
class StreamWindow final : public QWidget {
public:
    static constexpr int minContentWidth = 240;
    static constexpr int minContentHeight = 160;

    StreamWindow(std::weak_ptr<HostLink> link, std::uint16_t stream);
    ~StreamWindow() override;

    void refresh();

    std::uint16_t stream() const { return stream_; }
    const std::weak_ptr<HostLink>& link() const { return link_; }
    StreamView* view() const { return view_; }

    // The proportions the window keeps while the person resizes it.
    StreamGeometry::Size aspect() const { return aspect_; }
    void setAspect(StreamGeometry::Size aspect);

    // The stream's picture size from its record; zero by zero without one.
    StreamGeometry::Size streamSize() const;

    // When the person (or closeAll) closes the window.
    std::function<void(StreamWindow*)> onClosing;
    // When the stream's picture size changes (not at the first refresh).
    std::function<void(StreamWindow*, StreamGeometry::Size)> onSize;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyHints();

    const std::weak_ptr<HostLink> link_;
    const std::uint16_t stream_;
    StreamView* view_;
    StreamGeometry::Size aspect_{1, 1};
    std::optional<StreamGeometry::Size> lastStreamSize_;
};

}  // namespace Pravio
