/*
 * Shows what a linked host offers: its screens, its large windows and its applications. Picking a
 * screen or window calls the show handler, and picking an application sends the host a launch
 * message. Two pages share one stack, with appsOpen_ choosing between them. Changes in the viewer
 * or link and page switches go through rebuild(), which refills the page about to show; typing in
 * a search field refills only that field's page. A refill reads the link afresh, keeps cards or
 * tiles whose signature is unchanged, and tells the link which pictures are on show.
 */
#include "app/pages/DevicePage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>
#include <set>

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
#include "viewing/PictureBudget.h"
#include "viewing/Viewer.h"

namespace Pravio {

namespace {

// Thumbnails are drawn at most about this large; icons at 44 points, with room for a denser screen.
constexpr QSize thumbnailBox(640, 400);
constexpr QSize iconBox(88, 88);

// One application: its icon (or an empty tile) over its name.
class AppTile : public RowButton {
public:
    // The name is made displayable once, here, and the same text serves the screen reader and the
    // painting.
    AppTile(QString name, QImage icon, QWidget* parent)
        : RowButton(parent), name_(PeerText::safe(name)), icon_(icon) {
        setAccessibleName(name_);
        // Icon 44, gap 5, text 16 and 6 of margin above and below make 77, the figures
        // paintContent lays out with.
        setMinimumHeight(44 + 5 + 16 + 12);
    }
    QSize sizeHint() const override { return {76, 44 + 5 + 16 + 12}; }

protected:
    void paintContent(QPainter& painter, const QRectF& rect) override {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half of 44 is 22, which centres the icon across the tile.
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
        painter.setPen(Theme::text(&Theme::inkSecondary));
        // In a rect 77 high the icon ends at 50 and the text starts at 55. Its height is 77 - 50 -
        // 11 = 16, leaving 6 below.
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

// The line under a grid that counts what it leaves out.
QLabel* moreLine(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(12));
    Theme::followReadableTextColor(*label, &Theme::inkSecondary);
    label->hide();
    return label;
}

// With nothing left out the line is hidden and its old text stays unseen; 3 reads "3 more".
void showMore(QLabel* label, std::size_t more) {
    label->setVisible(more > 0);
    if (more > 0) {
        label->setText(QString::number(more) + " more");
        label->setAccessibleName(label->text());
    }
}

QLineEdit* searchField(const char* name, const QString& accessibleName, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setAccessibleName(accessibleName);
    field->setPlaceholderText("Search");
    field->setFrame(false);
    Theme::followFilledField(*field, 7);
    return field;
}

bool contains(const std::string& text, const QString& filter) {
    return QString::fromStdString(text).contains(filter, Qt::CaseInsensitive);
}

}  // namespace

// main_ and apps_ are created as children of stack_, and the search fields, headers and grids as
// children of those two. Members are initialised in the order the class declares them, so each
// parent has to be declared before its children.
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
      catalogSearch_(searchField("catalogSearch", "Search screens and windows", main_)),
      screensHeader_(new SectionHeader("Screens", main_)),
      screens_(new CardGrid({1, 0, 12}, 12, main_)),
      screensMore_(moreLine("screensMore", main_)),
      windowsHeader_(new SectionHeader("Windows", main_)),
      windows_(new CardGrid({1, 0, 12}, 12, main_)),
      windowsMore_(moreLine("windowsMore", main_)),
      apps_(new QWidget(stack_)),
      search_(searchField("appSearch", "Search applications", apps_)),
      appGrid_(new CardGrid({1, 76, 8}, 10, apps_)),
      appsMore_(moreLine("appsMore", apps_)) {
    setObjectName("devicePage");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);

