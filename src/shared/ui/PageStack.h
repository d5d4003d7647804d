#pragma once

#include <QWidget>

class QVBoxLayout;

namespace Pravio {

// Pages in one place, one shown at a time and the stack sized by that page alone: the others are
// hidden, so however tall they are they never make room for themselves. (A stacked widget is as
// large as its largest page, also for a height that follows the width.)
class PageStack : public QWidget {
public:
    explicit PageStack(QWidget* parent = nullptr);

    // Takes the page over; the first one added shows, the others wait hidden.
    void addWidget(QWidget* page);
    // Gives the page back to the caller, hidden.
    void removeWidget(QWidget* page);
    void setCurrentWidget(QWidget* page);
    QWidget* currentWidget() const { return current_; }

private:
    QVBoxLayout* layout_;
    QWidget* current_ = nullptr;
};

}  // namespace Pravio
