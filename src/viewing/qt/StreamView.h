#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "shared/messages/Input.h"

class QTimer;

namespace Pravio {

class HostLink;
class OndoButton;
class StreamOverlay;
class SurfaceWidget;

// The picture area of one stream of a host link: the stream's video surface on black, its input
// sent to the link while the stream takes input, a card over the picture while the stream is not
// live on a connected link, "Connect Again" once the link has closed (or, on a link the host
// welcomed again, for a stream that ended before), and the area's size told to the host. It reads the link's
// published state in refresh(), which its owner calls after every change. Main thread only.
class StreamView final : public QWidget {
public:
    StreamView(std::weak_ptr<HostLink> link, std::uint16_t stream, bool directInput,
               QWidget* parent = nullptr);
    ~StreamView() override;

    void refresh();
    // The window's own word on the stream ("Starting", "This stream has ended"; empty for none):
    // it joins the card as its heading, or stands as the card when there is no other.
    void setCaption(const QString& caption) { caption_ = caption; }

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
    QString caption_;
    bool shown_ = false;
    // Set while an attempt the person started with "Connect Again" is shown, however fast it fails.
    bool trying_ = false;
    QTimer* tryingShown_;
};

}  // namespace Pravio
