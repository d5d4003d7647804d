#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>

#include "shared/ui/Theme.h"
#include "viewing/qt/QtApp.h"
#include "viewing/qt/StreamOverlay.h"

namespace Pravio {
namespace {

struct StreamOverlayTest : ::testing::Test {
    std::unique_ptr<QWidget> picture;
    StreamOverlay* overlay = nullptr;

    StreamOverlayTest() {
        Testing::qtApp();
        picture = std::make_unique<QWidget>();
        picture->resize(800, 500);
        overlay = new StreamOverlay(picture.get());
        picture->show();
        overlay->setVisible(true);
    }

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
    overlay->show(StreamOverlay::contentFor("reconnecting", std::nullopt, "Studio", false));
    const std::string reason = "Couldn\u2019t reach Studio";
    overlay->show(StreamOverlay::contentFor("ended", reason, "Studio", false));
    // Sized at once, before the event loop turns: whoever places the card reads its hint now.
    const auto shown = lines();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0]->isVisibleTo(overlay));
    const QSize hint = overlay->sizeHint();
    EXPECT_GE(hint.width(), shown[0]->sizeHint().width() + 48) << "the line and the card's padding";
}

TEST_F(StreamOverlayTest, TextsUseTheInterfaceScaleAndReadOnBlackInEitherAppearance) {
    for (const auto appearance : {Appearance::light, Appearance::dark}) {
        Theme::setAppearanceOverride(appearance);
        overlay->show(StreamOverlay::contentFor("waiting", std::nullopt, "Studio", false));
        overlay->show(StreamOverlay::contentFor("ended", std::string("closed"), "Studio", false));
        const auto shown = lines();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_DOUBLE_EQ(shown[0]->font().pointSizeF(), Theme::font(13).pointSizeF());
        // The card always lies on black: the dark appearance's inks, whatever the desktop's.
        EXPECT_EQ(shown[0]->palette().color(QPalette::WindowText), Theme::inkSecondaryColor().dark);
        QLabel* symbol = nullptr;
        for (QLabel* label : overlay->findChildren<QLabel*>()) {
            if (label->text() == QString::fromUtf8("\u2298")) {
                symbol = label;
            }
        }
        ASSERT_TRUE(symbol);
        EXPECT_DOUBLE_EQ(symbol->font().pointSizeF(), Theme::font(30).pointSizeF());
        EXPECT_EQ(symbol->palette().color(QPalette::WindowText), Theme::inkSecondaryColor().dark);
    }
    Theme::setAppearanceOverride(std::nullopt);
}

}  // namespace
}  // namespace Pravio
