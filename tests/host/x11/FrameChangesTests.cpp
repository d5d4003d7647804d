/*
 * Feeds the reported changes of several readings, one list each, to a fresh tracker and checks
 * which places a picture taken at an earlier reading has to redo. Readings count from 1 in the
 * order they are added. An answer without a list means that the whole frame must be redone, while
 * an empty list means that nothing must.
 */
#include <gtest/gtest.h>

#include "host/x11/FrameChanges.h"

namespace Pravio::X11 {
namespace {

using Places = std::optional<std::vector<PixelRect>>;
// The big rectangle covers 8000 of these 10000 pixels and is answered with a whole redo; the other
// two cover 300 together and are listed.
constexpr long frameArea = 100 * 100;
const PixelRect a{0, 0, 10, 10}, b{50, 50, 20, 10}, big{0, 0, 100, 80};

TEST(FrameChanges, TellsWhatChangedSinceAReading) {
    struct Case {
        const char* name;
        std::vector<Places> readings;
        // Number of the last reading the picture holds; 0 stands for a picture that holds none.
        std::uint64_t shown;
        Places expected;
    };
    const std::vector<Case> cases{
        {"the newest reading: nothing to redo",
         {Places{{a}}, Places{{b}}},
         2,
         Places{std::vector<PixelRect>{}}},
        {"one behind", {Places{{a}}, Places{{b}}}, 1, Places{{b}}},
        {"two behind, a place repainted at both counts once",
         {Places{{a}}, Places{{a, b}}, Places{{a}}},
         1,
         Places{{a, b}}},
        {"a picture that shows nothing", {Places{{a}}}, 0, std::nullopt},
        {"a change anywhere in between", {Places{{a}}, std::nullopt, Places{{b}}}, 1, std::nullopt},
        {"a change anywhere before it does not matter", {std::nullopt, Places{{b}}}, 1, Places{{b}}},
        {"most of the frame is redone whole", {Places{{a}}, Places{{big}}}, 1, std::nullopt},
        {"a reading from the future", {Places{{a}}}, 5, std::nullopt},
        {"older than what is remembered",
         {Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}},
          Places{{a}}, Places{{a}}, Places{{a}}},
         1,
         std::nullopt},
        {"the oldest remembered",
         {Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}}, Places{{a}},
          Places{{a}}, Places{{b}}, Places{{a}}},
         2,
         Places{{a, b}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameChanges changes;
        for (const Places& reading : c.readings) {
            changes.add(reading);
        }
        EXPECT_EQ(changes.newest(), c.readings.size());
        // Lists compare in order. With ten readings, a picture at 2 needs readings 3 to 10, eight
        // lists, and gets them; one at 1 needs nine and gets none.
        EXPECT_EQ(changes.since(c.shown, frameArea), c.expected);
    }
}

}  // namespace
}  // namespace Pravio::X11
