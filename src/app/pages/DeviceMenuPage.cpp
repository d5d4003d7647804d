/*
 * Shows one picked device and lets the user connect to it, set its stream, disconnect or forget
 * it. The owner passes a Device to update(), which refreshes the header and then turns the link's
 * phase into a body. The body's widgets are rebuilt only when that body, the link or, while idle,
 * the Connect choice changes; otherwise only the pickers and the status line are written to. Until
 * the first update() there is nothing below the header. Clicks leave through the Actions callbacks
 * or go straight to the Viewer, which holds the preferences the pickers read and write.
 */
#include "app/pages/DeviceMenuPage.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <iterator>

#include "app/pages/DeviceArrow.h"
#include "app/pages/PairCodeEntry.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/GlyphView.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/Theme.h"
#include "shared/ui/TipsView.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"

namespace Pravio {

namespace {

constexpr std::int64_t frameRateChoices[] = {30, 60, 120};

struct QualityChoice {
    const char* label;
    const char* value;
};
// The label is what the user reads; the value is what goes into the preferences and what
// refreshSettings looks up, so "quality" is shown as "Sharpness".
constexpr QualityChoice qualityChoices[] = {
    {"Speed", "speed"}, {"Balanced", "balanced"}, {"Sharpness", "quality"}};

void setSecondary(QWidget* widget) {
    Theme::followReadableTextColor(*widget, &Theme::inkSecondary);
}

// The row whose data equals `value`, or none selected (a stored value outside the choices).
void selectData(QComboBox* box, const QVariant& value) {
    // Keeps the box silent while the code, not the user, moves it. For a stored rate of 90,
    // findData returns -1, which clears the selection.
    const QSignalBlocker blocker(box);
    box->setCurrentIndex(box->findData(value));
}

}  // namespace

// Zero lines stands for no fixed resolution and reads "Auto"; 1080 reads "1080p".
QString DeviceMenuPage::resolutionLabel(std::int64_t lines) {
    return lines == 0 ? QString("Auto") : QString::number(lines) + "p";
}

QString DeviceMenuPage::frameRateLabel(std::int64_t fps) {
    return QString::number(fps) + " fps";
}

DeviceMenuPage::DeviceMenuPage(std::shared_ptr<Viewer> viewer, Actions actions, QWidget* parent)
    : QWidget(parent), viewer_(std::move(viewer)), actions_(std::move(actions)) {
    setObjectName("deviceMenuPage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* back = new OndoButton("", OndoButtonStyle{false, true}, this);
    back->setSymbol("chevron.left");
    back->setObjectName("back");
    back->setAccessibleName("Back");
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (actions_.back) {
            actions_.back();
        }
    });
    header->addWidget(back);
    symbol_ = new GlyphView("rectangle.on.rectangle", 15, &Theme::accent, Glyph::Weight::regular, this);
    header->addWidget(symbol_);
    name_ = new PeerLabel(this);
    name_->setObjectName("deviceTitle");
    name_->setFont(Theme::font(13.5, QFont::DemiBold));
    header->addWidget(name_, 1);
    header->addSpacing(4);
    disconnect_ = new OndoButton("Disconnect", OndoButtonStyle{false, true}, this);
    disconnect_->setObjectName("disconnect");
    connect(disconnect_, &QAbstractButton::clicked, this, [this] {
        // The button outlives changes of device, so the link is looked up at the click, not when
        // the button is made.
        if (device_.link && actions_.disconnect) {
            actions_.disconnect(device_.link);
        }
    });
    header->addWidget(disconnect_);
    forget_ = new OndoButton("Forget", OndoButtonStyle{false, true}, this);
    forget_->setObjectName("forget");
    connect(forget_, &QAbstractButton::clicked, this, [this] {
        if (device_.saved && actions_.forget) {
            // The handler may drop this page; work on copies.
            const Device device = device_;
            const SavedHost saved = *device_.saved;
            actions_.forget(device, saved);
        }
    });
    header->addWidget(forget_);
    layout->addLayout(header);

    // The body has a layout of its own, so updateBody can swap its widget without touching the
    // header above it.
    bodyLayout_ = new QVBoxLayout;
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bodyLayout_);
}

// The device is stored first because both steps, and the click handlers later, read it from
// device_.
void DeviceMenuPage::update(const Device& device) {
    device_ = device;
    updateHeader();
    updateBody();
}

// Runs on every update and changes the existing widgets. The name must be set before the
// accessible name, which is read back from the label.
void DeviceMenuPage::updateHeader() {
    symbol_->setSymbol(std::string(platformSymbol(platformKind(device_.platform))));
    name_->setPeerText(QString::fromStdString(device_.name));
    setAccessibleName(name_->fullText());
    disconnect_->setVisible(device_.isLinked());
    forget_->setVisible(device_.saved.has_value());
}

