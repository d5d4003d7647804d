#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

#include "host/service/HostController.h"

class QLabel;
class QPushButton;
class QTimer;

namespace Pravio {

class PairingCodeField;

// The pairing panel's content: the mark, "Pair <device>", the eight digits of the code in two
// groups, the countdown and "Not Now". Only the countdown redraws on the 1 s tick; a new prompt
// replaces name, code and countdown in place. Nothing in it takes focus. Main thread only.
class PairingView final : public QWidget {
public:
    using Clock = std::function<HostController::Date()>;

    explicit PairingView(QWidget* parent = nullptr, Clock clock = {});
    ~PairingView() override;

    void setPrompt(const std::optional<HostController::PairingPrompt>& prompt);
    // Reads the clock and redraws the countdown; the view's own timer calls it every second.
    void tick();

    // The action of "Not Now".
    std::function<void()> onNotNow;

    // Whole seconds from `now` to `expires`, truncated, never below 0; "Expires in m:ss".
    static QString countdownText(HostController::Date now, std::optional<HostController::Date> expires);

    QLabel* title() const { return title_; }
    PairingCodeField* code() const { return code_; }
    QLabel* countdown() const { return countdown_; }
    QPushButton* notNow() const { return notNow_; }

private:
    void showTitle();
    void resizeEvent(QResizeEvent* event) override;

    Clock clock_;
    std::optional<HostController::PairingPrompt> prompt_;
    QLabel* title_;
    PairingCodeField* code_;
    QLabel* countdown_;
    QPushButton* notNow_;
    QTimer* timer_;
};

}  // namespace Pravio
