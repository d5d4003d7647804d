#include "app/pages/DevicePage.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "app/pages/ChangeWatch.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/WindowInfo.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PageStack.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PeerText.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/PreviewCard.h"
#include "shared/ui/RowButton.h"
#include "shared/ui/SectionHeader.h"
#include "shared/ui/Spinner.h"
#include "shared/ui/Theme.h"
#include "shared/wire/JSONCoding.h"
#include "viewing/HostLink.h"
#include "viewing/Viewer.h"

namespace Pravio {

namespace {

// Thumbnails are drawn at most about this large; icons at 44 points, with room for a denser screen.
constexpr QSize thumbnailBox(640, 400);
constexpr QSize iconBox(88, 88);

// One application: its icon (or an empty tile) over its name.
class AppTile : public RowButton {
public:
    AppTile(QString name, QImage icon, QWidget* parent)
        : RowButton(parent), name_(PeerText::safe(name)), icon_(icon) {
        setAccessibleName(name_);
        setMinimumHeight(44 + 5 + 16 + 12);
    }
    QSize sizeHint() const override { return {76, 44 + 5 + 16 + 12}; }

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF icon(rect.center().x() - 22, rect.top() + 6, 44, 44);
        if (!icon_.isNull()) {
            painter.drawImage(icon, icon_);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::fill());
            painter.drawRoundedRect(icon, 10, 10);
        }
        const QFont font = Theme::font(11);
        painter.setFont(font);
        painter.setPen(Theme::inkSecondary());
        const QRectF text(rect.left() + 2, icon.bottom() + 5, rect.width() - 4,
                          rect.bottom() - icon.bottom() - 11);
        painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetricsF(font).elidedText(name_, Qt::ElideRight, text.width()));
    }

private:
    QString name_;
    QImage icon_;
};

QString decimal(std::int64_t value) {
    return QString::number(value);
}

}  // namespace

