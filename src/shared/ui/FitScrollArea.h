#pragma once

#include <QScrollArea>
#include <algorithm>
#include <functional>

namespace Pravio {

// A vertical scroll area as tall as its content up to a cap: a list with few rows takes only their
// height, one with more scrolls. It measures again whenever what it holds changes size, also rows
// Qt shows only a turn after they were added (a plain scroll area keeps the height it was given),
// and so asks the window around it for the room it now needs.
class FitScrollArea : public QScrollArea {
public:
    explicit FitScrollArea(QWidget* parent = nullptr);

    // Takes the content over; it fills the width.
    void setContent(QWidget* content);
    void setHeightCap(int cap);
    // The cap as a rule of the free height of the screen, measured again by `setRoom`; until
    // then under the mouse's screen.
    void setHeightCapRule(std::function<double(double freeHeight)> rule);
    // The free height the window around has now, and at most how tall the window lets the area
    // be so that it fits that height.
    void setRoom(double freeHeight, int limit);
    // The height the area would take under `freeHeight` without a limit.
    int wantedHeight(double freeHeight) const;
    int heightCap() const { return std::min(capFor(free_), limit_); }
    // The content's height at a width of the area, without the cap.
    int contentHeight(int width) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();
    int capFor(double freeHeight) const;

    int cap_ = QWIDGETSIZE_MAX;
    std::function<double(double)> rule_;
    double free_;
    int limit_ = QWIDGETSIZE_MAX;
};

}  // namespace Pravio
