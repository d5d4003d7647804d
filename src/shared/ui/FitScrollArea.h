#pragma once

#include <QScrollArea>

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
    int heightCap() const { return cap_; }
    // The content's height at a width of the area, without the cap.
    int contentHeight(int width) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refit();

    int cap_ = QWIDGETSIZE_MAX;
};

}  // namespace Pravio