// Works in two stages: it decides which body the device needs and rebuilds if that differs from
// what is shown, then writes the current settings and status into whatever body is there. The
// second stage also runs without a rebuild, which is how a changed status reaches the screen.
void DeviceMenuPage::updateBody() {
    Body body = Body::idle;
    if (device_.link) {
        switch (device_.link->phase()) {
            case HostLink::Phase::connected:
                body = Body::connected;
                break;
            case HostLink::Phase::pairing:
                body = Body::pairing;
                break;
            case HostLink::Phase::connecting:
                body = Body::connecting;
                break;
            // A closed link falls back to idle like a device without a link, but makeConnectCard
            // still gives it a line for its last status.
            case HostLink::Phase::closed:
                break;
        }
    }
    const bool showConnect = device_.found.has_value();
    // The first update always gets in here, since body_ starts as none and the computed body is
    // never none. The link is compared too: when an idle device gains a link that is already
    // closed, the body stays idle but the card needs a status line. Whether the device was found
    // counts only while idle, as only that card chooses between Connect and the tips.
    if (body != body_ || device_.link.get() != bodyLink_ ||
        (body == Body::idle && showConnect != connectShown_)) {
        if (bodyWidget_) {
            // deleteLater waits for the event loop, so a button in the old body can finish
            // handling its own click. Hiding the body first takes it off the page in the meantime.
            bodyWidget_->hide();
            bodyWidget_->deleteLater();
        }
        // These point into the body just discarded. A null statusLine_ also tells the code below
        // that the new body has no status to show.
        priority_ = resolution_ = frameRate_ = nullptr;
        statusLine_ = nullptr;
        // Set before the new body is built, because makeConnectCard reads body_ to choose its
        // contents. bodyLink_ is only ever compared, never followed.
        body_ = body;
        bodyLink_ = device_.link.get();
        connectShown_ = showConnect;
        if (body == Body::connected) {
            // Must exist before makeSettings is called, which makes its row a child of
            // bodyWidget_.
            bodyWidget_ = new QWidget(this);
            auto* layout = new QVBoxLayout(bodyWidget_);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(10);
            layout->addWidget(makeSettings());
            auto* scroll = new FitScrollArea(bodyWidget_);
            scroll->setObjectName("linkPageScroll");
            scroll->setAccessibleName("Device catalog");
            const auto link = device_.link;
            auto show = actions_.show;
            auto* catalog = new DevicePage(link, viewer_, show);
            // The other page starts at its top, not at the offset the last one was scrolled to.
            connect(catalog, &DevicePage::pageChanged, scroll,
                    [scroll] { scroll->verticalScrollBar()->setValue(0); });
            scroll->setContent(catalog);
            // The page shows through behind the cards.
            scroll->viewport()->setAutoFillBackground(false);
            catalog->setAutoFillBackground(false);
            scroll->setHeightCap(catalogHeightCap);
            layout->addWidget(scroll);
        } else {
            bodyWidget_ = makeConnectCard();
        }
        bodyLayout_->addWidget(bodyWidget_);
        // Shown now, not a turn later, so the window measures it as it fits.
        bodyWidget_->show();
    }
    // Done on each update, not only after a rebuild, so the pickers follow preferences that were
    // changed elsewhere.
    if (body_ == Body::connected) {
        refreshSettings();
    }
    // The line exists while connecting, and while idle with a link. An empty status becomes
    // "Connecting" in the first case and hides the line in the second, so an idle card leaves no
    // gap.
    if (statusLine_ && device_.link) {
        const std::string& status = device_.link->status();
        if (body_ == Body::connecting) {
            statusLine_->setPeerText(status.empty() ? QString("Connecting") : QString::fromStdString(status));
        } else {
            statusLine_->setPeerText(QString::fromStdString(status));
            statusLine_->setVisible(!status.empty());
        }
    }
}

