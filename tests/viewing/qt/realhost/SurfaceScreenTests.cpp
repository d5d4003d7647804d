// The video surface on the test X server: pictures reach the screen from the surface's own decode
// thread, with no help from the main thread, and a widget lying over the picture stays on top.
// Pixels are read back from the X server, as a camera on the screen would see them.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QPalette>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "support/ManualExecutor.h"
#include "support/viewing/EncodedClip.h"
#include "viewing/qt/SurfaceWidget.h"
#include "viewing/qt/VideoSurface.h"
#include "viewing/qt/XShmPresenter.h"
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

    // While held, the server serves this connection alone: what other clients send waits unread.
    void holdServer() {
        xcb_grab_server(connection_);
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    void releaseServer() {
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
};

std::set<int> openSockets() {
    std::set<int> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
            sockets.insert(fd);
        }
    }
    return sockets;
}

// What a socket has sent that its peer has not read yet (in the kernel's accounting, which grows
// with every write).
int unreadByPeer(int socket) {
    int queued = 0;
    return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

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

    // A blue widget over the middle of the picture.
    QWidget* showCover() {
        auto* cover = new QWidget(window.get());
        cover->setAutoFillBackground(true);
        QPalette palette = cover->palette();
        palette.setColor(QPalette::Window, QColor(blue[0], blue[1], blue[2]));
        cover->setPalette(palette);
        cover->setGeometry(120, 90, 80, 60);
        cover->show();
        return cover;
    }
};

TEST_F(SurfaceOnScreen, PicturesReachTheScreenWithoutTheMainThread) {
    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    // From here on nothing runs on the main thread: no paint, no flush of the toolkit.
    show(green);
    EXPECT_TRUE(surface->pictureOnScreen());
    EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), green); }, false));
}

// A box that moves along the top of the picture: from the second picture on, only the part that
// changed is put, and the screen shows the box where it is now, the picture where it was, and the
// rest as it stood.
TEST_F(SurfaceOnScreen, EachChangeReachesTheScreenWhereItIs) {
    Testing::ClipRequest request;
    request.frames = 6;
    const auto frames = Testing::encodeClip(request);
    ASSERT_EQ(frames.size(), 6u);
    constexpr Colour white{255, 255, 255};
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        if (frames[i].config) {
            surface->configure(*frames[i].config);
        }
        surface->feed(frames[i].data, frames[i].key);
        ASSERT_TRUE(surface->waitUntilIdle(20s));
        // As the clip draws it: 32 × 32, 7 further along each picture.
        const int boxX = static_cast<int>(i) * 7;
        EXPECT_TRUE(waitFor(
            [&] {
                return probe.shows(onScreen({boxX + 16, 16}), white) &&
                       (i == 0 || probe.shows(onScreen({boxX - 4, 16}), red)) &&
                       probe.shows(onScreen({300, 200}), red) && probe.shows(onScreen({boxX + 16, 60}), red);
            },
            i == 0));
    }
}

TEST_F(SurfaceOnScreen, AWidgetOverThePictureStaysOnTop) {
    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    auto* cover = showCover();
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

// The toolkit draws a cover on a connection of its own, which the server may serve before the
// presenter's: a put still on its way when the cover comes must be carried out before the cover
// can be drawn, or it lands on top and stays. Here the put waits while another client holds the
// server, which is let go once the presenter has asked the server something after it.
TEST_F(SurfaceOnScreen, APutOnItsWayIsDoneBeforeTheCoverIsDrawn) {
    const auto before = openSockets();
    auto presenter = XShmPresenter::connect();
    ASSERT_TRUE(presenter);
    const auto after = openSockets();
    std::vector<int> opened;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(opened));
    ASSERT_EQ(opened.size(), 1u);
    const int presenterSocket = opened.front();
    surface->setPresenter(presenter);

    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    // Put once by this presenter, so its next put asks the server nothing.
    widget->followScreen();
    surface->showAgain();
    ASSERT_TRUE(surface->pictureOnScreen());
    // A newer picture, not put yet.
    surface->setScreenTarget(std::nullopt);
    show(green);
    widget->followScreen();

    // Shown before the server is held, as showing asks the server where the pointer is; drawn
    // only once the main thread runs the toolkit again.
    showCover();
    ScreenProbe holder;
    holder.holdServer();
    surface->showAgain();
    const int queued = unreadByPeer(presenterSocket);
    std::atomic<bool> looked{false};
    std::thread releaser([&] {
        while (!looked && unreadByPeer(presenterSocket) <= queued) {
            std::this_thread::sleep_for(1ms);
        }
        holder.releaseServer();
    });
    widget->followScreen();
    // Read on the holding connection, which the server serves even while it holds the others.
    const bool putDone = holder.shows(onScreen({160, 120}), green);
    looked = true;
    releaser.join();
    EXPECT_TRUE(putDone);
    EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), blue); }, true));
    EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen({290, 210}), green); }, true));
}

// Widened while the host's screen stands still, then sent a new picture: the bars beside it are
// black, with nothing left of the picture that lay there before the resize.
TEST_F(SurfaceOnScreen, TheBarsAreBlackAfterAResize) {
    show(red);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({160, 120}), red); }, true));
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } paints;
    widget->installEventFilter(&paints);
    window->resize(400, 240);
    widget->setGeometry(0, 0, 400, 240);
    // The resized widget is painted, and what its paint queues for afterwards has run.
    ASSERT_TRUE(waitFor([&] { return paints.count > 0; }, true));
    QCoreApplication::processEvents();
    main.runPending();

    show(green);
    ASSERT_TRUE(waitFor([&] { return probe.shows(onScreen({200, 120}), green); }, true));
    QCoreApplication::processEvents();
    constexpr Colour black{0, 0, 0};
    for (const QPoint bar : {QPoint(4, 120), QPoint(36, 20), QPoint(364, 200), QPoint(396, 120)}) {
        SCOPED_TRACE(std::to_string(bar.x()) + "," + std::to_string(bar.y()));
        EXPECT_TRUE(waitFor([&] { return probe.shows(onScreen(bar), black); }, true));
    }
    widget->removeEventFilter(&paints);
}

}  // namespace
}  // namespace Pravio
