#pragma once

#include <QPoint>
#include <QWidget>
#include <memory>

#include "host/service/PairingPresenter.h"

namespace Pravio {

class HostController;
class PairingView;

// The floating panel that shows the pairing code while a device pairs. It stays above every
// window, outside the window manager, never takes focus, and (like every window of this process)
// is left out of the host's own display capture. The controller tells it of every change of its
// `pairing` and nothing else does: a new prompt replaces its content in place, and it hides when
// the prompt ends. Dragged by its background. Main thread only.
class PairingPanel final : public PairingPresenter {
public:
    PairingPanel();
    ~PairingPanel() override;

    PairingPanel(const PairingPanel&) = delete;
    PairingPanel& operator=(const PairingPanel&) = delete;

    // The controller is made after its presenter; until attached, show and hide do nothing.
    void attach(const std::shared_ptr<HostController>& host);

    // PairingPresenter: the first show makes the window; each one centres it on the screen and
    // brings it to the front without activating it.
    void show() override;
    void hide() override;

    // The window, none before the first show.
    QWidget* window() const { return window_.get(); }
    PairingView* view() const { return view_; }

private:
    class Window;

    void notNow();

    std::weak_ptr<HostController> host_;
    std::unique_ptr<QWidget> window_;
    PairingView* view_ = nullptr;
};

}  // namespace Pravio
