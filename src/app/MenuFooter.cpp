/*
 * Lays out one row with a version label and an update badge on the left and the settings and quit
 * buttons on the right, and paints the badge itself. Clicks go out through three public callbacks,
 * so the row decides nothing about what they do. State comes in only through refresh, which the
 * owner calls again whenever an update appears or the settings open or close.
 */
#include "app/MenuFooter.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "app/Updates.h"
#include "app/pages/MenuLook.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// The orange capsule that says an update is there; a click opens the settings.
class UpdateBadge : public QAbstractButton {
public:
    explicit UpdateBadge(QWidget* parent) : QAbstractButton(parent) {
        setText("Update Available");
        setObjectName("updateBadge");
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // The fixed size policy makes this the badge's exact size: 8 points beside the text on either
    // side and 3 above and below, rounded up so the text isn't clipped. The font must stay the
    // same as the one paintEvent sets.
    QSize sizeHint() const override {
        const QFontMetricsF metrics(Theme::font(10.5, QFont::DemiBold));
        return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 16)),
                     static_cast<int>(std::ceil(metrics.height() + 6)));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards, so the outline one unit wide lies wholly inside the widget instead
        // of losing its outer half.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(Theme::withAlpha(Theme::orange(), 0.30), 1));
        painter.setBrush(Theme::withAlpha(Theme::orange(), 0.14));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // The text must read against what is really behind it, so the contrast is worked out on
        // the translucent orange laid over the window's background, not on the background alone.
        painter.setPen(Theme::readable(
            Theme::orange(), Theme::over(Theme::withAlpha(Theme::orange(), 0.14), Theme::background())));
        painter.setFont(Theme::font(10.5, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

}  // namespace

MenuFooter::MenuFooter(QWidget* parent) : QWidget(parent) {
    setObjectName("menuFooter");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    version_ =
        MenuLook::label(QString::fromStdString("Pravio " + Updates::appVersion()), 11, QFont::Normal, this);
    version_->setObjectName("footerVersion");
    Theme::followReadableTextColor(*version_, &Theme::inkTertiary);
    row->addWidget(version_);
    badge_ = new UpdateBadge(this);
    QObject::connect(badge_, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click, so the owner may set the callback after construction or leave it
        // empty.
        if (onBadge) {
            onBadge();
        }
    });
    row->addWidget(badge_);
    row->addStretch(1);
    settings_ = new OndoButton(QString(), OndoButtonStyle{false, true}, this);
    settings_->setObjectName("settingsButton");
    QObject::connect(settings_, &QAbstractButton::clicked, this, [this] {
        if (onSettings) {
            onSettings();
        }
    });
    row->addWidget(settings_);
    quit_ = MenuLook::button("Quit", false, true, "quitButton", this);
    QObject::connect(quit_, &QAbstractButton::clicked, this, [this] {
        if (onQuit) {
            onQuit();
        }
    });
    row->addWidget(quit_);
    // Gives the settings button its first symbol and name, as it was made with an empty text, and
    // hides the badge until an update is reported.
    refresh(false, false);
}

void MenuFooter::refresh(bool updateAvailable, bool settingsOpen) {
    badge_->setVisible(updateAvailable);
    // One button both opens and closes the settings, so its symbol and its accessible name must
    // change together.
    settings_->setSymbol(settingsOpen ? "xmark" : "gearshape");
    settings_->setAccessibleName(settingsOpen ? "Close Settings" : "Settings");
}

}  // namespace Pravio
