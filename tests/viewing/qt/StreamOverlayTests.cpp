/*
 * Tests the status card that is laid over a stream's picture, using real Qt widgets on the shared
 * test application. contentFor() turns a state, reason and host name into content, show() puts it
 * on the card, and fit() sizes the card for the room it is given. The tests then read the labels
 * back, measure their text with the labels' own fonts, or render the card into an image to check
 * contrast. wrapped(), which breaks text into lines, is also tested by itself. The application
 * object must exist before any widget or font is used.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>

#include "shared/ui/Theme.h"
#include "support/ui/Contrast.h"
#include "viewing/qt/QtApp.h"
#include "viewing/qt/StreamOverlay.h"

namespace Pravio {
namespace {

// Gives each test a new card on an 800 × 500 picture. The picture widget is the card's Qt parent
// and deletes it, so `overlay` is a plain pointer that must not be deleted here.
struct StreamOverlayTest : ::testing::Test {
    std::unique_ptr<QWidget> picture;
    StreamOverlay* overlay = nullptr;

    StreamOverlayTest() {
        // Must come first: Qt can't create a widget without an application object.
        Testing::qtApp();
        picture = std::make_unique<QWidget>();
        picture->resize(800, 500);
        overlay = new StreamOverlay(picture.get());
        picture->show();
        overlay->setVisible(true);
    }

    // Returns the labels that carry text. Empty ones and those with a single character are left
    // out, so callers count only the card's lines.
    std::vector<QLabel*> lines() const {
        std::vector<QLabel*> found;
        for (QLabel* label : overlay->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->text().size() > 1) {
                found.push_back(label);
            }
        }
        return found;
    }
};

TEST_F(StreamOverlayTest, ACardChangedWhileItShowsIsSizedForItsNewLines) {
    // The first content is there only to be replaced, so the card starts out with the size of
    // another text.
    overlay->show(StreamOverlay::contentFor("reconnecting", std::nullopt, "Studio", false));
    const std::string reason = "Couldn\u2019t reach Studio";
    overlay->show(StreamOverlay::contentFor("ended", reason, "Studio", false));
    // Sized at once, before the event loop turns: whoever places the card reads its size now.
    const auto shown = lines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->isVisibleTo(overlay));
    // 48 is the padding on both sides together. A card still sized for the earlier text could be
    // narrower than this.
    EXPECT_GE(overlay->width(), shown[0]->sizeHint().width() + 48) << "the line and the card's padding";
    EXPECT_TRUE(overlay->rect().contains(shown[0]->geometry()));
}

TEST_F(StreamOverlayTest, TextsUseTheInterfaceScaleAndReadOnBlackInEitherAppearance) {
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        Theme::setAppearanceOverride(appearance);
        overlay->show(StreamOverlay::contentFor("waiting", std::nullopt, "Studio", false));
        // Changes a card that already shows another state, after which just the one line "closed"
        // may be left.
        overlay->show(StreamOverlay::contentFor("ended", std::string("closed"), "Studio", false));
        const auto shown = lines();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_DOUBLE_EQ(shown[0]->font().pointSizeF(), Theme::font(13).pointSizeF());
        // The card always lies on black: the dark appearance's inks, whatever the desktop's.
        EXPECT_EQ(shown[0]->palette().color(QPalette::WindowText), Theme::inkSecondaryColor().dark);
        // The symbol is drawn, not a text of its own: the card's one text is its lines.
        for (QLabel* label : overlay->findChildren<QLabel*>()) {
            EXPECT_NE(label->text(), QString::fromUtf8("\u2298"));
        }
    }
    // The override is global and outlasts the test, so it is cleared for the tests that follow.
    Theme::setAppearanceOverride(std::nullopt);
}

// At every size a stream window allows, each state's card fits inside what the view leaves it, its
// lines whole or ending in an ellipsis, and reads at 4.5:1 over a white picture.
TEST_F(StreamOverlayTest, CardsFitAndReadAtEverySize) {
    const std::string host = "Conference Room Workstation Downstairs";
    const struct {
        const char* state;
        std::optional<std::string> reason;
        bool dimmed;
    } states[] = {
        {"reconnecting", std::nullopt, false},
        {"waiting", std::nullopt, false},
        {"starting", "asleep", true},
        {"ended", "The host at conference-room-workstation.local refused the connection", false},
    };
    const QSize rooms[] = {{224, 144}, {224, 106}, {234, 140}, {414, 226}, {1136, 632}};
    for (const auto& state : states) {
        for (const QSize room : rooms) {
            SCOPED_TRACE(std::string(state.state) + " in " + std::to_string(room.width()) + "x" +
                         std::to_string(room.height()));
            overlay->show(StreamOverlay::contentFor(state.state, state.reason, host, state.dimmed));
            // fit() both resizes the card and returns the new size, and the two must agree.
            const QSize size = overlay->fit(room);
            EXPECT_LE(size.width(), room.width());
            EXPECT_LE(size.height(), room.height());
            EXPECT_EQ(overlay->size(), size);
            QImage picture(size, QImage::Format_ARGB32);
            // White is the hardest ground for light text. Only the children are drawn onto it, so
            // the contrast measured below comes from what the card itself paints.
            picture.fill(Qt::white);
            overlay->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
            for (QLabel* label : lines()) {
                SCOPED_TRACE(label->accessibleName().toStdString());
                EXPECT_TRUE(overlay->rect().contains(label->geometry()));
                const QFontMetrics metrics(label->font());
                // A label holds its wrapped lines as one text with line breaks. They are measured
                // one by one for width and together for height.
                const QStringList shown = label->text().split('\n');
                for (const QString& line : shown) {
                    EXPECT_LE(metrics.horizontalAdvance(line), label->width()) << line.toStdString();
                }
                EXPECT_LE(shown.size() * metrics.lineSpacing(), label->height());
                // Lines break at spaces and after hyphens.
                const QString joined = shown.join("");
                // The accessible name keeps the full text. Wrapping drops the spaces at line ends,
                // so both sides are compared without spaces; if they still differ, text was cut,
                // and it must end in an ellipsis.
                if (QString(joined).remove(' ') != QString(label->accessibleName()).remove(' ')) {
                    EXPECT_TRUE(joined.endsWith(QChar(0x2026))) << "cut on purpose: " << joined.toStdString();
                }
                EXPECT_GE(Testing::strongestContrast(picture, label->geometry()), 4.5);
            }
        }
    }
}

// Where the card is a little too tall, the symbol goes first: the lines stay whole.
TEST_F(StreamOverlayTest, ASymbolGoesBeforeAnyLineIsCut) {
    overlay->show(StreamOverlay::contentFor("waiting", std::nullopt,
                                            "The Conference Room Workstation Downstairs By The Window Next "
                                            "To The Printer In The East Wing Of The Building",
                                            false));
    // With 1000 pixels of height nothing needs to give way, so this is the card's full height. The
    // second fit offers 10 pixels less.
    const QSize whole = overlay->fit({360, 1000});
    // Counts the lines across the labels and checks that none is cut. It runs after both fits, so
    // the two counts can be compared.
    const auto wholeLines = [&] {
        int count = 0;
        for (QLabel* label : lines()) {
            count += static_cast<int>(label->text().split('\n').size());
            EXPECT_FALSE(label->text().contains(QChar(0x2026))) << label->text().toStdString();
        }
        return count;
    };
    const int wrappedLines = wholeLines();
    ASSERT_GT(wrappedLines, 2) << "the lines wrap at this width";
    // Guards the premise: in a lower room the padding could shrink and free the 10 pixels, and the
    // test would no longer be about the symbol.
    ASSERT_GE(whole.height() - 10, 220) << "a room as tall keeps the card's padding";
    const QSize fitted = overlay->fit({360, whole.height() - 10});
    EXPECT_LE(fitted.height(), whole.height() - 10);
    // The same number of lines, none with an ellipsis, means the height was saved elsewhere than
    // in the text.
    EXPECT_EQ(wholeLines(), wrappedLines);
}

TEST(StreamOverlayWrapping, LinesBreakAtWordsAndTheLastOneShownIsElided) {
    Testing::qtApp();
    const QFont font = Theme::font(14);
    const QString text = "Reconnecting to Conference Room Workstation Downstairs\u2026";
    const QFontMetrics metrics(font);
    // A limit of 100 lines is far more than this text needs, so the result is the complete
    // wrapping to compare with.
    const auto all = StreamOverlay::wrapped(text, font, 150, 100);
    ASSERT_GT(all.size(), 2u);
    EXPECT_EQ(all.front(), "Reconnecting to");
    for (const QString& line : all) {
        EXPECT_LE(metrics.horizontalAdvance(line), 150);
    }
    // Limiting the count changes only the last line kept: the first is the same as before, and the
    // second takes the ellipsis and must still fit into 150 pixels with it.
    const auto two = StreamOverlay::wrapped(text, font, 150, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], all[0]);
    EXPECT_TRUE(two[1].endsWith(QChar(0x2026)));
    EXPECT_LE(metrics.horizontalAdvance(two[1]), 150);
    // A text that fits on one line comes back unchanged, with no ellipsis and no empty second
    // line.
    EXPECT_EQ(StreamOverlay::wrapped("Stopped", font, 150, 2), std::vector<QString>{"Stopped"});
}

}  // namespace
}  // namespace Pravio
