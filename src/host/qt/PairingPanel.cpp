#include "host/qt/PairingPanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include "host/qt/PairingView.h"
#include "host/service/HostController.h"
#include "shared/ui/GlassBackground.h"

namespace Pravio {

// A tool window outside the window manager: nothing else would move it, so its background drags
// it (presses on the button still go to the button).
class PairingPanel::Window final : public QWidget {
public:
    Window()
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
        setObjectName("pairingWindow");
        setWindowTitle("Pravio Pairing");
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
    }

private:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            grabOffset_ = event->globalPosition().toPoint() - pos();
            dragging_ = true;
        }
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (dragging_ && (event->buttons() & Qt::LeftButton)) {
            move(event->globalPosition().toPoint() - grabOffset_);
        }
    }
    void mouseReleaseEvent(QMouseEvent*) override { dragging_ = false; }

    QPoint grabOffset_;
    bool dragging_ = false;
};

PairingPanel::PairingPanel() = default;

PairingPanel::~PairingPanel() = default;

void PairingPanel::attach(const std::shared_ptr<HostController>& host) {
    host_ = host;
}

void PairingPanel::show() {
    if (host_.expired()) {
        return;
    }
    if (!window_) {
        auto window = std::make_unique<Window>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = new PairingView(window.get());
        view_->onNotNow = [this] { notNow(); };
        layout->addWidget(view_);
        window->setFixedSize(view_->size());
        GlassBackground::prepareWindow(*window);
        window_ = std::move(window);
    }
    if (auto host = host_.lock()) {
        view_->setPrompt(host->pairing());
    }
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
}

void PairingPanel::hide() {
    if (!window_) {
        return;
    }
    window_->hide();
    // The prompt ended (paired, locked, or the device went away): nothing is left to type.
    if (auto host = host_.lock()) {
        view_->setPrompt(host->pairing());
    }
}

// The code stays live at the gate: a proof typed with it afterwards still pairs.
void PairingPanel::notNow() {
    if (auto host = host_.lock()) {
        host->setPairing(std::nullopt);
    }
    hide();
}

}  // namespace Pravio
