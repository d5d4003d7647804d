#pragma once

#include <functional>

#include "shared/ui/Card.h"

class QAbstractButton;
class QLabel;

namespace Pravio {

// The card of the two grants a host needs, "Screen Recording" (capture) and "Accessibility"
// (input): a check mark where granted, an "Allow" button where not. On X11 there is nobody to
// ask: "Allow" checks again and, while the grant is still missing, says what the X server lacks.
class PermissionRows : public Card {
    Q_OBJECT

public:
    explicit PermissionRows(QWidget* parent = nullptr);

    void setAllowed(bool screenRecording, bool accessibility);
    // The check an "Allow" asked for has answered: the flags, and for each row whose "Allow" was
    // pressed since, why its grant is still missing.
    void checked(bool screenRecording, bool accessibility);
    // Takes back what the last "Allow" explained.
    void hideExplanations();
    bool screenRecordingAllowed() const { return screen_; }
    bool accessibilityAllowed() const { return access_; }

    QAbstractButton* allowScreenRecording() const { return rows_[0].allow; }
    QAbstractButton* allowAccessibility() const { return rows_[1].allow; }
    QLabel* explanation(int row) const { return rows_[row].explanation; }

    static QString screenRecordingExplanation();
    static QString accessibilityExplanation();

signals:
    // Each "Allow": the owner checks again, off the main queue, and calls checked() once the answer
    // is back. Until then the rows keep showing the last answer.
    void checkAgain();

private:
    struct Row {
        QWidget* tile = nullptr;
        QAbstractButton* allow = nullptr;
        QWidget* check = nullptr;
        QLabel* explanation = nullptr;
    };
    QWidget* makeRow(int index, const char* symbol, const QString& title, const QString& name);
    void pressed(int index);
    void refresh();

    bool screen_ = false;
    bool access_ = false;
    Row rows_[2];
    bool explain_[2] = {false, false};  // "Allow" pressed, the check not yet answered
};

}  // namespace Pravio
