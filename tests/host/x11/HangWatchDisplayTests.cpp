// The hang watch against a real X server: a reply of the display server is the one wait a turn may
// make past the bound (Qt makes them to paint and to place windows), up to ten times it.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "shared/base/HangWatch.h"
#include "support/HangReports.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct XcbDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, XcbDeleter>;

// A turn asks the X server something while another client holds the server grabbed, so the reply
// waits until that client lets go: when `release` says so.
void turnWaitingForTheServer(const fs::path& folder, const std::function<bool(Clock::duration)>& release) {
    Connection holder(xcb_connect(nullptr, nullptr));
    Connection asker(xcb_connect(nullptr, nullptr));
    ASSERT_FALSE(xcb_connection_has_error(holder.get()));
    ASSERT_FALSE(xcb_connection_has_error(asker.get()));
    std::free(xcb_get_input_focus_reply(holder.get(), xcb_get_input_focus(holder.get()), nullptr));
    xcb_grab_server(holder.get());
    std::free(xcb_get_input_focus_reply(holder.get(), xcb_get_input_focus(holder.get()), nullptr));
    const auto start = Clock::now();
    std::thread turn([&] {
        HangWatch watch({"the test", HangWatch::Kind::turns, folder, 100ms});
        const HangWatch::Turn asking("a task that asks the X server");
        std::free(xcb_get_input_focus_reply(asker.get(), xcb_get_input_focus(asker.get()), nullptr));
    });
    while (!release(Clock::now() - start)) {
        std::this_thread::sleep_for(5ms);
    }
    xcb_ungrab_server(holder.get());
    xcb_flush(holder.get());
    turn.join();
}

TEST(HangWatch, AReplyOfTheDisplayServerMayTakeTenTimesTheBound) {
    Testing::ScratchDirectory folder;
    // Three bounds: past the bound, well short of ten.
    turnWaitingForTheServer(folder.path(), [](Clock::duration waited) { return waited > 300ms; });
    const auto found = Testing::hangReports(folder.path());
    EXPECT_TRUE(found.empty()) << found.front();
}

TEST(HangWatch, AReplyOfTheDisplayServerPastTenTimesTheBoundIsAHang) {
    Testing::ScratchDirectory folder;
    turnWaitingForTheServer(folder.path(), [&](Clock::duration waited) {
        return !Testing::hangReports(folder.path()).empty() || waited > 30s;
    });
    const auto found = Testing::hangReports(folder.path());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found.front().find("ten times that for a reply of the display server"), std::string::npos)
        << found.front();
    EXPECT_NE(found.front().find("xcb_wait_for_reply"), std::string::npos) << found.front();
}

}  // namespace
}  // namespace Pravio