    mainLayout_ = new QVBoxLayout(main_);
    auto* mainLayout = mainLayout_;
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(12);
    catalogSearch_->hide();
    // Calls rebuildMain directly: typing never switches pages, and the picture caches are not
    // swept until the next full rebuild().
    connect(catalogSearch_, &QLineEdit::textChanged, this, [this] { rebuildMain(); });
    mainLayout->addWidget(catalogSearch_);
    screensHeader_->setObjectName("screensHeader");
    screens_->setObjectName("screens");
    windowsHeader_->setObjectName("windowsHeader");
    windows_->setObjectName("windows");
    // Everything starts hidden, and rebuildMain shows the parts that have something in them. The
    // order of this list is the order down the page.
    for (QWidget* part : std::initializer_list<QWidget*>{screensHeader_, screens_, screensMore_,
                                                         windowsHeader_, windows_, windowsMore_}) {
        part->hide();
        mainLayout->addWidget(part);
    }
    mainLayout->addStretch(1);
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
    connect(search_, &QLineEdit::textChanged, this, [this] { rebuildApps(); });
    bar->addWidget(search_, 1);
    appsLayout->addLayout(bar);
    appGrid_->setObjectName("appGrid");
    appsLayout->addWidget(appGrid_);
    appsLayout->addWidget(appsMore_);
    appsLayout->addStretch(1);
    stack_->addWidget(apps_);

    watch_->watch(viewer_);
    watch_->watch(link_);
    rebuild();
}

QString DevicePage::filter() const {
    return search_->text();
}

QString DevicePage::catalogFilter() const {
    return catalogSearch_->text();
}

// Each visit starts with an empty search. Clearing a field that held text already refills the
// tiles through textChanged, and rebuild() then finds them current. Focus comes last, when the
// applications page is the one on show.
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

// Sends the application's id and returns to the main page at once, without waiting for an answer.
// With appsOpen_ off, rebuild() does not touch the application grid, so the tile whose click is
// being handled survives.
void DevicePage::launchApp(const AppInfo& app) {
    const std::string body = encodeJSON(LaunchApp{app.id});
    link_->send(MessageType::launchApp, 0, asBytes(body));
    appsOpen_ = false;
    rebuild();
}

// Counts the cards of both grids together, including the Open App card, so both use the same
// columns. One screen and one large window make 2 and give {2, 0, 12}; if the host also has
// applications the count is 3 and gives {1, 160, 10}.
CardGrid::Columns DevicePage::gridColumns(std::size_t displays, std::size_t largeWindows, bool hasApps) {
    const std::size_t n = displays + largeWindows + (hasApps ? 1 : 0);
    if (n > 2) {
        return {1, 160, 10};
    }
    return {n == 2 ? 2 : 1, 0, 12};
}

void DevicePage::rebuild() {
    // Remembered so that pageChanged is emitted only for a real switch. A refill of the same page
    // must not emit it, since the owner scrolls back to the top on that signal.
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
        // Happens only after a main page pass, which has just asked for the pictures of its cards.
        // The applications page asks for no thumbnails, so a sweep there would not know which ones
        // the main page still needs.
        thumbnails_.sweep();
        icons_.sweep();
    }
}

// A display without a thumbnail yet gives a null image. Displays and windows share one cache, so
// the prefix keeps display 7 ("d7") apart from window 7 ("w7").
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

// Icons have a cache of their own, so the application's id serves as the key without a prefix.
QImage DevicePage::appIcon(const std::string& appID) {
    const auto found = link_->icons().find(appID);
    return found == link_->icons().end() ? QImage() : icons_.image(appID, found->second);
}

