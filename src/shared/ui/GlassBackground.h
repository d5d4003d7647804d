#pragma once

#include <QWidget>
#include <optional>

namespace Pravio {

// The panels' background: Theme::glass in a rounded rectangle of `radius` with a one-point
// Theme::line edge inside it; put the content on top of it (as children or in its layout). Where
// the desktop composites, the fill is translucent and the window behind shows through (the window
// needs prepareWindow before it is first shown). Without a compositor a translucent window would
// show garbage, so the fill is drawn opaque and, when the background fills its window, the window
// is cut to the rounded shape with a mask.
class GlassBackground : public QWidget {
public:
    explicit GlassBackground(double radius, QWidget* parent = nullptr);

    double radius() const { return radius_; }
    void setRadius(double radius);

    // Asks for a window surface with an alpha channel; call on the top-level window before it is
    // shown. Harmless where nothing composites (the background then draws opaque).
    static void prepareWindow(QWidget& window);

    // Whether the last paint went the translucent way.
    bool translucent() const { return translucent_; }

    // Tests pin the compositor's presence; none asks the desktop again.
    static void setCompositorOverride(std::optional<bool> composited);
    static bool composited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateMask();

    double radius_;
    bool translucent_ = true;
};

}  // namespace Pravio
