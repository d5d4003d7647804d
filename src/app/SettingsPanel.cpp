/*
 * Builds the settings page once as a column of cards, then fills it from the host controller and
 * the update checker on each refresh(). Clicks travel the other way: pairing and clipboard
 * switches write straight to the host, the update buttons call the checker, and Back and "Open at
 * login" go to callbacks the owner sets. The panel keeps no copy of these settings, so what it
 * shows is as fresh as the last refresh().
 */
#include "app/SettingsPanel.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <chrono>

#include "app/PermissionRows.h"
#include "app/Updates.h"
#include "app/pages/MenuLook.h"
#include "host/HostPlatform.h"
#include "host/service/HostController.h"
#include "shared/ui/AppMark.h"
#include "shared/ui/Card.h"
#include "shared/ui/CopiedNote.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/SectionHeader.h"
#include "shared/ui/ShareLinks.h"
#include "shared/ui/SwitchButton.h"
#include "shared/ui/Theme.h"

namespace Pravio {
namespace {

// The most of the Download button a release's version takes.
constexpr double maxVersionWidth = 160;

// Passes the source of the colour, not a colour read once, so that the theme helper has something
// to follow.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    Theme::followFill(*line, &Theme::line);
    return line;
}

// Works on a copy of the label's palette and replaces the text role alone, so the label's other
// colours stay as they are.
void setColor(QLabel& label, const QColor& color) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

}  // namespace

