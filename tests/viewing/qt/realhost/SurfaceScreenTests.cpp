// The video surface on the test X server: pictures reach the screen from the surface's own decode
// thread, with no help from the main thread, and a widget lying over the picture stays on top.
// Pixels are read back from the X server, as a camera on the screen would see them.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QPalette>
#include <QWidget>
#include <QWindow>
#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "support/ManualExecutor.h"
#include "support/viewing/EncodedClip.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"
#include "viewing/qt/realhost/XApp.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Colour = std::array<int, 3>;

constexpr Colour red{200, 40, 40};
constexpr Colour green{40, 200, 40};
constexpr Colour blue{32, 64, 224};

const Testing::EncodedFrame& keyFrame(Colour colour) {
    static std::map<Colour, std::vector<Testing::EncodedFrame>> clips;
    auto& clip = clips[colour];
    if (clip.empty()) {
        Testing::ClipRequest request;
        request.frames = 1;
        request.colour = {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
                          static_cast<std::uint8_t>(colour[2])};
        clip = Testing::encodeClip(request);
    }
    return clip.at(0);
}

class ScreenProbe {
public:
    ScreenProbe() : connection_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~ScreenProbe() { xcb_disconnect(connection_); }

    std::optional<Colour> at(QPoint point) {
        auto* reply = xcb_get_image_reply(
            connection_,
            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<std::int16_t>(point.x()),
                          static_cast<std::int16_t>(point.y()), 1, 1, ~0u),
            nullptr);
        if (!reply) {
            return std::nullopt;
        }
        std::optional<Colour> colour;
        if (xcb_get_image_data_length(reply) >= 4) {
            const std::uint8_t* bgrx = xcb_get_image_data(reply);
            colour = Colour{bgrx[2], bgrx[1], bgrx[0]};
        }
        std::free(reply);
        return colour;
    }

    bool shows(QPoint point, Colour wanted) {
        const auto seen = at(point);
        return seen && std::abs((*seen)[0] - wanted[0]) <= 32 && std::abs((*seen)[1] - wanted[1]) <= 32 &&
               std::abs((*seen)[2] - wanted[2]) <= 32;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

struct SurfaceOnScreen : ::testing::Test {
    Testing::ManualExecutor main;
    std::shared_ptr<VideoSurface> surface;
    std::unique_ptr<QWidget> window;
    SurfaceWidget* widget = nullptr;
    ScreenProbe probe;

    void SetUp() override {
        Testing::xApp();
        surface = VideoSurface::make(main, {});
        window = std::make_unique<QWidget>();
        window->setWindowTitle("Surface on screen");
        window->resize(320, 240);
        widget = new SurfaceWidget(surface, window.get());
        widget->setGeometry(0, 0, 320, 240);
        window->show();
        ASSERT_TRUE(
            waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, true));
    }

    // Waits for a state, with the main thread's work and the toolkit's events run in between
    // when `withMainThread`, or with the main thread standing still.
    template <class Done>
    bool waitFor(Done done, bool withMainThread) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < until) {
            if (withMainThread) {
                main.runPending();
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    void show(Colour colour) {
        const auto& frame = keyFrame(colour);
        surface->configure(*frame.config);
        surface->feed(frame.data, true);
        ASSERT_TRUE(surface->waitUntilIdle(20s));
    }

    QPoint onScreen(QPoint inWidget) const { return widget->mapToGlobal(inWidget); }
};

TEST_F(SurfaceOnScreen, PicturesReachTheScreenWithoutTheMainThread) {
    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    // From here on nothing runs on the main thread: no paint, no flush of the toolkit.
    show(green);
    EXPECT_TRUE(surface->pictureOnScreen());
    EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), green); }, false));
}

TEST_F(SurfaceOnScreen, AWidgetOverThePictureStaysOnTop) {
    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    auto* cover = new QWidget(window.get());
    cover->setAutoFillBackground(true);
    QPalette palette = cover->palette();
    palette.setColor(QPalette::Window, QColor(blue[0], blue[1], blue[2]));
    cover->setPalette(palette);
    cover->setGeometry(120, 90, 80, 60);
    cover->show();
    widget->followScreen();
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), blue); }, true));

    show(green);
    EXPECT_FALSE(surface->pictureOnScreen());
    // The toolkit paints the new picture around the cover, and the cover stays.
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({290, 210}), green); }, true));
    EXPECT_TRUE(probe.shows(onScreen({160, 120}), blue));

    // Uncovered, pictures go straight to the screen again.
    cover->hide();
    widget->followScreen();
    show(red);
    EXPECT_TRUE(surface->pictureOnScreen());
    EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
}

}  // namespace
}  // namespace Pravio
