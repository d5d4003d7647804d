#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "shared/messages/Input.h"
#include "viewing/qt/InputMapping.h"

namespace Pravio {

class VideoSurface;

// The widget half of a video surface: shows the surface's newest picture fitted into itself
// with its aspect kept on black (on X, the surface's decode thread puts each picture on the
// screen itself; the widget paints it where the toolkit asks), and turns the pointer, wheel and keys over it
// into Input values for onInput. Without onInput it builds no input at all. Main thread only.
class SurfaceWidget final : public QWidget {
public:
    SurfaceWidget(std::shared_ptr<VideoSurface> surface, QWidget* parent = nullptr);
    ~SurfaceWidget() override;

    const std::shared_ptr<VideoSurface>& surface() const { return surface_; }
    // The picture's rectangle in widget coordinates.
    InputMapping::Rect videoRect() const;

    std::function<void(const Input&)> onInput;

    // Tells the surface where on the X server to put its pictures itself, or that it must leave
    // them to the toolkit: while hidden, unexposed, or covered by a widget of this window (an
    // overlay). Whoever shows or hides a widget over this one calls it.
    void followScreen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void paintPicture();
    bool covered() const;
    void sendKey(QKeyEvent* event, bool pressed);
    void updateTarget();

    std::shared_ptr<VideoSurface> surface_;
    // Until the pointer moves over the active window, a press is the one that activated it.
    bool activationClick_ = true;
    Qt::MouseButtons swallowed_;
};

}  // namespace Pravio