// A display of kind "device" stands for the host's own screen, so it takes the link's name and
// platform symbol. Whatever this reads, apart from the picture, must also be in the signature in
// rebuildMain, or a kept card would go on showing old values.
PreviewCard* DevicePage::makeDisplayCard(const DisplayInfo& display) {
    const bool device = display.kind == "device";
    const std::string title = device ? link_->name() : display.name;
    PreviewCard::Content content;
    content.picture = displayPicture(display);
    content.symbol = device ? std::string(platformSymbol(platformKind(link_->platform()))) : "display";
    content.title = QString::fromStdString(title);
    QString subtitle = decimal(display.width) + " × " + decimal(display.height);
    // input is optional, and only a stored false matches here; a host that does not say gets no
    // "View only" note.
    if (display.input == false) {
        subtitle += " · View only";
    }
    content.subtitle = subtitle;
    // A device screen of 1080 by 2400 is drawn tall; an ordinary monitor turned upright, 1080 by
    // 1920, is not.
    content.tall = device && display.width < display.height;
    auto* card = new PreviewCard(std::move(content));
    card->setObjectName(QString("display-%1").arg(display.id));
    // Captured by value, because the link's list may change while the card lives. The size and
    // title passed on stay right, since a change in either gives a new signature and so a new
    // card.
    connect(card, &QAbstractButton::clicked, this, [this, display, title] {
        if (onShow_) {
            onShow_(Source::ofDisplay(display.id), title, double(display.width), double(display.height));
        }
    });
    return card;
}

PreviewCard* DevicePage::makeWindowCard(const WindowInfo& window) {
    const bool phone = window.kind == "phoneMirror";
    PreviewCard::Content content;
    content.picture = windowPicture(window);
    content.icon = appIcon(window.appID);
    content.symbol = phone ? "iphone" : "macwindow";
    // An untitled window is shown under its application's name.
    content.title = QString::fromStdString(window.title.empty() ? window.appName : window.title);
    content.subtitle = phone ? QString("iPhone Mirroring") : QString::fromStdString(window.appName);
    content.tall = phone;
    auto* card = new PreviewCard(std::move(content));
    card->setObjectName(QString("window-%1").arg(window.id));
    // The show handler gets a fuller title than the card: window "Ideas" of Notes becomes "Notes:
    // Ideas", and an untitled one is just "Notes".
    const std::string title = window.title.empty() ? window.appName : window.appName + ": " + window.title;
    connect(card, &QAbstractButton::clicked, this, [this, window, title] {
        if (onShow_) {
            onShow_(Source::ofWindow(window.id), title, double(window.width), double(window.height));
        }
    });
    return card;
}

PreviewCard* DevicePage::makeOpenAppCard() {
    PreviewCard::Content content;
    content.symbol = "plus";
    content.title = "Open App";
    content.dashed = true;
    auto* card = new PreviewCard(std::move(content));
    card->setObjectName("openApp");
    connect(card, &QAbstractButton::clicked, this, [this] { openApps(); });
    return card;
}

// Searches the name the card shows, which for a device screen is the link's name and not the
// display's.
bool DevicePage::matches(const DisplayInfo& display, const QString& filter) const {
    return filter.isEmpty() || contains(display.kind == "device" ? link_->name() : display.name, filter);
}

bool DevicePage::matches(const WindowInfo& window, const QString& filter) {
    return filter.isEmpty() || contains(window.title, filter) || contains(window.appName, filter);
}

// Returns the card already shown for this key if its signature is the same, moving its entry from
// cards_ to kept; otherwise it makes a new one and leaves the old entry behind in cards_. It works
// only until rebuildMain replaces cards_ with kept, and each key should come up once in a pass.
PreviewCard* DevicePage::keptCard(const std::string& key, std::string signature,
                                  const std::function<PreviewCard*()>& make,
                                  std::map<std::string, Card>& kept) {
    auto found = cards_.find(key);
    if (found != cards_.end() && found->second.signature == signature) {
        PreviewCard* card = found->second.widget;
        kept.emplace(key, std::move(found->second));
        cards_.erase(found);
        return card;
    }
    PreviewCard* card = make();
    // Counts cards built, not cards reused.
    ++cardsMade_;
    kept.emplace(key, Card{card, std::move(signature)});
    return card;
}