DevicePage::DevicePage(std::shared_ptr<HostLink> link, std::shared_ptr<Viewer> viewer, ShowHandler onShow,
                       QWidget* parent)
    : QWidget(parent),
      link_(std::move(link)),
      viewer_(std::move(viewer)),
      onShow_(std::move(onShow)),
      watch_(new ChangeWatch(this, [this] { rebuild(); })),
      thumbnails_(thumbnailBox),
      icons_(iconBox),
      stack_(new PageStack(this)),
      main_(new QWidget(stack_)),
      mainLayout_(new QVBoxLayout(main_)),
      apps_(new QWidget(stack_)),
      search_(new QLineEdit(apps_)),
      appGrid_(new CardGrid({1, 76, 8}, 10, apps_)) {
    setObjectName("devicePage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    mainLayout_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(main_);

    auto* appsLayout = new QVBoxLayout(apps_);
    appsLayout->setContentsMargins(0, 0, 0, 0);
    appsLayout->setSpacing(12);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    auto* back = new OndoButton("Back", OndoButtonStyle{false, true}, apps_);
    back->setSymbol("chevron.left");
    back->setObjectName("appsBack");
    back->setAccessibleName("Back");
    connect(back, &QAbstractButton::clicked, this, [this] { closeApps(); });
    bar->addWidget(back);
    search_->setObjectName("appSearch");
    search_->setAccessibleName("Search applications");
    search_->setPlaceholderText("Search");
    search_->setFrame(false);
    const QColor fill = Theme::fill();
    search_->setStyleSheet(
        QString("QLineEdit { background: rgba(%1, %2, %3, %4); border-radius: 8px; padding: 7px; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alphaF()));
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildApps(); });
    bar->addWidget(search_, 1);
    appsLayout->addLayout(bar);
    appGrid_->setObjectName("appGrid");
    appsLayout->addWidget(appGrid_);
    appsLayout->addStretch(1);
    stack_->addWidget(apps_);

    watch_->watch(viewer_);
    watch_->watch(link_);
    rebuild();
}

QString DevicePage::filter() const {
    return search_->text();
}

void DevicePage::openApps() {
    search_->clear();
    appsOpen_ = true;
    rebuild();
    search_->setFocus();
}

void DevicePage::closeApps() {
    appsOpen_ = false;
    rebuild();
}

void DevicePage::launchApp(const AppInfo& app) {
    const std::string body = encodeJSON(LaunchApp{app.id});
    link_->send(MessageType::launchApp, 0, asBytes(body));
    appsOpen_ = false;
    rebuild();
}

CardGrid::Columns DevicePage::gridColumns(std::size_t displays, std::size_t largeWindows, bool hasApps) {
    const std::size_t n = displays + largeWindows + (hasApps ? 1 : 0);
    if (n > 2) {
        return {1, 160, 10};
    }
    return {n == 2 ? 2 : 1, 0, 12};
}

void DevicePage::rebuild() {
    QWidget* const before = stack_->currentWidget();
    if (appsOpen_) {
        rebuildApps();
        stack_->setCurrentWidget(apps_);
    } else {
        rebuildMain();
        stack_->setCurrentWidget(main_);
    }
    if (stack_->currentWidget() != before) {
        emit pageChanged(appsOpen_);
    }
    // The page not shown asked for nothing this time; only the shown one says what is still wanted.
    if (!appsOpen_) {
        thumbnails_.sweep();
        icons_.sweep();
    }
}

QImage DevicePage::displayPicture(const DisplayInfo& display) {
    const auto found = link_->displayThumbnails().find(display.id);
    return found == link_->displayThumbnails().end()
               ? QImage()
               : thumbnails_.image("d" + std::to_string(display.id), found->second);
}

QImage DevicePage::windowPicture(const WindowInfo& window) {
    const auto found = link_->thumbnails().find(window.id);
    return found == link_->thumbnails().end()
               ? QImage()
               : thumbnails_.image("w" + std::to_string(window.id), found->second);
}

QImage DevicePage::appIcon(const std::string& appID) {
    const auto found = link_->icons().find(appID);
    return found == link_->icons().end() ? QImage() : icons_.image(appID, found->second);
}

std::string DevicePage::mainSignature(const std::vector<WindowInfo>& large) const {
    // Separated by control characters, which the texts can hold but never in this arrangement to
    // any effect beyond a rebuild.
    std::string out =
        link_->name() + '\x1f' + link_->platform() + '\x1f' + (link_->apps().empty() ? "0" : "1");
    for (const DisplayInfo& display : link_->displays()) {
        out += '\x1e' + std::to_string(display.id) + '\x1f' + display.name + '\x1f' +
               std::to_string(display.width) + 'x' + std::to_string(display.height) + '\x1f' +
               display.kind.value_or("") + '\x1f' + (display.input ? (*display.input ? "1" : "0") : "-");
    }
    for (const WindowInfo& window : large) {
        out += '\x1d' + std::to_string(window.id) + '\x1f' + window.title + '\x1f' + window.appName + '\x1f' +
               window.appID + '\x1f' + window.kind.value_or("") + '\x1f' + std::to_string(window.width) +
               'x' + std::to_string(window.height);
    }
    return out;
}

void DevicePage::refreshPictures(const std::vector<WindowInfo>& large) {
    for (const DisplayInfo& display : link_->displays()) {
        if (auto* card = mainContent_->findChild<PreviewCard*>(QString("display-%1").arg(display.id))) {
            card->setPictures(displayPicture(display), QImage());
        }
    }
    for (const WindowInfo& window : large) {
        if (auto* card = mainContent_->findChild<PreviewCard*>(QString("window-%1").arg(window.id))) {
            card->setPictures(windowPicture(window), appIcon(window.appID));
        }
    }
}

QWidget* DevicePage::makeDisplayCard(const DisplayInfo& display) {
    const bool device = display.kind == "device";
    const std::string title = device ? link_->name() : display.name;
    PreviewCard::Content content;
    if (const auto found = link_->displayThumbnails().find(display.id);
        found != link_->displayThumbnails().end()) {
        content.picture = thumbnails_.image("d" + std::to_string(display.id), found->second);
    }
    content.symbol = device ? std::string(platformSymbol(platformKind(link_->platform()))) : "display";
    content.title = QString::fromStdString(title);
    QString subtitle = decimal(display.width) + " × " + decimal(display.height);
    if (display.input == false) {
        subtitle += " · View only";
    }
    content.subtitle = subtitle;
    content.tall = device && display.width < display.height;
    auto* card = new PreviewCard(std::move(content));
    card->setObjectName(QString("display-%1").arg(display.id));
    connect(card, &QAbstractButton::clicked, this, [this, display, title] {
        if (onShow_) {
            onShow_(Source::ofDisplay(display.id), title, double(display.width), double(display.height));
        }
    });
    return card;
}

QWidget* DevicePage::makeWindowCard(const WindowInfo& window) {
    const bool phone = window.kind == "phoneMirror";
    PreviewCard::Content content;
    content.picture = windowPicture(window);
    content.icon = appIcon(window.appID);
    content.symbol = phone ? "iphone" : "macwindow";
    content.title = QString::fromStdString(window.title.empty() ? window.appName : window.title);
    content.subtitle = phone ? QString("iPhone Mirroring") : QString::fromStdString(window.appName);
    content.tall = phone;
    auto* card = new PreviewCard(std::move(content));
    card->setObjectName(QString("window-%1").arg(window.id));
    const std::string title = window.title.empty() ? window.appName : window.appName + ": " + window.title;
    connect(card, &QAbstractButton::clicked, this, [this, window, title] {
        if (onShow_) {
            onShow_(Source::ofWindow(window.id), title, double(window.width), double(window.height));
        }
    });
    return card;
}

void DevicePage::rebuildMain() {
    std::vector<WindowInfo> large;
    for (const WindowInfo& window : link_->windows()) {
        if (isLarge(window.width, window.height)) {
            large.push_back(window);
        }
    }
    // Only new pictures: the cards stay, and with them the keyboard focus and what a screen reader
    // holds on to.
    std::string signature = mainSignature(large);
    if (mainContent_ && signature == shownSignature_) {
        refreshPictures(large);
        return;
    }
    shownSignature_ = std::move(signature);
    ++mainBuilds_;
    if (mainContent_) {
        mainContent_->hide();
        mainContent_->deleteLater();
    }
    mainContent_ = new QWidget(main_);
    auto* layout = new QVBoxLayout(mainContent_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    const auto& displays = link_->displays();
    const bool hasApps = !link_->apps().empty();
    const CardGrid::Columns columns = gridColumns(displays.size(), large.size(), hasApps);

    if (!displays.empty()) {
        auto* header = new SectionHeader(displays.size() == 1 ? "Screen" : "Screens", mainContent_);
        header->setObjectName("screensHeader");
        layout->addWidget(header);
        auto* grid = new CardGrid(columns, 12, mainContent_);
        grid->setObjectName("screens");
        for (const DisplayInfo& display : displays) {
            grid->addCard(makeDisplayCard(display));
        }
        layout->addWidget(grid);
    }
    if (!large.empty() || hasApps) {
        auto* header = new SectionHeader("Windows · " + QString::number(large.size()), mainContent_);
        header->setObjectName("windowsHeader");
        layout->addWidget(header);
        auto* grid = new CardGrid(columns, 12, mainContent_);
        grid->setObjectName("windows");
        for (const WindowInfo& window : large) {
            grid->addCard(makeWindowCard(window));
        }
        if (hasApps) {
            PreviewCard::Content content;
            content.symbol = "plus";
            content.title = "Open App";
            content.dashed = true;
            auto* card = new PreviewCard(std::move(content));
            card->setObjectName("openApp");
            connect(card, &QAbstractButton::clicked, this, [this] { openApps(); });
            grid->addCard(card);
        }
        layout->addWidget(grid);
    }
    if (displays.empty() && large.empty()) {
        auto* row = new QWidget(mainContent_);
        row->setObjectName("waiting");
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->addStretch(1);
        rowLayout->addWidget(new Spinner(16, row));
        auto* label = new PeerLabel("Waiting for " + QString::fromStdString(link_->name()), row);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::inkSecondary());
        label->setPalette(palette);
        rowLayout->addWidget(label);
        rowLayout->addStretch(1);
        layout->addWidget(row);
    }
    layout->addStretch(1);
    mainLayout_->addWidget(mainContent_);
    // Shown now, not a turn later, so the page is measured with its cards.
    mainContent_->show();
}

void DevicePage::rebuildApps() {
    const QString filter = search_->text();
    struct Listed {
        int index;
        const AppInfo* app;
        QImage icon;
    };
    std::vector<Listed> listed;
    // The tiles stay while the same applications with the same icons are listed, and with them the
    // keyboard focus.
    std::string signature;
    int index = 0;
    for (const AppInfo& app : link_->apps()) {
        ++index;
        const QString name = QString::fromStdString(app.name);
        if (!filter.isEmpty() && !name.contains(filter, Qt::CaseInsensitive)) {
            continue;
        }
        listed.push_back({index, &app, appIcon(app.id)});
        signature +=
            '\x1e' + app.id + '\x1f' + app.name + '\x1f' + std::to_string(listed.back().icon.cacheKey());
    }
    if (signature == appsSignature_ && !appGrid_->cards().empty()) {
        return;
    }
    appsSignature_ = std::move(signature);
    appGrid_->clear();
    for (const Listed& entry : listed) {
        const AppInfo& app = *entry.app;
        const QString name = QString::fromStdString(app.name);
        auto* tile = new AppTile(name, entry.icon, appGrid_);
        tile->setObjectName(QString("app-%1").arg(entry.index));
        connect(tile, &QAbstractButton::clicked, this, [this, app] { launchApp(app); });
        appGrid_->addCard(tile);
    }
}

}  // namespace Pravio
