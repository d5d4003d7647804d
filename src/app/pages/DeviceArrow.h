#pragma once

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>

namespace Pravio {

// Which way a picture travels: the sending device's badge on the left, the showing device's on
// the right and a line between them along which a bright runner sweeps while the stream is live.
// One accessibility element, named "<from> to <to>".
//
// The runner's timer runs only while the arrow is on screen and live, and never while animation
// is frozen (setAnimationFrozen, or PRAVIO_FREEZE_ANIMATION=1, so screenshots repeat).
class DeviceArrow : public QWidget {
public:
    struct Content {
        std::string fromSymbol;
        QString fromLabel;
        std::string toSymbol;
        QString toLabel;
        bool live = false;
        bool compact = false;
        std::optional<double> size;
        friend bool operator==(const Content&, const Content&) = default;
    };

    explicit DeviceArrow(Content content, QWidget* parent = nullptr);
    const Content& content() const { return content_; }
    void setContent(Content content);

    // The badge side, the column width and the label size for a content's size and compact flag.
    static double badgeSide(const Content& content);
    static double columnWidth(const Content& content);
    static double labelPoints(const Content& content);
    // A device's name as its column shows it: at most two lines, each within `width`.
    static QStringList columnLines(const QString& text, const QFontMetricsF& metrics, double width);

    // The runner's phase, 0 to 1 over each 1.4 s sweep.
    double phase() const;
    bool animating() const { return timer_.isActive(); }
    static void setAnimationFrozen(bool frozen);
    static bool animationFrozen();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    int labelHeight(const QString& text) const;

    Content content_;
    QTimer timer_;
    QElapsedTimer clock_;
};

}  // namespace Pravio
