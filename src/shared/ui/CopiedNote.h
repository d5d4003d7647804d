#pragma once

#include <QLabel>
#include <QPointer>
#include <QTimer>

namespace Pravio {

// The sign that a control has just put something on the clipboard: "Copied" beside the control
// for a moment. Made hidden; while it shows, the widget it stands in for (if any) is hidden, so
// the layout keeps its size. Main thread.
class CopiedNote final : public QLabel {
public:
    explicit CopiedNote(QWidget* parent, QWidget* standsInFor = nullptr);

    // Shows the note (again) for `shownMilliseconds`.
    void flash();

    static constexpr int shownMilliseconds = 2000;

private:
    void end();

    QPointer<QWidget> standsInFor_;
    QTimer timer_;
};

}  // namespace Pravio