// The host must not be null, since refresh() at the end uses it without a test; the update checker
// may be null, and its row then stays empty and its buttons do nothing.
SettingsPanel::SettingsPanel(std::shared_ptr<HostController> host, std::shared_ptr<Updates> updates,
                             QWidget* parent)
    : QWidget(parent), host_(std::move(host)), updates_(std::move(updates)) {
    setObjectName("settingsPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* back = new OndoButton(QString(), OndoButtonStyle{false, true}, this);
    back->setSymbol("chevron.left");
    back->setObjectName("settingsBack");
    // The button has a symbol and no text, so assistive tools need the name spelled out.
    back->setAccessibleName("Back");
    // The callback is looked up at the click, not here, so the owner can set onBack after the
    // panel is made.
    QObject::connect(back, &QAbstractButton::clicked, this, [this] {
        if (onBack) {
            onBack();
        }
    });
    header->addWidget(back);
    header->addWidget(MenuLook::label("Settings", 15, QFont::Bold, this));
    header->addStretch(1);
    column->addLayout(header);

    column->addWidget(new SectionHeader("Updates", this));
    auto* updatesCard = new Card(this);
    updatesCard->setObjectName("updatesSection");
    auto* updatesRow = new QWidget(updatesCard);
    auto* row = new QHBoxLayout(updatesRow);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    version_ = MenuLook::label(versionText(), 12.5, QFont::DemiBold, updatesRow);
    version_->setObjectName("versionLine");
    texts->addWidget(version_);
    // It may hold the version a manifest names: one line, elided at the card's width.
    status_ = new PeerLabel(updatesRow);
    status_->setFont(Theme::font(11.5));
    status_->setObjectName("updateStatus");
    texts->addWidget(status_);
    row->addLayout(texts);
    row->addStretch(1);
    check_ = MenuLook::button("Check for Updates", false, true, "checkForUpdates", updatesRow);
    QObject::connect(check_, &QAbstractButton::clicked, this, [this] {
        if (updates_) {
            updates_->checkNow();
        }
    });
    row->addWidget(check_);
    download_ = MenuLook::button("Download", true, true, "downloadUpdate", updatesRow);
    QObject::connect(download_, &QAbstractButton::clicked, this, [this] {
        // The release is tested again at the click, because the checker's state may have moved on
        // since the button was last shown.
        if (updates_ && updates_->state().release) {
            Updates::openDownload(*updates_->state().release);
        }
    });
    row->addWidget(download_);
    updatesCard->contentLayout()->addWidget(updatesRow);
    column->addWidget(updatesCard);

    // Heading and rows share one container, so refresh() can hide the whole section with a single
    // call.
    permissions_ = new QWidget(this);
    auto* permissionColumn = new QVBoxLayout(permissions_);
    permissionColumn->setContentsMargins(0, 0, 0, 0);
    permissionColumn->setSpacing(12);
    permissionColumn->addWidget(new SectionHeader("Permissions", permissions_));
    rows_ = new PermissionRows(permissions_);
    // The answer can come after the rows have been deleted, so they are held through a QPointer,
    // which turns null by then, and the answer is dropped.
    connect(rows_, &PermissionRows::checkAgain, this, [this] {
        // Called by the controller, and only while it lives.
        host_->refreshPermissions([rows = QPointer<PermissionRows>(rows_), host = host_.get()] {
            if (rows) {
                rows->checked(host->screenRecordingAllowed(), host->accessibilityAllowed());
            }
        });
    });
    permissionColumn->addWidget(rows_);
    column->addWidget(permissions_);

    column->addWidget(new SectionHeader("Pravio on Other Devices", this));
    auto* appCard = new Card(this);
    appCard->setObjectName("getAppCard");
    auto* appRow = new QWidget(appCard);
    auto* appLayout = new QHBoxLayout(appRow);
    appLayout->setContentsMargins(10, 10, 10, 10);
    appLayout->setSpacing(10);
    appLayout->addWidget(new AppMark(36, appRow));
    auto* appTexts = new QVBoxLayout;
    appTexts->setSpacing(2);
    auto* appTitle = MenuLook::label("Get Pravio on your iPhone or iPad to mirror it here! (coming soon)", 12,
                                     QFont::DemiBold, appRow);
    // Without wrapping, the label would ask for the width of the whole sentence on one line and
    // push the panel wider.
    appTitle->setWordWrap(true);
    appTexts->addWidget(appTitle);
    auto* share = MenuLook::button("Click here to share the app link", false, true, "shareAppLink", appRow);
    // The title does not show the address, so the description tells assistive tools what the click
    // will copy.
    share->setAccessibleDescription(ShareLinks::helpURL().toString());
    auto* copied = new CopiedNote(appRow);
    // The note is captured as a bare pointer: it and the button are children of the same row and
    // go away together. It flashes only after the text was handed to a clipboard.
    QObject::connect(share, &QAbstractButton::clicked, this, [copied] {
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->setText(ShareLinks::helpURL().toString());
            copied->flash();
        }
    });
    auto* shareRow = new QHBoxLayout;
    shareRow->setSpacing(8);
    shareRow->addWidget(share);
    shareRow->addWidget(copied);
    shareRow->addStretch(1);
    appTexts->addLayout(shareRow);
    appLayout->addLayout(appTexts, 1);
    appCard->contentLayout()->addWidget(appRow);
    column->addWidget(appCard);

    column->addWidget(new SectionHeader("Mirroring", this));
    auto* mirroring = new Card(this);
    mirroring->setObjectName("mirroringSection");
    // toggleRow() fills in the switch member through its reference parameter, so both rows must be
    // made before the connects below use those pointers.
    mirroring->contentLayout()->addWidget(
        toggleRow("Allow new devices to pair", "allowPairingToggle", allowPairing_, mirroring));
    mirroring->contentLayout()->addWidget(divider(mirroring));
    mirroring->contentLayout()->addWidget(
        toggleRow("Share clipboard", "shareClipboardToggle", shareClipboard_, mirroring));
    QObject::connect(allowPairing_, &QAbstractButton::toggled, this,
                     [this](bool on) { host_->setAllowPairing(on); });
    QObject::connect(shareClipboard_, &QAbstractButton::toggled, this,
                     [this](bool on) { host_->setShareClipboard(on); });
    column->addWidget(mirroring);

    column->addWidget(new SectionHeader("General", this));
    auto* general = new Card(this);
    general->contentLayout()->addWidget(
        toggleRow("Open at login", "launchAtLoginToggle", launchAtLogin_, general));
    QObject::connect(launchAtLogin_, &QAbstractButton::toggled, this, [this](bool on) {
        if (onLaunchAtLogin) {
            onLaunchAtLogin(on);
        }
    });
    column->addWidget(general);
    // Must come last, as it touches every widget made above. The login state is not known here, so
    // that switch shows off until the owner calls refresh() with its own value.
    refresh(false);
}

// Makes a title with a switch at the right end and stores the switch in the caller's member
// through `toggle`. The object name goes on the switch, not on the returned holder, so a search by
// name finds the control itself. The parent owns both.
QWidget* SettingsPanel::toggleRow(const QString& title, const QString& name, SwitchButton*& toggle,
                                  QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(12, 7, 12, 7);
    row->addWidget(MenuLook::label(title, 12.5, QFont::Normal, holder));
    row->addStretch(1);
    toggle = new SwitchButton(title, true, holder);
    toggle->setObjectName(name);
    row->addWidget(toggle);
    return holder;
}

// Version "1.2.0" with build 34 reads "Pravio 1.2.0 (34)".
QString SettingsPanel::versionText() {
    return QString::fromStdString("Pravio " + Updates::appVersion() + " (" +
                                  std::to_string(Updates::appBuild()) + ")");
}