// Refills the main page from the link in one pass: count, filter, keep or make the cards, then
// hand them to the grids. The counts are taken before filtering, so typing a search changes
// neither the columns nor the number in the Windows header.
void DevicePage::rebuildMain() {
    const auto& displays = link_->displays();
    std::size_t largeCount = 0;
    for (const WindowInfo& window : link_->windows()) {
        largeCount += isLarge(window.width, window.height) ? 1 : 0;
    }
    const bool hasApps = !link_->apps().empty();
    const CardGrid::Columns columns = gridColumns(displays.size(), largeCount, hasApps);
    // The search only appears for a catalog too long to show whole, and stays while it holds text.
    catalogSearch_->setVisible(displays.size() > cardLimit || largeCount > cardLimit ||
                               !catalogSearch_->text().isEmpty());
    const QString filter = catalogSearch_->text();

    // Cards that still show the same thing are kept (and with them the keyboard focus and what a
    // screen reader holds on to); only their pictures are brought up to date.
    std::map<std::string, Card> kept;
    // cacheKey identifies an image's data without comparing pixels, and two null images have equal
    // keys. A card is therefore given pictures only when one of them has changed.
    const auto refreshed = [](PreviewCard* card, QImage picture, QImage icon) {
        if (card->content().picture.cacheKey() != picture.cacheKey() ||
            card->content().icon.cacheKey() != icon.cacheKey()) {
            card->setPictures(std::move(picture), std::move(icon));
        }
        return card;
    };

    // The pictures of the cards built are the ones the link keeps first.
    std::set<PictureBudget::Key> shownPictures;
    std::vector<QWidget*> screenCards;
    std::size_t moreScreens = 0;
    for (const DisplayInfo& display : displays) {
        if (!matches(display, filter)) {
            continue;
        }
        // Checked after the filter, so the "more" line counts only matches. With a limit of 12 and
        // 15 matches, 12 cards are built and the line reads "3 more".
        if (screenCards.size() == cardLimit) {
            ++moreScreens;
            continue;
        }
        const bool device = display.kind == "device";
        // Everything the card shows except its picture. The separator keeps neighbouring fields
        // from running together, and the input part is "1", "0" or "-" for yes, no and not stated.
        std::string signature = std::to_string(display.width) + 'x' + std::to_string(display.height) +
                                '\x1f' + (display.input ? (*display.input ? "1" : "0") : "-") + '\x1f' +
                                display.kind.value_or("") + '\x1f' + (device ? link_->name() : display.name) +
                                '\x1f' + (device ? link_->platform() : std::string());
        PreviewCard* card = keptCard(
            "d" + std::to_string(display.id), std::move(signature), [&] { return makeDisplayCard(display); },
            kept);
        shownPictures.insert({PictureBudget::Kind::display, std::to_string(display.id)});
        screenCards.push_back(refreshed(card, displayPicture(display), QImage()));
    }

    std::vector<QWidget*> windowCards;
    std::size_t moreWindows = 0;
    for (const WindowInfo& window : link_->windows()) {
        // Smaller windows are dropped without being counted, so they never appear in the "more"
        // line.
        if (!isLarge(window.width, window.height) || !matches(window, filter)) {
            continue;
        }
        if (windowCards.size() == cardLimit) {
            ++moreWindows;
            continue;
        }
        std::string signature = std::to_string(window.width) + 'x' + std::to_string(window.height) + '\x1f' +
                                window.kind.value_or("") + '\x1f' + window.appID + '\x1f' + window.appName +
                                '\x1f' + window.title;
        PreviewCard* card = keptCard(
            "w" + std::to_string(window.id), std::move(signature), [&] { return makeWindowCard(window); },
            kept);
        shownPictures.insert({PictureBudget::Kind::window, std::to_string(window.id)});
        // Several windows of one application ask for the same icon; the set keeps it once.
        shownPictures.insert({PictureBudget::Kind::icon, window.appID});
        windowCards.push_back(refreshed(card, windowPicture(window), appIcon(window.appID)));
    }
    if (hasApps) {
        // Added after the limit and the filter, so it stays reachable during a search. Its
        // signature never changes, so the same card is kept for as long as the host lists
        // applications on each pass.
        windowCards.push_back(keptCard(
            "openApp", "", [&] { return makeOpenAppCard(); }, kept));
    }
    // What is left in cards_ is no longer shown; the grids let go of those cards.
    cards_ = std::move(kept);
    link_->showingPictures(std::move(shownPictures));

    const bool showScreens = !displays.empty();
    screensHeader_->setTitle(displays.size() == 1 ? "Screen" : "Screens");
    screensHeader_->setVisible(showScreens);
    screens_->setColumns(columns);
    screens_->setCards(std::move(screenCards));
    screens_->setVisible(showScreens);
    showMore(screensMore_, moreScreens);

    // Goes by the unfiltered count, so the header stays in place when a search matches no window.
    const bool showWindows = largeCount > 0 || hasApps;
    windowsHeader_->setTitle("Windows · " + QString::number(largeCount));
    windowsHeader_->setVisible(showWindows);
    windows_->setColumns(columns);
    windows_->setCards(std::move(windowCards));
    windows_->setVisible(showWindows);
    showMore(windowsMore_, moreWindows);

    // Applications do not count, so a host that has listed only those shows the waiting row along
    // with the Open App card.
    const bool waiting = displays.empty() && largeCount == 0;
    if (waiting && !waiting_) {
        waiting_ = new QWidget(main_);
        waiting_->setObjectName("waiting");
        auto* rowLayout = new QHBoxLayout(waiting_);
        rowLayout->addStretch(1);
        rowLayout->addWidget(new Spinner(16, waiting_));
        waitingLabel_ = new PeerLabel(waiting_);
        Theme::followReadableTextColor(*waitingLabel_, &Theme::inkSecondary);
        rowLayout->addWidget(waitingLabel_);
        rowLayout->addStretch(1);
        // Above the stretch that closes the page.
        mainLayout_->insertWidget(mainLayout_->count() - 1, waiting_);
    } else if (!waiting && waiting_) {
        waiting_->hide();
        waiting_->deleteLater();
        // Cleared so that the row is built anew if the host's screens and windows all disappear
        // again.
        waiting_ = nullptr;
        waitingLabel_ = nullptr;
    }
    if (waiting_) {
        // Written on every pass, so a changed link name shows while the row is up.
        waitingLabel_->setPeerText("Waiting for " + QString::fromStdString(link_->name()));
    }
}

