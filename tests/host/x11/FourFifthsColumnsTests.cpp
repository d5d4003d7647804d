#include <gtest/gtest.h>
#include <libyuv/cpu_id.h>
#include <libyuv/scale_row.h>

#include <random>
#include <string>
#include <vector>

#include "host/x11/FourFifthsColumns.h"

namespace Pravio::X11 {
namespace {

// Every sample as the library's own filter makes it, from any first column on, for rows of any
// width, reading nothing of the row past what the library reads (the row ends where its last sample's
// second column is, so a sanitizer sees any read beyond).
TEST(FourFifthsColumns, FiltersAsTheLibraryDoes) {
#ifdef HAS_SCALEFILTERCOLS_SSSE3
    if (!hasFourFifthsColumns()) {
        GTEST_SKIP() << "no SSSE3";
    }
    std::mt19937 random(3);
    struct Step {
        int start, step;
    };
    std::vector<Step> steps;
    // Four fifths from the start of a row and from every column a part of it may start at, and
    // from odd places; then another step, which goes one sample at a time.
    for (int column = 0; column < 8; ++column) {
        steps.push_back({8192 + column * 16384, 81920});
    }
    steps.push_back({8192 + 5 * 65536, 81920});
    steps.push_back({12345, 81920});
    steps.push_back({8192, 85000});
    for (const Step& step : steps) {
        for (const int width : {1, 2, 3, 4, 5, 15, 16, 17, 20, 21, 22, 36, 37, 63, 64, 100, 1024, 2048}) {
            SCOPED_TRACE("start " + std::to_string(step.start) + " step " + std::to_string(step.step) +
                         " width " + std::to_string(width));
            const auto last = (static_cast<long>(step.start) + long(width - 1) * step.step) >> 16;
            std::vector<std::uint8_t> row(static_cast<std::size_t>(last + 2));
            for (auto& sample : row) {
                sample = static_cast<std::uint8_t>(random());
            }
            std::vector<std::uint8_t> ours(static_cast<std::size_t>(width)), theirs(ours.size());
            filterFourFifthsColumns(ours.data(), row.data(), width, step.start, step.step);
            libyuv::ScaleFilterCols_SSSE3(theirs.data(), row.data(), width, step.start, step.step);
            EXPECT_EQ(ours, theirs);
        }
    }
#else
    GTEST_SKIP() << "the library has no SSSE3 column filter here";
#endif
}

}  // namespace
}  // namespace Pravio::X11
