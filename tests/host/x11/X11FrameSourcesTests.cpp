#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "host/capture/ScreenCaptureSource.h"
#include "host/x11/X11FrameSources.h"

namespace Pravio {
namespace {

// Sources are only made here, never started, so no stream is ever asked for.
class UnusedService final : public CaptureService {
public:
    std::shared_ptr<CaptureStream> makeStream(CaptureFilter, CaptureConfiguration,
                                              std::weak_ptr<CaptureStreamDelegate>) override {
        return nullptr;
    }
};

TEST(X11FrameSources, CapturesWhatTheSourceNamesFromItsRecords) {
    ShareableWindow window;
    window.windowID = 5;
    window.frame = {110, 120, 300, 200};
    const ShareableDisplay display{
        .displayID = 9, .width = 1920, .height = 1080, .frame = {100, 100, 1920, 1080}};
    const ShareableApplication own{42, "pravio.desktop", "Pravio"};
    using Kind = CaptureFilter::Kind;
    const struct Case {
        const char* name;
        CaptureTarget target;
        std::optional<Kind> kind;  // none: no source
        std::optional<ScreenRect> crop;
    } cases[] = {
        {"window through its display",
         {.source = Source::ofWindow(5), .rect = window.frame, .window = window, .display = display},
         Kind::windowOnDisplay,
         ScreenRect{10, 20, 300, 200}},
        {"window alone",
         {.source = Source::ofWindow(5), .rect = window.frame, .window = window},
         Kind::window,
         {}},
        {"window without its record", {.source = Source::ofWindow(5), .display = display}, std::nullopt, {}},
        {"display",
         {.source = Source::ofDisplay(9),
          .rect = display.frame,
          .display = display,
          .excludedApplications = {own}},
         Kind::display,
         {}},
        {"display without its record", {.source = Source::ofDisplay(9), .window = window}, std::nullopt, {}},
        {"window kind without a number is a display",
         {.source = {.kind = "window", .display = 9}, .window = window, .display = display},
         Kind::display,
         {}},
        {"other kinds are displays", {.source = {.kind = "screen"}, .display = display}, Kind::display, {}},
    };
    X11::X11FrameSources factory(std::make_shared<UnusedService>());
    for (const auto& c : cases) {
        const auto made =
            std::dynamic_pointer_cast<ScreenCaptureSource>(factory.makeFrameSource(c.target, 30, 640, 360));
        if (!c.kind) {
            EXPECT_FALSE(made) << c.name;
            continue;
        }
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->filter().kind, *c.kind) << c.name;
        EXPECT_EQ(made->displayCrop(), c.crop) << c.name;
        EXPECT_EQ(made->filter().excludedApplications, c.target.excludedApplications) << c.name;
        EXPECT_EQ(made->fps(), 30) << c.name;
        EXPECT_EQ(made->width(), 640) << c.name;
        EXPECT_EQ(made->height(), 360) << c.name;
    }
}

}  // namespace
}  // namespace Pravio