// Collects the matching applications first and compares them with what the grid holds, so that
// tiles are recreated only when the outcome differs.
void DevicePage::rebuildApps() {
    const QString filter = search_->text();
    struct Listed {
        int index;
        // Points into the link's list and is used only within this call; whatever outlives it
        // takes a copy.
        const AppInfo* app;
        QImage icon;
    };
    std::vector<Listed> listed;
    std::size_t more = 0;
    std::set<PictureBudget::Key> shownIcons;
    // The tiles stay while the same applications with the same icons are listed, and with them the
    // keyboard focus.
    std::string signature;
    int index = 0;
    for (const AppInfo& app : link_->apps()) {
        // Counts before the filter, from 1, so the fifth application is "app-5" whatever has been
        // typed.
        ++index;
        if (!filter.isEmpty() && !contains(app.name, filter)) {
            continue;
        }
        if (listed.size() == tileLimit) {
            ++more;
            continue;
        }
        listed.push_back({index, &app, appIcon(app.id)});
        shownIcons.insert({PictureBudget::Kind::icon, app.id});
        // The icon's key is included, so an icon that arrives later changes the signature and the
        // tiles are redrawn with it. Each application starts with its own separator.
        signature +=
            '\x1e' + app.id + '\x1f' + app.name + '\x1f' + std::to_string(listed.back().icon.cacheKey());
    }
    showMore(appsMore_, more);
    // Has to come before the early return: after a switch from the main page the tiles may be
    // unchanged while the link still has the main page's pictures as the ones on show.
    link_->showingPictures(std::move(shownIcons));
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
        // Captures a copy of the application, as the link may replace its list before the click.
        connect(tile, &QAbstractButton::clicked, this, [this, app] { launchApp(app); });
        appGrid_->addCard(tile);
    }
}

}  // namespace Pravio
