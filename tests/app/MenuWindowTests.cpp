/*
 * Drives the tray window and its pieces with simulated clicks, and judges them by widget state and
 * rendered pixels. Tests of pieces make widgets alone; tests of the whole make a WindowRig, which
 * joins host controller, viewer, AppChanges and MenuWindow over scratch folders. A change in host
 * or viewer reaches the window through AppChanges on a later turn of the event loop, so tests wait
 * with runUntil before looking. The appearance override, the frozen animation and the sheet's
 * once-per-run mark are shared by the process and set back by tests or their SetUp.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/AppChanges.h"
#include "app/MenuFooter.h"
#include "app/MenuPlacement.h"
#include "app/MenuWindow.h"
#include "app/PermissionRows.h"
#include "app/PermissionSheet.h"
#include "app/SettingsPanel.h"
#include "app/Updates.h"
#include "app/pages/BigMirrorToggle.h"
#include "app/pages/DeviceArrow.h"
#include "app/pages/DirectionHero.h"
#include "app/pages/GetAppCard.h"
#include "app/pages/MirrorOptions.h"
#include "app/pages/MirrorPage.h"
#include "app/pages/ModeTabs.h"
#include "app/pages/OthersPage.h"
#include "app/pages/SearchCard.h"
#include "app/pages/SearchSheet.h"
#include "app/pages/WatcherRow.h"
#include "host/synthetic/SyntheticHost.h"
#include "host/synthetic/SyntheticHostPlatform.h"
#include "shared/base/Defaults.h"
#include "shared/ui/FitScrollArea.h"
#include "shared/ui/OndoButton.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PreviewCard.h"
#include "shared/ui/QtMainQueue.h"
#include "shared/ui/StatusChip.h"
#include "shared/ui/SwitchButton.h"
#include "shared/ui/Theme.h"
#include "support/ScratchDirectory.h"
#include "support/app/TestApplication.h"
#include "support/ui/Contrast.h"
#include "viewing/Found.h"
#include "viewing/Viewer.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Kind = StatusChip::Kind;

class MenuPieces : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::ensureApplication();
        // The frozen switch is static, so a test that stopped halfway would leave it on for the
        // next one.
        DeviceArrow::setAnimationFrozen(false);
    }
};

TEST_F(MenuPieces, DeviceArrowSizesFollowTheBadgeSide) {
    // With a size given, the column fits the side plus 34 points, or 1.42 times the side where
    // that is more: 76 gives 110, while 90 gives 127.8 rather than 124. The label then fits 0.9 *
    // 0.19 of the side, so 62 gives 0.9 * 11.78. Without a size there are two fixed sets, normal
    // and compact.
    const struct {
        std::optional<double> size;
        bool compact;
        double side, column, label;
    } cases[] = {
        {std::nullopt, false, 60, 112, 11.5}, {std::nullopt, true, 44, 96, 11.5},
        {62.0, false, 62, 96, 0.9 * 11.78},   {76.0, false, 76, 110, 0.9 * 14.44},
        {72.0, false, 72, 106, 0.9 * 13.68},  {90.0, false, 90, 127.8, 0.9 * 17.1},
    };
    for (const auto& c : cases) {
        DeviceArrow::Content content{"laptopcomputer", "A", "iphone", "B", false, c.compact, c.size};
        EXPECT_DOUBLE_EQ(DeviceArrow::badgeSide(content), c.side);
        // Column and label are products of fractions, so they are compared within 1e-9 and not bit
        // for bit.
        EXPECT_NEAR(DeviceArrow::columnWidth(content), c.column, 1e-9);
        EXPECT_NEAR(DeviceArrow::labelPoints(content), c.label, 1e-9);
    }
    DeviceArrow arrow({"laptopcomputer", "This computer", "iphone", "2 watching", false, true, std::nullopt});
    EXPECT_EQ(arrow.accessibleName(), "This computer to 2 watching");
}

TEST_F(MenuPieces, TheRunnerRunsOnlyWhileTheArrowIsShownAndLiveAndNeverWhenFrozen) {
    // Made live but not shown: being live alone must not start the animation, which would keep a
    // hidden widget busy.
    DeviceArrow arrow({"laptopcomputer", "A", "iphone", "B", true, false, std::nullopt});
    arrow.resize(400, 100);
    EXPECT_FALSE(arrow.animating()) << "not on screen yet";
    arrow.show();
    EXPECT_TRUE(arrow.animating());
    const double first = arrow.phase();
    // The phase is read again until it differs, which shows that the animation really advances and
    // isn't just marked as running.
    ASSERT_TRUE(Testing::runUntil([&] { return arrow.phase() != first; }));
    arrow.hide();
    EXPECT_FALSE(arrow.animating());
    arrow.show();
    auto quiet = arrow.content();
    // The arrow is on screen here, so the stop comes from the content alone.
    quiet.live = false;
    arrow.setContent(quiet);
    EXPECT_FALSE(arrow.animating());
    DeviceArrow::setAnimationFrozen(true);
    // Live and shown, the arrow would animate; frozen wins over both and holds the phase at 0.5,
    // so that pictures taken of it are the same each time.
    quiet.live = true;
    arrow.setContent(quiet);
    EXPECT_FALSE(arrow.animating());
    EXPECT_EQ(arrow.phase(), 0.5);
    DeviceArrow::setAnimationFrozen(false);
}

TEST_F(MenuPieces, ChipsAndTabs) {
    EXPECT_EQ(StatusChip::text(Kind::live), "LIVE");
    EXPECT_EQ(StatusChip::colors(Kind::live).border.alpha(), 0);
    // Paired and unpaired chips share their fill and are told apart by their text.
    EXPECT_EQ(StatusChip::colors(Kind::paired).fill, StatusChip::colors(Kind::unpaired).fill);
    EXPECT_NE(StatusChip::text(Kind::paired), StatusChip::text(Kind::unpaired));

    ModeTabs tabs(true);
    tabs.setItems({{"mirror", "Mirror", "rectangle.on.rectangle", true, "modeTab.mirror"},
                   {"others", "Others", "rectangle.on.rectangle", false, "modeTab.others"}});
    tabs.setSelection("mirror");
    std::vector<std::string> chosen;
    QObject::connect(&tabs, &ModeTabs::selected, [&](const std::string& id) { chosen.push_back(id); });
    tabs.resize(560, 120);
    tabs.show();
    // This tab is already the selected one and the click is still reported, so a receiver must
    // cope with being told of the tab it shows.
    QTest::mouseClick(tabs.tab("mirror"), Qt::LeftButton);
    QTest::mouseClick(tabs.tab("others"), Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<std::string>{"mirror", "others"})) << "the chosen tab is told again";
    // The tabs moved the selection themselves on the click; the test's receiver only records the
    // names.
    EXPECT_EQ(tabs.tab("others")->accessibleDescription(), "Selected");
    EXPECT_EQ(tabs.tab("mirror")->accessibleDescription(), "");
    EXPECT_GE(tabs.tab("mirror")->height(), 100);
    // An id that no tab has clears the selection instead of keeping the last one.
    tabs.setSelection("elsewhere");
    EXPECT_EQ(tabs.tab("mirror")->accessibleDescription(), "");
    EXPECT_EQ(tabs.tab("others")->accessibleDescription(), "");
}

HostController::Watcher watcher(std::string name, bool client, bool paired, bool watching,
                                std::string fingerprint) {
    // Builds one row's data for the mirror page. The flags are independent: a device may be
    // connected without being paired, paired without being connected, or both.
    HostController::Watcher w;
    w.id = fingerprint;
    w.name = std::move(name);
    w.platform = "macos";
    if (client) {
        w.client = HostController::SessionID{};
        // The session id is filled with the length of the fingerprint, so "a" gives bytes of 1 and
        // "ccc" bytes of 3. Watchers that must have different sessions need fingerprints of
        // different lengths.
        w.client->fill(static_cast<std::uint8_t>(fingerprint.size()));
    }
    if (paired) {
        // The name is taken from w, because the parameter was moved from above.
        w.paired = PairedDevice{fingerprint, w.name, "macos", {}, {}};
    }
    w.watching = watching;
    return w;
}

TEST_F(MenuPieces, MirrorPageRowsHaveOnlyTheButtonsThatApply) {
    MirrorPage page;
    std::vector<std::string> forgotten;
    int disconnected = 0;
    QObject::connect(&page, &MirrorPage::forgetClicked,
                     [&](const std::string& fingerprint) { forgotten.push_back(fingerprint); });
    QObject::connect(&page, &MirrorPage::disconnectClicked,
                     [&](const HostController::SessionID&) { ++disconnected; });
    // The three rows cover connected only, paired only, and both while watching. Disconnect goes
    // with a connection and Forget with a pairing, so the last row has both buttons.
    MirrorPage::Model model;
    model.mirroring = true;
    model.watchingCount = 1;
    model.watchers = {watcher("Pairing", true, false, false, "a"), watcher("Away", false, true, false, "bb"),
                      watcher("Watching", true, true, true, "ccc")};
    page.setModel(model);
    page.resize(568, 800);
    page.show();
    ASSERT_EQ(page.rows().size(), 3u);
    const struct {
        Kind chip;
        bool disconnect, forget;
    } expected[] = {{Kind::connected, true, false}, {Kind::paired, false, true}, {Kind::live, true, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(page.rows()[i]->chip()->kind(), expected[i].chip);
        EXPECT_EQ(page.rows()[i]->disconnectButton() != nullptr, expected[i].disconnect);
        EXPECT_EQ(page.rows()[i]->forgetButton() != nullptr, expected[i].forget);
    }
    // Row 1 is the device "bb" and row 0 the unpaired one that is connected. The page passes on
    // the fingerprint or session of the row that was clicked and changes nothing itself.
    QTest::mouseClick(page.rows()[1]->forgetButton(), Qt::LeftButton);
    QTest::mouseClick(page.rows()[0]->disconnectButton(), Qt::LeftButton);
    EXPECT_EQ(forgotten, std::vector<std::string>{"bb"});
    EXPECT_EQ(disconnected, 1);
    EXPECT_EQ(page.hero()->arrow()->accessibleName(), "This computer to 1 watching");
    EXPECT_FALSE(page.hero()->arrow()->content().live);

    // The portal not listening yet: the ways to watch without an address, the program's card first.
    EXPECT_TRUE(page.options()->isVisible());
    EXPECT_EQ(page.options()->addressLabel(), nullptr);
    model.browserAddress = "https://192.0.2.7:47921";
    // Removes the watching device, the last in the list. With nobody watching, the arrow names the
    // kinds of device that could watch instead of a count.
    model.watchers.pop_back();
    model.watchingCount = 0;
    page.setModel(model);
    // The page builds or drops the address label with the model, so the label is asked for again
    // after setModel and no earlier pointer is kept.
    ASSERT_NE(page.options()->addressLabel(), nullptr);
    EXPECT_EQ(page.options()->addressLabel()->accessibleName(), "https://192.0.2.7:47921");
    EXPECT_EQ(page.hero()->arrow()->accessibleName(), "This computer to iPhone, iPad, Mac, Browser");

    model.mirroring = false;
    page.setModel(model);
    // With mirroring off there is nothing to connect to, so the ways to watch are hidden even
    // though the model still has an address.
    EXPECT_FALSE(page.options()->isVisible());
    EXPECT_EQ(page.toggle()->symbol(), "rectangle.on.rectangle");
}

TEST_F(MenuPieces, TheDeviceListIsAsTallAsItsRowsUpToItsCap) {
    MirrorPage::Model model;
    model.mirroring = true;
    // The cap fits the screen's height less 590 while mirroring and less 450 otherwise, never
    // under 150. For 1440 that is 850 and 990; for 300 the difference is negative and the floor
    // applies.
    model.screenHeight = 300;  // a small screen: the cap never drops below 150
    EXPECT_EQ(MirrorPage::listHeightCap(model), 150);
    model.screenHeight = 1440;
    EXPECT_EQ(MirrorPage::listHeightCap(model), 850);
    model.mirroring = false;
    EXPECT_EQ(MirrorPage::listHeightCap(model), 990);

    MirrorPage page;
    model.screenHeight = 300;
    model.watchers = {watcher("One", false, true, false, "a")};
    page.setModel(model);
    // One row is lower than the cap, so the list takes the row's height and leaves no empty space
    // below it.
    const int one = page.list()->height();
    EXPECT_LT(one, 150);
    for (int i = 0; i < 10; ++i) {
        model.watchers.push_back(
            watcher("More " + std::to_string(i), false, true, false, std::string(i + 2, 'x')));
    }
    page.setModel(model);
    // Eleven rows would be taller than the cap; the list stops at 150 and the rest has to scroll.
    EXPECT_EQ(page.list()->height(), 150);
}

TEST_F(MenuPieces, CopyingALinkShowsItWasCopiedBesideTheControl) {
    MirrorOptions options;
    options.setBrowserAddress(std::string("192.0.2.7"));
    options.resize(568, 220);
    options.show();
    QAbstractButton* share = nullptr;
    // The button is found by its accessible name, the same text a screen reader gets.
    for (auto* button : options.findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == "Share Link") {
            share = button;
        }
    }
    ASSERT_TRUE(share);
    auto* note = share->parentWidget()->findChild<QLabel*>("copiedNote");
    ASSERT_TRUE(note) << "nothing to show the copy with";
    EXPECT_FALSE(note->isVisible());
    QTest::mouseClick(share, Qt::LeftButton);
    // The full link is the button's accessible description, and exactly that text must be on the
    // clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), share->accessibleDescription());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->accessibleName(), "Copied");
    // Beside the button it speaks for.
    EXPECT_LE(std::abs(note->geometry().center().y() - share->geometry().center().y()), 4);
    // The note ends at most 24 points before the button's left edge, and above their middles
    // differ by at most 4, so it reads as belonging to this button.
    EXPECT_LE(share->geometry().left() - note->geometry().right(), 24);
    ASSERT_TRUE(Testing::runUntil([&] { return !note->isVisible(); }, 10s)) << "the note stays";

    GetAppCard card([] {});
    card.resize(460, 90);
    card.show();
    auto* copied = card.findChild<QLabel*>("copiedNote");
    ASSERT_TRUE(copied) << "nothing to show the copy with";
    QLabel* hint = nullptr;
    for (auto* label : card.findChildren<QLabel*>()) {
        // The hint is found by its text, so that the check below is about this label and not
        // another one in the card.
        if (label->text() == GetAppCard::subtitle()) {
            hint = label;
        }
    }
    ASSERT_TRUE(hint);
    // The click goes to the card itself, not to a button in it: the whole card copies.
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_TRUE(copied->isVisible());
    EXPECT_FALSE(hint->isVisible()) << "the note takes the hint's place";
}

// Texts a widget paints itself read at 4.5:1 on the ground they lie on, in both appearances: a
// preview card's subtitle, the direction diagram's labels on the hero's card, the search card's
// line and the footer's update badge.
TEST_F(MenuPieces, ReadablePaintedTextsOnTheirGroundsInBothAppearances) {
    // Draws the widget without its window background over the given ground. Translucent inks blend
    // with that colour as they would in the window, and the contrast is measured on the result.
    // The ground must be opaque, or the measured colours mean nothing.
    const auto paintedOn = [](QWidget& widget, const QColor& ground) {
        QImage image(widget.size(), QImage::Format_ARGB32);
        image.fill(ground);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        Theme::setAppearanceOverride(appearance);
        const QColor window = Theme::background();
        // The hero's card has a translucent fill, so the colour behind the labels is that fill
        // laid over the window's background.
        const QColor card = Theme::over(Theme::fill(), window);

        // Without a title, the caption holds only the subtitle.
        PreviewCard preview(
            {QImage(), "display", QString(), QString("1920 \u00d7 1080"), QImage(), false, false});
        preview.resize(220, preview.heightForWidth(220));
        // The preview's well starts 10 points down and is 220 - 20 = 200 wide, so it ends at 10 +
        // 200 / wellRatio. The measured area starts 8 points below that, where only the caption is
        // drawn.
        const int wellBottom = 10 + static_cast<int>((220 - 20) / PreviewCard::wellRatio);
        EXPECT_GE(
            Testing::strongestContrast(paintedOn(preview, window), QRect(14, wellBottom + 8, 220 - 28,
                                                                         preview.height() - wellBottom - 18)),
            4.5)
            << "the subtitle";

        DeviceArrow::Content content;
        content.fromSymbol = "pc";
        content.fromLabel = "iPhone, iPad, Mac, Kelvo";
        content.toSymbol = "laptopcomputer";
        content.toLabel = "This computer";
        DeviceArrow arrow(content);
        arrow.resize(arrow.sizeHint());
        // Measuring starts 6 points below the badges, because their symbols could have a strong
        // contrast and hide a label that is too faint.
        const int labelsTop = static_cast<int>(DeviceArrow::badgeSide(content)) + 6;
        EXPECT_GE(Testing::strongestContrast(paintedOn(arrow, card),
                                             QRect(0, labelsTop, arrow.width(), arrow.height() - labelsTop)),
                  4.5)
            << "the labels";

        SearchCard search(64);
        search.resize(400, 64);
        // Eight points are cut off on each side, so the card's border doesn't count as text.
        EXPECT_GE(Testing::strongestContrast(paintedOn(search, window), search.rect().adjusted(8, 8, -8, -8)),
                  4.5)
            << "the search card";

        MenuFooter footer;
        footer.resize(568, footer.sizeHint().height());
        footer.refresh(true, false);
        QWidget* badge = footer.badge();
        // The footer was never shown, so no layout has given the badge its size; without this it
        // could be drawn too small to measure.
        badge->resize(badge->sizeHint());
        EXPECT_GE(Testing::strongestContrast(
                      paintedOn(*badge, window),
                      badge->rect().adjusted(badge->height() / 2, 2, -badge->height() / 2, -2)),
                  4.5)
            << "the update badge";
    }
    Theme::setAppearanceOverride(std::nullopt);
}

TEST_F(MenuPieces, HostileNamesShowAsPlainOneLineText) {
    // One name with everything a remote device might send to upset the row: markup, a line break,
    // a character that turns the text direction, a tab, and 400 letters of extra length.
    const std::string hostile =
        "<b>Bold</b>\n<img src=file:///etc/passwd>\u202eevil\ttab" + std::string(400, 'x');
    WatcherRow row({hostile, "windows", true, false, false, {}}, [] {}, {});
    auto* name = row.nameLabel();
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_FALSE(name->fullText().contains('\n'));
    EXPECT_FALSE(name->fullText().contains(QChar(0x202e)));
    // The markup stays in the text as typed and the line break has become a space; the plain text
    // format above keeps Qt from reading it as HTML.
    EXPECT_TRUE(name->fullText().startsWith("<b>Bold</b> <img"));
    EXPECT_LE(name->fullText().size(), 256);
    EXPECT_EQ(row.symbol(), "pc");
    WatcherRow watching(
        {"Viewer",
         "macos",
         true,
         true,
         true,
         {"Terminal: rm -rf /\n<script>x</script>", "Display \u202e1\x07"}},
        [] {}, [] {});
    EXPECT_EQ(watching.chip()->kind(), Kind::live);
    // Each title is cleaned before the titles are joined with a comma. A line break turns into a
    // space, while the direction character and the bell character \x07 each turn into U+FFFD, so
    // it stays visible that something was there.
    EXPECT_EQ(watching.watchedText(), "Terminal: rm -rf / <script>x</script>, Display \ufffd1\ufffd");
    EXPECT_EQ(watching.accessibleDescription(), "Watching " + watching.watchedText());
    // Qt guesses whether a tooltip is HTML. The check fails only if it would guess so and the raw
    // tag is still in it; escaped or plainly shown text passes.
    EXPECT_FALSE(Qt::mightBeRichText(watching.chip()->toolTip()) &&
                 watching.chip()->toolTip().contains("<script>"))
        << "the tooltip shows markup as text";
    WatcherRow unknown({"x", "", false, false, true, {}}, {}, {});
    // A platform that isn't known gets the general screen symbol instead of an empty place.
    EXPECT_EQ(unknown.symbol(), "rectangle.on.rectangle");
    EXPECT_EQ(unknown.forgetButton(), nullptr) << "no action, no button";
}

// A global queue whose tasks wait until the test runs them, on a thread of their own.
class HeldQueue final : public Executor {
public:
    void post(Task task) override {
        const std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    // The delay is ignored and the handle is empty, so a delayed task waits like any other and
    // can't be cancelled.
    CancelHandle postAfter(Clock::duration, Task task) override {
        post(std::move(task));
        return {};
    }
    Clock::time_point now() const override { return Clock::now(); }
    // True only inside a task that runElsewhere is running. At other times the stored id is the
    // empty one, which no running thread has.
    bool isCurrent() const override { return std::this_thread::get_id() == runner_.load(); }

    std::size_t pending() const {
        const std::lock_guard guard(lock_);
        return tasks_.size();
    }
    // Runs what waits, off the calling thread.
    void runElsewhere() {
        // The waiting tasks are taken out under the lock and run without it, so a task may post
        // again without blocking itself. What it posts waits for the next call.
        std::vector<Task> tasks;
        {
            const std::lock_guard guard(lock_);
            tasks.swap(tasks_);
        }
        // The thread is joined before the call returns: the tasks it borrows by reference stay
        // alive, and each one has finished. Answers they post to the main queue still need a turn
        // of the event loop to arrive.
        std::thread([&] {
            runner_ = std::this_thread::get_id();
            for (auto& task : tasks) {
                task();
            }
            // Cleared before the thread ends, since the system may give a later thread the same
            // id.
            runner_ = std::thread::id();
        }).join();
    }

private:
    mutable std::mutex lock_;
    std::vector<Task> tasks_;
    std::atomic<std::thread::id> runner_{};
};

// A host controller on the synthetic desktop (or, with `real`, on no desktop at all, whose
// permissions the test sets), the viewer, and the window made from them. `global` is the main
// queue unless given.
struct WindowRig {
    // The two folders are declared first and so destroyed last, after the settings, the host and
    // the window that use files in them.
    Testing::ScratchDirectory config;
    Testing::ScratchDirectory data;
    std::shared_ptr<QtMainQueue> main = std::make_shared<QtMainQueue>();
    std::shared_ptr<Defaults> defaults;
    // Guarded where the global queue is a thread of its own.
    std::mutex permissionsLock;
    HostController::Permissions permissions{true, true, true};
    // Counts the permission reads made on the GUI thread. It is raised under the same lock as the
    // permissions, because the read may run on another thread.
    int readsOnMain = 0;
    AppServices services;
    std::unique_ptr<AppChanges> changes;
    std::unique_ptr<MenuWindow> window;
    int quits = 0;

    // `stored` writes what an earlier run left in the settings before the window reads them.
    explicit WindowRig(bool synthetic = true, std::optional<std::string> storedTab = std::nullopt,
                       const std::function<void(Defaults&)>& stored = {},
                       std::shared_ptr<Executor> global = nullptr) {
        // The variables have to be set before the settings, the host and the window are made, so
        // that none of them finds the folders of the person running the tests.
        config.useAs("XDG_CONFIG_HOME");
        data.useAs("XDG_DATA_HOME");
        defaults = std::make_shared<Defaults>(config.path() / "pravio/defaults.json");
        if (storedTab) {
            // Written before the window exists, because it takes its first tab from the settings.
            defaults->setString("menu.tab", *storedTab);
        }
        if (stored) {
            stored(*defaults);
        }
        HostController::Setup setup;
        setup.main = main;
        // Without a queue of its own, global work shares the main queue and runs as the event loop
        // turns, so a test needs no second thread.
        setup.global = global ? global : main;
        setup.defaults = defaults;
        setup.mode = synthetic ? HostMode::synthetic : HostMode::normal;
        if (synthetic) {
            // Only the synthetic setup gets a platform; in normal mode it is left as it was made,
            // and the permissions come from the function below.
            setup.platform = SyntheticHostPlatform::make(main, SyntheticHost::make(std::nullopt));
        }
        setup.worker = main;
        setup.portSetting = "0";
        setup.web = false;
        setup.computerName = [] { return std::optional<std::string>("Studio"); };
        // Holds a pointer to the rig, so the rig must not be moved or copied while the host
        // exists. It may be called on the main thread or on the global queue's, hence the lock.
        setup.permissions = [this] {
            const std::lock_guard guard(permissionsLock);
            readsOnMain += QThread::currentThread() == qApp->thread() ? 1 : 0;
            return permissions;
        };
        setup.terminate = [] {};
        services.defaults = defaults;
        services.main = main;
        services.host = HostController::make(std::move(setup));
        services.viewer = Viewer::make(*defaults, *main);
        changes = std::make_unique<AppChanges>(services.host, services.viewer);
        // The services hold a bare pointer; the rig owns the object, and the window that uses it
        // is made later and destroyed earlier.
        services.changes = changes.get();
        services.quit = [this] { ++quits; };
        services.host->start();
        MenuWindow::Options options;
        options.lanAddress = [] { return std::optional<std::string>("192.0.2.7"); };
        // Made last, when each service it reads at its start is in place and the host has been
        // started.
        window = std::make_unique<MenuWindow>(services, std::move(options));
    }
    ~WindowRig() {
        // The window goes before the host is stopped, so it is never told of that last change.
        // Then mirroring is switched off.
        window.reset();
        services.host->setMirroring(false);
        // The condition is never true, so this always spends the whole 100 ms. It lets the event
        // loop deliver what the stopping host has queued while the rig's members still exist.
        Testing::runUntil([] { return false; }, 100ms);
    }
};

class MenuWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Testing::ensureApplication();
        // The sheet opens by itself once per run of the program, and all tests share one run.
        // Without the reset a test's result would depend on which tests ran before it.
        MenuWindow::resetPermissionSheetShown();
    }
};

TEST_F(MenuWindowTest, ClosingTheWindowQuitsOnlyWhereThereIsNoTray) {
    WindowRig beside;
    // Opened from a tray icon's place, the window counts as belonging to a tray; showNormalWindow
    // below opens it as a window of its own. The way it was opened decides what close means.
    beside.window->toggle(QRect(700, 0, 22, 22));
    ASSERT_TRUE(beside.window->isVisible());
    beside.window->close();
    EXPECT_EQ(beside.quits, 0) << "beside the tray the window only hides";

    WindowRig alone;
    alone.window->showNormalWindow();
    ASSERT_TRUE(alone.window->isVisible());
    alone.window->close();
    EXPECT_EQ(alone.quits, 1) << "without a tray, closing the window is Quit";
}

TEST_F(MenuWindowTest, TheTabIsStoredAndAnUnknownOneShowsTheOthersPage) {
    {
        WindowRig rig;
        // With nothing stored the mirror tab is the first one shown.
        EXPECT_EQ(rig.window->tab(), "mirror");
        EXPECT_EQ(rig.window->width(), 600);
        rig.window->show();
        QTest::mouseClick(rig.window->modeTabs()->tab("others"), Qt::LeftButton);
        EXPECT_EQ(rig.defaults->string("menu.tab"), "others");
        // Looking for other computers begins when the tab that lists them is shown.
        EXPECT_TRUE(rig.services.viewer->isBrowsing());
    }
    // A tab name that this program doesn't know, as changed settings may hold. The mirror page
    // stays hidden and neither tab is marked as selected.
    WindowRig stored(true, "sideways");
    stored.window->show();
    // The first rebuild may come before the page shown has settled, so the test waits for a second
    // one.
    ASSERT_TRUE(Testing::runUntil([&] { return stored.window->rebuilds() > 1; }));
    EXPECT_FALSE(stored.window->mirrorPage()->isVisible());
    EXPECT_EQ(stored.window->modeTabs()->tab("mirror")->accessibleDescription(), "");
    EXPECT_EQ(stored.window->modeTabs()->tab("others")->accessibleDescription(), "");
}

TEST_F(MenuWindowTest, ManyChangesInOneTurnRebuildOnce) {
    WindowRig rig;
    // What else reaches the window meanwhile: the host's own changes (a fresh host announces some
    // after "Ready") and the viewer's (hosts of other programs come and go on the network).
    int strays = 0;
    // Counts every host change except the one the test makes itself, so a round in which something
    // else happened can be recognised.
    const int hostToken = rig.services.host->addObserver([&](HostController::Property property) {
        strays += property == HostController::Property::allowPairing ? 0 : 1;
    });
    const int viewerToken = rig.services.viewer->addListener([&] { ++strays; });
    int told = 0;
    const int changesToken = rig.changes->addListener([&] { ++told; });
    rig.window->show();
    ASSERT_TRUE(Testing::runUntil(
        [&] { return rig.services.host->status() == "Ready" && rig.window->rebuilds() > 0; }));
    // Each pass of the event loop runs every queued call and zero-time timer, a rebuild among them.
    const auto runQueued = [] {
        // Several passes are made because a task that is run may queue another; a second rebuild
        // set off by the first would then show up in the counts.
        for (int pass = 0; pass < 10; ++pass) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            QCoreApplication::sendPostedEvents();
        }
    };
    // A round that another change reached is not the one measured: measure again.
    bool measured = false;
    for (int attempt = 0; attempt < 20 && !measured; ++attempt) {
        runQueued();
        strays = 0;
        const int before = rig.window->rebuilds();
        const int toldBefore = told;
        // The value alternates and ends at false, with i at 19. The next attempt starts with true,
        // so each attempt makes real changes and not repeated values.
        for (int i = 0; i < 20; ++i) {
            rig.services.host->setAllowPairing(i % 2 == 0);
        }
        // Both counts are compared right after the loop, before the event loop has turned, so any
        // difference would have come from inside a setter.
        EXPECT_EQ(rig.window->rebuilds(), before) << "nothing is rebuilt inside the change";
        EXPECT_EQ(told, toldBefore) << "nobody is told inside the change";
        ASSERT_TRUE(Testing::runUntil([&] { return rig.window->rebuilds() > before; }));
        runQueued();
        // Another change may have caused a rebuild of its own, so the exact counts below would
        // prove nothing in this round. Up to 20 rounds are tried before the test fails.
        if (strays > 0) {
            continue;
        }
        measured = true;
        EXPECT_EQ(told, toldBefore + 1);
        EXPECT_EQ(rig.window->rebuilds(), before + 1);
    }
    EXPECT_TRUE(measured) << "other changes reached every round";
    // The listeners refer to local counters that are gone before the rig is. The rig's destructor
    // switches mirroring off and runs the event loop, so listeners left in place would write to
    // dead variables.
    rig.changes->removeListener(changesToken);
    rig.services.viewer->removeListener(viewerToken);
    rig.services.host->removeObserver(hostToken);
}

TEST_F(MenuWindowTest, TheMirrorSwitchStopsAndStartsTheListener) {
    WindowRig rig;
    rig.window->show();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.services.host->status() == "Ready"; }));
    auto* toggle = rig.window->mirrorPage()->toggle()->toggle();
    // The switch follows the host only with a rebuild. Clicking before it shows "on" would turn it
    // on and not off.
    ASSERT_TRUE(Testing::runUntil([&] { return toggle->isChecked(); }));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(rig.services.host->mirroring());
    // The listener is gone as soon as the click returns, without waiting for another turn.
    EXPECT_EQ(rig.services.host->server(), nullptr);
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(rig.services.host->mirroring());
    EXPECT_NE(rig.services.host->server(), nullptr);
}

TEST_F(MenuWindowTest, ThePermissionSheetOpensOncePerRunAndWhenMirroringIsSwitchedOn) {
    WindowRig rig(false);
    // The first value is screen recording and the second accessibility, as the visible buttons
    // below show. Only what is missing gets an "Allow" button.
    rig.permissions = {true, false, false};
    rig.services.host->refreshPermissions();
    rig.window->show();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->permissionsOpen(); }));
    auto* sheet = rig.window->permissionSheet();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->rows()->allowAccessibility()->isVisible());
    EXPECT_FALSE(sheet->rows()->allowScreenRecording()->isVisible());

    // A click on the card keeps it; "Later" closes it.
    QTest::mouseClick(sheet->card(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(rig.window->permissionsOpen());
    QTest::mouseClick(sheet->laterButton(), Qt::LeftButton);
    EXPECT_FALSE(rig.window->permissionsOpen());

    // Shown again in this run: no sheet.
    rig.window->hide();
    // The count of appearances is noted before showing again. Waiting for it to rise makes the
    // check below come after the window has decided about the sheet, and not merely before it
    // could open.
    const int appearances = rig.window->appearances();
    rig.window->show();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > appearances; }));
    EXPECT_FALSE(rig.window->permissionsOpen());

    // Mirroring switched on with a grant missing opens it even after "Later", also switched off
    // and on again within one turn, which the window is told of only afterwards, ending as it began.
    ASSERT_TRUE(rig.services.host->mirroring());
    // Both changes happen in one turn, so when the window is told, mirroring is on as it was
    // before. Comparing the old state with the new one would miss this; the window has to notice
    // the switching itself.
    rig.services.host->setMirroring(false);
    rig.services.host->setMirroring(true);
    EXPECT_FALSE(rig.window->permissionsOpen()) << "nothing happens inside the change";
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->permissionsOpen(); }));

    // "Allow" checks again and, once the check has answered, explains what the X server lacks;
    // nothing to prompt.
    QTest::mouseClick(sheet->rows()->allowAccessibility(), Qt::LeftButton);
    ASSERT_TRUE(Testing::runUntil([&] { return sheet->rows()->explanation(1)->isVisibleTo(sheet); }));
    EXPECT_TRUE(rig.window->permissionsOpen());

    // A click on the dimmed backdrop around the card closes it too.
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(4, sheet->height() / 2));
    EXPECT_FALSE(rig.window->permissionsOpen());
    rig.services.host->setMirroring(false);
    rig.services.host->setMirroring(true);
    ASSERT_TRUE(Testing::runUntil([&] { return sheet->isVisible(); }));
    EXPECT_FALSE(sheet->rows()->explanation(1)->isVisibleTo(sheet)) << "opened afresh, nothing explained yet";
    EXPECT_TRUE(sheet->rows()->allowAccessibility()->isVisibleTo(sheet));

    // The grant arrives: the next check reports it and the sheet closes by itself.
    rig.permissions = {true, true, true};
    QTest::mouseClick(sheet->rows()->allowAccessibility(), Qt::LeftButton);
    ASSERT_TRUE(Testing::runUntil([&] { return !rig.window->permissionsOpen(); }));
    EXPECT_TRUE(rig.services.host->accessibilityAllowed());
}

// Reading the grants opens a connection to the display server: the window asks on the global queue
// when shown and at each "Allow", shows the last answer meanwhile, and follows the new one.
TEST_F(MenuWindowTest, PermissionsAreReadOffTheMainQueueAndShownWhenTheAnswerComes) {
    // With this queue no permission read finishes until the test calls runElsewhere, so the time
    // between question and answer can be looked at for as long as needed.
    auto global = std::make_shared<HeldQueue>();
    WindowRig rig(false, std::nullopt, {}, global);
    const auto setPermissions = [&](HostController::Permissions permissions) {
        const std::lock_guard guard(rig.permissionsLock);
        rig.permissions = permissions;
    };
    rig.readsOnMain = 0;  // the controller's own at its making is the program's start-up
    setPermissions({true, false, false});
    rig.window->show();
    auto* sheet = rig.window->permissionSheet();
    ASSERT_TRUE(Testing::runUntil([&] { return global->pending() > 0; }));
    // Waits the full 100 ms, to show that the window stays as it is while the answer is open, and
    // not only for a moment.
    Testing::runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(rig.window->permissionsOpen()) << "the last answer had every grant";
    // The window doesn't count as having appeared until the check has answered, because the
    // decision about the sheet depends on that answer.
    EXPECT_EQ(rig.window->appearances(), 0);
    // Runs the read on another thread. The answer then comes back through the main queue, which is
    // why the next line waits.
    global->runElsewhere();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->permissionsOpen(); }));
    EXPECT_EQ(rig.window->appearances(), 1);
    EXPECT_TRUE(sheet->rows()->allowAccessibility()->isVisibleTo(sheet));

    // "Allow": nothing is explained until the check has answered, and then why it is missing.
    QTest::mouseClick(sheet->rows()->allowAccessibility(), Qt::LeftButton);
    ASSERT_GE(global->pending(), 1u);
    Testing::runUntil([] { return false; }, 100ms);
    EXPECT_FALSE(sheet->rows()->explanation(1)->isVisibleTo(sheet));
    global->runElsewhere();
    ASSERT_TRUE(Testing::runUntil([&] { return sheet->rows()->explanation(1)->isVisibleTo(sheet); }));

    // The grant is given: the rows keep the last answer until the check tells, then the sheet goes.
    setPermissions({true, true, true});
    QTest::mouseClick(sheet->rows()->allowAccessibility(), Qt::LeftButton);
    Testing::runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(rig.window->permissionsOpen());
    EXPECT_TRUE(sheet->rows()->allowAccessibility()->isVisibleTo(sheet));
    global->runElsewhere();
    ASSERT_TRUE(Testing::runUntil([&] { return !rig.window->permissionsOpen(); }));

    // The settings panel's "Allow" does the same.
    setPermissions({false, true, true});
    rig.services.host->refreshPermissions();
    // The refresh only queues a read, so it has to be run here and its answer awaited before the
    // settings can show the missing grant.
    global->runElsewhere();
    ASSERT_TRUE(Testing::runUntil([&] { return !rig.services.host->screenRecordingAllowed(); }));
    QTest::mouseClick(rig.window->footer()->settingsButton(), Qt::LeftButton);
    auto* rows = rig.window->settingsPanel()->permissionRows();
    ASSERT_TRUE(Testing::runUntil([&] { return rows->allowScreenRecording()->isVisible(); }));
    QTest::mouseClick(rows->allowScreenRecording(), Qt::LeftButton);
    ASSERT_GE(global->pending(), 1u);
    // Row 0 is screen recording and row 1 accessibility. Nothing is explained before the check has
    // answered, as in the sheet.
    EXPECT_FALSE(rows->explanation(0)->isVisibleTo(rows));
    global->runElsewhere();
    ASSERT_TRUE(Testing::runUntil([&] { return rows->explanation(0)->isVisibleTo(rows); }));
    // No read since the counter was reset happened on the GUI thread, which a slow display server
    // would otherwise have held up.
    EXPECT_EQ(rig.readsOnMain, 0);
}

TEST_F(MenuWindowTest, SyntheticHostsNeverNeedPermissions) {
    WindowRig rig;
    // Every grant is refused, so the result below can only come from the host being synthetic.
    rig.permissions = {false, false, false};
    rig.services.host->refreshPermissions();
    rig.window->show();
    // The sheet would open by the time of the first appearance, so its absence is checked after
    // that and not before.
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > 0; }));
    EXPECT_FALSE(rig.window->needsPermissions());
    EXPECT_FALSE(rig.window->permissionsOpen());
    QTest::mouseClick(rig.window->footer()->settingsButton(), Qt::LeftButton);
    EXPECT_TRUE(rig.window->settingsOpen());
    EXPECT_FALSE(rig.window->settingsPanel()->permissionsSection()->isVisible());
    // The same button opens and closes the settings; its accessible name tells which of the two
    // the next click does.
    EXPECT_EQ(rig.window->footer()->settingsButton()->accessibleName(), "Close Settings");
    EXPECT_TRUE(rig.window->footer()->isVisible()) << "the footer stays below the settings";
    // The rig's quit function only counts, so the test program keeps running.
    QTest::mouseClick(rig.window->footer()->quitButton(), Qt::LeftButton);
    EXPECT_EQ(rig.quits, 1);
}

TEST_F(MenuWindowTest, OpenAtLoginShowsWhatTheSystemHoldsAfterAFailedWrite) {
    WindowRig rig;
    rig.window->show();
    QTest::mouseClick(rig.window->footer()->settingsButton(), Qt::LeftButton);
    auto* toggle = rig.window->settingsPanel()->launchAtLogin();
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    // The switch moves at once, while the entry is written in the background. QTRY_VERIFY keeps
    // asking until the file is there or its time runs out.
    QTRY_VERIFY(HostController::launchesAtLogin());
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(!HostController::launchesAtLogin());

    // The autostart folder can't be made: the write fails and the switch goes back off once the
    // write is done.
    std::filesystem::remove_all(rig.config.path() / "autostart");
    // The rig's folder stands for the user's configuration folder. A plain file called "autostart"
    // takes the name of the folder the entry belongs in, so the write fails for any user, even one
    // whose rights would get past a write-protected folder.
    std::ofstream(rig.config.path() / "autostart") << "a file where the folder would be";
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_VERIFY(!toggle->isChecked());
    EXPECT_FALSE(HostController::launchesAtLogin());
}

// What a person reads in the window, measured from its pixels: every label, section header and
// field placeholder stands out from what lies behind it at 4.5:1 at least, in the light and the
// dark appearance, on the mirror tab, in the settings after a check an earlier run made (found,
// and failed), on the others tab with a device whose name is too long for its card, and in the
// search sheet. Every apostrophe is the typographic one.
TEST_F(MenuWindowTest, ReadableTextsInEveryStateOfTheWindowInBothAppearances) {
    const std::string longName = "The Very Long Named Workstation In The Upstairs Study Room";
    // A rig of its own for each outcome, because the stored result of the last check is read when
    // the window is made.
    for (const bool failed : {false, true}) {
        WindowRig rig(true, std::nullopt, [&](Defaults& stored) {
            // A check 31 minutes ago has to read as "Checked 31 minutes ago" below; the failed one
            // shows no time.
            stored.setDate("updates.lastChecked", std::chrono::system_clock::now() - 31min);
            stored.setBool("updates.lastFailed", failed);
        });
        auto* others = new OthersPage(rig.services.viewer, OthersPage::WindowHooks{}, rig.defaults);
        rig.window->setOthersPage(others);
        Found found = Found::ofAddress("192.0.2.9", 47820);
        // The key is what the page shows as this device's name, and the long one must not fit on
        // its card.
        found.key = longName;
        rig.services.viewer->applyFound({{found.key, found}});
        // Saved but not found on the network, so the page also shows a device that is away.
        rig.services.viewer->saveHost({"AWAY000000000000", "Attic", "AAAA", "linux"});
        rig.window->show();
        ASSERT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > 0; }));
        const auto settle = [&] { Testing::runUntil([] { return false; }, 150ms); };
        // The states are reached in this order, each from the one before: the settings are opened,
        // then closed by the same button before the others tab is chosen, and the search sheet
        // opens over that tab. Moving an entry would change what the later ones show.
        const struct {
            const char* name;
            std::function<void()> reach;
        } states[] = {
            {"mirror tab", [] {}},
            {"settings", [&] { rig.window->footer()->settingsButton()->click(); }},
            {"others tab",
             [&] {
                 rig.window->footer()->settingsButton()->click();
                 QTest::mouseClick(rig.window->modeTabs()->tab("others"), Qt::LeftButton);
             }},
            {"search sheet", [&] { others->setSearching(true); }},
        };
        for (const auto& state : states) {
            state.reach();
            for (const auto appearance : {Appearance::light, Appearance::dark}) {
                SCOPED_TRACE(std::string(state.name) +
                             (appearance == Appearance::dark ? ", dark" : ", light") +
                             (failed ? ", after a failed check" : ""));
                Theme::setAppearanceOverride(appearance);
                // New colours reach the widgets over several turns of the event loop, and a
                // picture taken at once could mix both appearances.
                settle();
                const QImage picture = rig.window->grab().toImage();
                const auto texts = Testing::shownTexts(*rig.window, picture);
                // Without this check a window in which no text was found would pass, since the
                // loop below would have nothing to measure.
                EXPECT_FALSE(texts.empty());
                for (const auto& text : texts) {
                    EXPECT_GE(text.contrast, 4.5) << text.text.toStdString();
                    EXPECT_FALSE(text.text.contains(QLatin1Char('\''))) << text.text.toStdString();
                }
                if (std::string(state.name) == "settings") {
                    const QString status = rig.window->settingsPanel()->updateStatus()->accessibleName();
                    EXPECT_EQ(status, failed ? QString::fromUtf8("Couldn\u2019t check for updates")
                                             : QString("Checked 31 minutes ago"));
                }
            }
        }
        Theme::setAppearanceOverride(std::nullopt);
    }
}

TEST_F(MenuWindowTest, TheUpdateStatesReadAsTheSettingsShowThem) {
    const auto now = std::chrono::system_clock::now();
    // The present time is passed in, so the result doesn't depend on the clock: 5 minutes are
    // counted, while 30 hours become "yesterday".
    EXPECT_EQ(SettingsPanel::relativeDate(now - 5min, now), "5 minutes ago");
    EXPECT_EQ(SettingsPanel::relativeDate(now - 30h, now), "yesterday");
    EXPECT_EQ(SettingsPanel::versionText(),
              QString::fromStdString("Pravio " + Updates::appVersion() + " (" +
                                     std::to_string(Updates::appBuild()) + ")"));
    MenuFooter footer;
    footer.show();
    footer.refresh(false, false);
    EXPECT_FALSE(footer.badge()->isVisible());
    EXPECT_EQ(footer.settingsButton()->accessibleName(), "Settings");
    // The first argument alone brings up the badge; the second stays false in both calls.
    footer.refresh(true, false);
    EXPECT_TRUE(footer.badge()->isVisible());
}

}  // namespace
}  // namespace Pravio

namespace Pravio {
namespace {

// The rows of the picture that anything was drawn on.
int paintedHeight(QWidget& widget) {
    // Measures what is drawn and not the widget's size, so a card painted smaller than its widget
    // is noticed.
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    // Stays -1 until a painted row is found, which tells an empty picture from one painted in row
    // 0.
    int top = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) > 0) {
                top = top < 0 ? y : top;
                bottom = y;
                // One painted pixel is enough for the row, so the rest of it is skipped.
                break;
            }
        }
    }
    // Both rows belong to the painted part, hence the 1: rows 3 to 102 make 100. Clear rows
    // between them are counted too.
    return top < 0 ? 0 : bottom - top + 1;
}

TEST_F(MenuWindowTest, ModeTabCardsAreDrawnAtLeastTheirLeastHeight) {
    const struct {
        bool compact;
        int least;
    } cases[] = {{true, 100}, {false, 132}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compact);
        ModeTabs tabs(c.compact);
        tabs.setItems({{"mirror", "Mirror", "rectangle.on.rectangle", false, "modeTab.mirror"},
                       {"others", "Others", "rectangle.on.rectangle", false, "modeTab.others"}});
        tabs.setSelection("others");  // the mirror tab unselected: its card alone, without a shadow
        // The height is asked for at the same width that is set, so the tabs are measured at the
        // height a layout would give them.
        tabs.resize(568, tabs.heightForWidth(568));
        tabs.show();
        auto* tab = tabs.tab("mirror");
        EXPECT_GE(paintedHeight(*tab), c.least);
        // A painted height above the tab's own would mean that the card is cut off.
        EXPECT_LE(paintedHeight(*tab), tab->height());
    }
}

// A page of its own height for the others tab, which can grow while it is shown.
QWidget* pageOfHeight(int height) {
    // Made without a parent, so that the window or the scroll area it is given to can take it in.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    // Without margins and spacing the page is exactly as high as its block, and the tests can
    // reckon in whole points.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* block = new QWidget(page);
    // The tests find the block by this name to change its height later.
    block->setObjectName("block");
    block->setFixedHeight(height);
    column->addWidget(block);
    return page;
}

TEST_F(MenuWindowTest, AHiddenPageNeverSizesTheWindow) {
    const auto heightWith = [](int othersHeight) {
        WindowRig rig;
        EXPECT_EQ(rig.window->tab(), "mirror");
        // The others page is set while the mirror tab is shown, so its 1200 or 50 points must have
        // no effect on the window.
        rig.window->setOthersPage(pageOfHeight(othersHeight));
        rig.window->show();
        EXPECT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > 0; }));
        return rig.window->height();
    };
    EXPECT_EQ(heightWith(1200), heightWith(50)) << "the mirror tab is as high either way";
}

TEST_F(MenuWindowTest, TheWindowFollowsAPageThatGrowsWhileItIsOpen) {
    // The others tab is stored beforehand, so that the page is the visible one from the start.
    WindowRig rig(true, "others");
    auto* page = pageOfHeight(100);
    rig.window->setOthersPage(page);
    rig.window->show();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > 0; }));
    const int before = rig.window->height();
    // Kept to show at the end that the new height came without a rebuild, through layout requests
    // alone.
    const int rebuilds = rig.window->rebuilds();
    // Content the page adds by itself, shown a turn later as Qt shows what is added to a shown widget.
    auto* more = new QWidget(page);
    more->setFixedHeight(80);
    page->layout()->addWidget(more);
    // Only that deferred show and the layout requests it sends up are delivered, never a round of
    // rebuilds the host or the viewer may ask for meanwhile: the height can come from the layout alone.
    QCoreApplication::sendPostedEvents(more, QEvent::MetaCall);
    // A layout request climbs one parent at a time, so each round may bring it one level nearer to
    // the window. Eight rounds are the limit; the loop ends earlier once the height is right.
    for (int level = 0; level < 8 && rig.window->height() != before + 80; ++level) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    EXPECT_EQ(rig.window->height(), before + 80) << "after " << before;
    EXPECT_EQ(rig.window->rebuilds(), rebuilds) << "without a rebuild of the window";
    // The block shrinks from 100 to 20 while the added 80 stay, which makes 100 again, so the
    // window must come back to its first height.
    page->findChild<QWidget*>("block")->setFixedHeight(20);
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == before; }));
}

TEST(MenuPlacement, TheWindowLiesInTheFreeAreaAgainstItsIconsSide) {
    struct Case {
        const char* name;
        QRect icon;
        QRect area;
        QSize size;
        QRect frame;
    };
    // The second case shows the sums: the icon's middle is 1210, less half of 600 gives 910; its
    // top at 1413 less a gap of 6 and the height of 674 gives 733. In the first case the left edge
    // would be -190 and is moved to 0. The third would start at 1010 and is moved to 1366 - 600 =
    // 766. A bare cursor position uses the side with more room: above it at 1000, below it at 300.
    const Case cases[] = {
        {"bottom, strut", {100, 1413, 22, 22}, {0, 0, 2560, 1408}, {600, 674}, {0, 733, 600, 674}},
        {"bottom, no strut", {1200, 1413, 22, 22}, {0, 0, 2560, 1440}, {600, 674}, {910, 733, 600, 674}},
        {"top, strut", {1300, 4, 22, 22}, {0, 30, 1366, 738}, {600, 500}, {766, 32, 600, 500}},
        {"top, no strut, too tall", {1300, 4, 22, 22}, {0, 0, 1366, 768}, {600, 776}, {766, 32, 600, 736}},
        {"left, strut", {9, 700, 22, 22}, {40, 0, 2520, 1440}, {600, 400}, {40, 510, 600, 400}},
        {"right, no strut", {2529, 700, 22, 22}, {0, 0, 2560, 1440}, {600, 400}, {1923, 510, 600, 400}},
        {"cursor low", {1000, 1000, 1, 1}, {0, 0, 2560, 1440}, {600, 400}, {700, 594, 600, 400}},
        {"cursor high", {1000, 300, 1, 1}, {0, 0, 2560, 1440}, {600, 400}, {700, 307, 600, 400}},
        {"no icon", {}, {0, 30, 1366, 738}, {600, 300}, {382, 30, 600, 300}},
        {"taller than the area", {100, 1413, 22, 22}, {0, 0, 2560, 1408}, {600, 2000}, {0, 0, 600, 1407}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect frame = MenuPlacement::place(c.icon, c.area, c.size);
        EXPECT_EQ(frame, c.frame);
        // These hold for each case above: inside the free area, clear of the icon, and within the
        // room that MenuPlacement itself reports, which the window uses as its greatest height.
        EXPECT_TRUE(c.area.contains(frame));
        EXPECT_FALSE(frame.intersects(c.icon));
        EXPECT_TRUE(MenuPlacement::room(c.icon, c.area).contains(frame));
    }
    // A free area narrower than the window: its left edge stays on the screen, where the window's
    // own controls begin.
    EXPECT_EQ(MenuPlacement::place({300, 1413, 22, 22}, {0, 0, 480, 1408}, {600, 400}),
              QRect(0, 1007, 600, 400));
    EXPECT_EQ(MenuPlacement::place({}, {20, 30, 480, 738}, {600, 300}), QRect(20, 30, 600, 300));
}

// An others page whose list holds `rows` rows of 40 points under a cap of the free height less
// 200, as the chooser's is.
QWidget* pageWithList(int rows) {
    // A page that can give way: its rows have a fixed height, but the list around them scrolls,
    // and its height is capped by a rule that gets the free height.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* list = new FitScrollArea(page);
    list->setObjectName("list");
    list->setContent(pageOfHeight(40 * rows));
    list->setHeightCapRule([](double freeHeight) { return freeHeight - 200; });
    column->addWidget(list);
    return page;
}

TEST_F(MenuWindowTest, TheWindowStaysAgainstItsIconInsideTheScreenWhateverItHolds) {
    WindowRig rig(true, "others");
    auto* page = pageOfHeight(100);
    rig.window->setOthersPage(page);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // A bottom panel without a strut: the icon lies inside the free area.
    QRect icon(area.center().x(), area.y() + area.height() - 26, 22, 22);
    // The source reads the variable each time it is asked, so the test moves the icon simply by
    // changing that variable.
    rig.window->setAnchorSource([&] { return icon; });
    rig.window->toggle(icon);
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->appearances() > 0; }));
    const auto expectAgainstIcon = [&](const char* when) {
        SCOPED_TRACE(when);
        const QRect frame = rig.window->frameGeometry();
        // The bottom edge is reckoned as y plus height, because QRect::bottom is one less for
        // historical reasons.
        EXPECT_EQ(frame.y() + frame.height(), icon.y() - MenuPlacement::gap);
        EXPECT_TRUE(area.contains(frame)) << frame.y() << " " << frame.height();
        EXPECT_FALSE(frame.intersects(icon));
    };
    // Between the top of the free area and the icon.
    const auto roomHeight = [&] { return icon.y() - MenuPlacement::gap - area.y(); };
    expectAgainstIcon("shown");
    const int before = rig.window->height();

    // It grows upward from the panel.
    page->findChild<QWidget*>("block")->setFixedHeight(300);
    // The block grows from 100 to 300, so the window must gain the same 200.
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == before + 200; }));
    expectAgainstIcon("grown");

    // Content taller than the screen: the window takes the free height, the footer inside it.
    page->findChild<QWidget*>("block")->setFixedHeight(5000);
    // The page wants 5000, far more than there is; the window stops at the room between the area's
    // top and the icon, here less the gap.
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == roomHeight(); }));
    expectAgainstIcon("taller than the screen");
    page->findChild<QWidget*>("block")->setFixedHeight(100);
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == before; }));
    expectAgainstIcon("shrunk");

    // A list that doesn't fit scrolls inside the window, the footer stays inside; and when the
    // free room changes (here the icon moves up) the list's cap follows it at the next fit.
    auto* listed = pageWithList(100);
    rig.window->setOthersPage(listed);
    const auto footerInside = [&] {
        const QRect footer(rig.window->footer()->mapTo(rig.window.get(), QPoint()),
                           rig.window->footer()->size());
        return rig.window->rect().contains(footer);
    };
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == roomHeight(); }));
    expectAgainstIcon("with a long list");
    auto* list = listed->findChild<FitScrollArea*>("list");
    EXPECT_LT(list->height(), 4000);
    EXPECT_TRUE(footerInside());
    icon.moveTop(area.y() + area.height() / 2);
    // Moving the icon announces nothing by itself, so a round is asked for, in which the window
    // reads the anchor again and fits itself.
    rig.changes->request();
    ASSERT_TRUE(Testing::runUntil([&] { return rig.window->height() == roomHeight(); }));
    expectAgainstIcon("with less room");
    // The cap was worked out again from the smaller room. Had the old one stayed, the list would
    // push the footer out of the window.
    EXPECT_LE(list->heightCap(), roomHeight() - 200);
    EXPECT_TRUE(footerInside());
}

}  // namespace
}  // namespace Pravio