// Turns the distance between two times into a phrase, rounding down to whole units: 90 seconds ago
// gives "1 minute ago". Days are blocks of 24 hours, not calendar days, so 30 hours ago is
// "yesterday" whatever the clock says. Each test relies on the ones before it having taken the
// smaller amounts. `now` is a parameter, so the result depends on the arguments alone.
QString SettingsPanel::relativeDate(std::chrono::system_clock::time_point date,
                                    std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // The cast cuts towards zero, so less than a second either way becomes 0 and reads "now".
    const auto seconds = duration_cast<std::chrono::seconds>(now - date).count();
    const bool future = seconds < 0;
    // From here on the amount is positive and `future` alone carries the direction.
    const long long amount = future ? -seconds : seconds;
    // Adds the plural "s" for every count but 1, and puts "in" before or "ago" after: 5 minutes
    // gives "in 5 minutes" or "5 minutes ago".
    const auto phrase = [future](long long n, const char* unit) {
        const QString units = QString::number(n) + " " + unit + (n == 1 ? "" : "s");
        return future ? "in " + units : units + " ago";
    };
    if (amount < 1) {
        return "now";
    }
    if (amount < 60) {
        return phrase(amount, "second");
    }
    if (amount < 3600) {
        return phrase(amount / 60, "minute");
    }
    if (amount < 86400) {
        return phrase(amount / 3600, "hour");
    }
    if (amount < 2 * 86400) {
        return future ? "tomorrow" : "yesterday";
    }
    // One day was handled above, so this gives 2 to 6 days.
    if (amount < 7 * 86400) {
        return phrase(amount / 86400, "day");
    }
    if (amount < 14 * 86400) {
        return future ? "next week" : "last week";
    }
    // The largest unit, with at least two weeks left by now: 20 days gives 20 / 7 = "2 weeks ago",
    // and 70 days gives "10 weeks ago".
    return phrase(amount / (7 * 86400), "week");
}

// Chooses the update line's text, colour and button from the checker's state, then copies the
// host's permissions and switches. The starting values are what shows without a checker: an empty
// line and the Check button.
void SettingsPanel::refresh(bool launchAtLogin) {
    QString text;
    QColor color = Theme::inkTertiary();
    bool available = false;
    if (updates_) {
        const auto& state = updates_->state();
        switch (state.kind) {
            case Updates::Kind::idle:
                // Idle covers three cases: the last check failed, it went through at a known time,
                // or there has been none yet.
                if (updates_->lastChecked() && updates_->lastCheckFailed()) {
                    // An earlier run's check failed: said as it was then, not as a success.
                    text = QString::fromUtf8("Couldn\u2019t check for updates");
                    color = Theme::red();
                } else {
                    text = updates_->lastChecked()
                               ? "Checked " +
                                     relativeDate(*updates_->lastChecked(), std::chrono::system_clock::now())
                               : QString("Not checked yet");
                }
                break;
            case Updates::Kind::checking:
                text = "Checking";
                break;
            case Updates::Kind::upToDate:
                text = "Up to date";
                break;
            case Updates::Kind::failed:
                text = QString::fromUtf8("Couldn\u2019t check for updates");
                color = Theme::red();
                break;
            case Updates::Kind::available:
                available = true;
                // This state must come with a release, which is read without a test. The status
                // line gets the whole version and elides it itself; the button's copy is measured
                // in the font of a primary, compact button, the style download_ was made with.
                text = "Pravio " + MenuLook::peerText(state.release->version) + " is available";
                color = Theme::orange();
                // A version too long for the button is shortened there, and named whole.
                download_->setText("Download " + QFontMetricsF(OndoButtonStyle{true, true}.font())
                                                     .elidedText(MenuLook::peerText(state.release->version),
                                                                 Qt::ElideRight, maxVersionWidth));
                download_->setAccessibleName("Download " + MenuLook::peerText(state.release->version));
                break;
        }
        // A second check cannot be started while one runs; the next refresh() in another state
        // enables the button again.
        check_->setEnabled(state.kind != Updates::Kind::checking);
    }
    status_->setPeerText(text);
    // Set on every refresh, so the red of an earlier failure does not stay on a later message. The
    // colour is adjusted for the surface behind the text.
    setColor(*status_, Theme::readable(color, Theme::surface()));
    // The two buttons share one place in the row: Download replaces Check while a release is
    // available.
    check_->setVisible(!available);
    download_->setVisible(available);

    permissions_->setVisible(host_->platform().asksPermissions());
    // The rows are brought up to date even while their section is hidden, so they are right
    // whenever it appears.
    rows_->setAllowed(host_->screenRecordingAllowed(), host_->accessibilityAllowed());
    // Read back from the host, so a setting changed elsewhere shows here too.
    allowPairing_->setState(host_->allowPairing());
    shareClipboard_->setState(host_->shareClipboard());
    launchAtLogin_->setState(launchAtLogin);
}

}  // namespace Pravio
