#include <gtest/gtest.h>

#include <vector>

#include "host/x11/PendingPaint.h"

namespace Pravio::X11 {
namespace {

// A step is an exposure, a drawing, or the end of a turn (drawing before it answers nothing
// after it).
struct Step {
    enum Kind { exposed, painted, turn } kind;
    PixelRect place{};
};

TEST(PendingPaint, WhatIsExposedIsOwedUntilDrawingCoversIt) {
    const struct Case {
        const char* what;
        std::vector<Step> steps;
        bool owed;
    } cases[] = {
        {"nothing exposed", {{Step::painted, {0, 0, 10, 10}}}, false},
        {"exposed, not drawn", {{Step::exposed, {10, 10, 50, 40}}}, true},
        {"exposed, then drawn over",
         {{Step::exposed, {10, 10, 50, 40}}, {Step::painted, {0, 0, 100, 100}}},
         false},
        {"drawn in two halves",
         {{Step::exposed, {10, 10, 50, 40}},
          {Step::painted, {10, 10, 25, 40}},
          {Step::painted, {35, 10, 25, 40}}},
         false},
        {"a strip left undrawn",
         {{Step::exposed, {10, 10, 50, 40}}, {Step::painted, {10, 10, 50, 39}}},
         true},
        {"two exposures, one drawn",
         {{Step::exposed, {0, 0, 10, 10}},
          {Step::exposed, {50, 50, 10, 10}},
          {Step::painted, {0, 0, 10, 10}}},
         true},
        // The server fills a window that has a background itself, and says so before the exposure.
        {"filled by the server as it was exposed",
         {{Step::painted, {0, 0, 60, 60}}, {Step::exposed, {10, 10, 20, 20}}},
         false},
        {"drawn before a later change",
         {{Step::painted, {0, 0, 60, 60}}, {Step::turn}, {Step::exposed, {10, 10, 20, 20}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PendingPaint pending;
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::exposed:
                    pending.exposed(step.place);
                    break;
                case Step::painted:
                    pending.painted(step.place);
                    break;
                case Step::turn:
                    pending.forgetPainting();
                    break;
            }
        }
        EXPECT_EQ(pending.owed(), c.owed);
    }
}

// Many small drawings (a program that paints line by line) still answer the exposure they cover.
TEST(PendingPaint, ManySmallDrawingsAnswerAnExposure) {
    PendingPaint pending;
    pending.exposed({0, 0, 300, 200});
    for (int y = 0; y < 200; ++y) {
        EXPECT_TRUE(pending.owed());
        pending.painted({0, y, 300, 1});
    }
    EXPECT_FALSE(pending.owed());
}

}  // namespace
}  // namespace Pravio::X11
