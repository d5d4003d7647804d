#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "host/service/HostController.h"
#include "shared/ui/GlassBackground.h"

class QAbstractButton;
class QLabel;
class QTimer;

namespace Pravio {

class OndoButton;
class PairingCodeField;
class PeerLabel;

// The pairing panel's content: the mark, "Pair <device>", the eight digits of the code in two
// groups, the countdown and "Not Now". Only the countdown redraws on the 1 s tick; a new prompt
// replaces name, code and countdown in place. Nothing in it takes focus. Main thread only.
class PairingView final : public GlassBackground {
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

    PeerLabel* title() const { return title_; }
    PairingCodeField* code() const { return code_; }
    QLabel* countdown() const { return countdown_; }
    OndoButton* notNow() const { return notNow_; }

private:
    void showTitle();
    void applyColours();

    Clock clock_;
    std::optional<HostController::PairingPrompt> prompt_;
    PeerLabel* title_;
    QLabel* hint_;
    PairingCodeField* code_;
    QLabel* countdown_;
    OndoButton* notNow_;
    QTimer* timer_;
};

}  // namespace Pravio