QWidget* DeviceMenuPage::makeSettings() {
    auto* settings = new QWidget(bodyWidget_);
    settings->setObjectName("streamSettings");
    auto* row = new QHBoxLayout(settings);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const QFont font = Theme::font(12);
    // A picker is its title and its menu; one of a given width holds both, the menu taking what
    // the title leaves.
    const auto titled = [&](const QString& title, QComboBox* box, int width) {
        QWidget* holder = settings;
        QHBoxLayout* line = row;
        if (width > 0) {
            holder = new QWidget(settings);
            holder->setObjectName(box->objectName() + "Picker");
            holder->setFixedWidth(width);
            line = new QHBoxLayout(holder);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(6);
            row->addWidget(holder);
        }
        auto* label = new QLabel(title, holder);
        label->setFont(font);
        line->addWidget(label);
        box->setParent(holder);
        box->setFont(font);
        // The style's menu-like items paint with the desktop's menu colours; plain items take the
        // list's, which the theme gives every pop-up.
        box->setItemDelegate(new QStyledItemDelegate(box));
        // On Linux a picker's accessible name is its choice; a screen reader finds its title
        // through the label's labelled-by relation, which a buddy gives it.
        label->setBuddy(box);
        box->setAccessibleName(title);
        line->addWidget(box, 1);
    };
    priority_ = new QComboBox(settings);
    priority_->setObjectName("priority");
    for (const QualityChoice& choice : qualityChoices) {
        priority_->addItem(choice.label, QString(choice.value));
    }
    titled("Priority", priority_, 0);
    resolution_ = new QComboBox(settings);
    resolution_->setObjectName("resolution");
    for (std::int64_t lines : resolutionChoices) {
        // The data is a qlonglong here and in refreshSettings, so what is stored and what is
        // looked up have the same type.
        resolution_->addItem(resolutionLabel(lines), QVariant::fromValue<qlonglong>(lines));
    }
    titled("Resolution", resolution_, pickerWidth);
    frameRate_ = new QComboBox(settings);
    frameRate_->setObjectName("frameRate");
    for (std::int64_t fps : frameRateChoices) {
        frameRate_->addItem(frameRateLabel(fps), QVariant::fromValue<qlonglong>(fps));
    }
    titled("Frame Rate", frameRate_, pickerWidth);
    row->addStretch(1);

    // activated fires only when the user picks a row, so refreshSettings cannot write back through
    // these handlers. Each one copies the current preferences, changes its own field and stores
    // the whole, leaving the other two settings as they were.
    connect(priority_, &QComboBox::activated, this, [this](int index) {
        StreamPrefs prefs = viewer_->prefs();
        prefs.quality = priority_->itemData(index).toString().toStdString();
        viewer_->setPrefs(prefs);
    });
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        StreamPrefs prefs = viewer_->prefs();
        prefs.picture = resolution_->itemData(index).toLongLong();
        viewer_->setPrefs(prefs);
    });
    connect(frameRate_, &QComboBox::activated, this, [this](int index) {
        StreamPrefs prefs = viewer_->prefs();
        prefs.fps = frameRate_->itemData(index).toLongLong();
        viewer_->setPrefs(prefs);
    });
    return settings;
}

void DeviceMenuPage::refreshSettings() {
    const StreamPrefs& prefs = viewer_->prefs();
    selectData(priority_, QString::fromStdString(prefs.quality));
    // Preferences without a picture value look up 0, the number that resolutionLabel calls "Auto".
    selectData(resolution_, QVariant::fromValue<qlonglong>(prefs.picture.value_or(0)));
    selectData(frameRate_, QVariant::fromValue<qlonglong>(prefs.fps));
}

// Builds the card for each body except connected, going by body_ and device_ as updateBody has
// just set them. It leaves the status line empty; updateBody fills it right after.
QWidget* DeviceMenuPage::makeConnectCard() {
    auto* card = new QWidget(this);
    card->setObjectName("connectCard");
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 8, 0, 8);
    layout->setSpacing(12);
    DeviceArrow::Content arrow;
    arrow.fromSymbol = std::string(platformSymbol(platformKind(device_.platform)));
    // The name comes from the other device, so it goes through PeerText before a widget shows it.
    arrow.fromLabel = PeerText::safe(QString::fromStdString(device_.name));
    arrow.toSymbol = "laptopcomputer";
    arrow.toLabel = "This computer";
    arrow.size = 72;
    layout->addWidget(new DeviceArrow(arrow, card), 0, Qt::AlignHCenter);
    const auto link = device_.link;
    if (body_ == Body::pairing) {
        layout->addWidget(new PairCodeEntry(link, card), 0, Qt::AlignHCenter);
    } else if (body_ == Body::connecting) {
        statusLine_ = new PeerLabel(card);
        statusLine_->setObjectName("connectingStatus");
        statusLine_->setFont(Theme::font(12.5));
        statusLine_->setAlignment(Qt::AlignCenter);
        setSecondary(statusLine_);
        layout->addWidget(statusLine_);
        auto* cancel = new OndoButton("Cancel", OndoButtonStyle{false, true}, card);
        cancel->setObjectName("cancelConnect");
        // Holds the link this card was built for, so Cancel ends that attempt whatever device_
        // contains by then.
        connect(cancel, &QAbstractButton::clicked, this, [this, link] {
            if (link) {
                viewer_->disconnect(link->key());
            }
        });
        layout->addWidget(cancel, 0, Qt::AlignHCenter);
    } else {
        if (link) {
            // A link's status can be a host's own words: plain text, wrapped, centred.
            statusLine_ = new PeerLabel(card);
            statusLine_->setObjectName("linkStatus");
            statusLine_->setFont(Theme::font(12.5));
            statusLine_->setAlignment(Qt::AlignCenter);
            setSecondary(statusLine_);
            layout->addWidget(statusLine_);
        }
        if (device_.found) {
            auto* connectButton = new OndoButton("Connect", OndoButtonStyle{true, false}, card);
            connectButton->setObjectName("connect");
            connect(connectButton, &QAbstractButton::clicked, this, [this] {
                // Reads device_ at the click, because an update can replace it while this card
                // stays. The handler gets copies, so they remain valid if it causes another
                // update.
                if (device_.found && actions_.connect) {
                    const Device device = device_;
                    const Found found = *device_.found;
                    actions_.connect(device, found);
                }
            });
            layout->addWidget(connectButton, 0, Qt::AlignHCenter);
        } else {
            layout->addWidget(new TipsView(card));
        }
    }
    layout->addStretch(1);
    return card;
}

}  // namespace Pravio
