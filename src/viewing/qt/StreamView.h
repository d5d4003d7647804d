#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "shared/messages/Input.h"

namespace Pravio {

class HostLink;
class OndoButton;
class StreamOverlay;
class SurfaceWidget;

// The picture area of one stream of a host link: the stream's video surface on black, its input
// sent to the link while the stream takes input, a card over the picture while the stream is not
// live on a connected link, "Connect Again" once the link has closed, and the area's size told to
// the host. It reads the link's published state in refresh(), which its owner calls after every
// change. Main thread only.
class StreamView final : public QWidget {
public:
    StreamView(std::weak_ptr<HostLink> link, std::uint16_t stream, bool directInput,
               QWidget* parent = nullptr);
    ~StreamView() override;

    void refresh();

    std::uint16_t stream() const { return stream_; }
    SurfaceWidget* surfaceWidget() const { return surface_; }
    StreamOverlay* overlay() const { return overlay_; }
    OndoButton* connectAgainButton() const { return connectAgain_; }

    // Called after each input has been handed to the link.
    std::function<void(const Input&)> onDirect;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void attachInput();
    void layOut();
    void tellViewport();

    const std::weak_ptr<HostLink> link_;
    const std::uint16_t stream_;
    const bool directInput_;
    SurfaceWidget* surface_ = nullptr;
    StreamOverlay* overlay_;
    OndoButton* connectAgain_;
    bool shown_ = false;
};

}  // namespace Pravio
