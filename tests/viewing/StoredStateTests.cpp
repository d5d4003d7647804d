/*
 * Checks what the viewer keeps on disk: stream preferences, saved and forgotten hosts, and its log
 * file. The first two go through a Defaults store in a scratch directory, and are written by one
 * call and read back by a fresh load or a new SavedHosts. Unreadable stored data must give
 * defaults or an empty list, not a partial result. The log test points XDG_STATE_HOME at its own
 * directory before the first line is logged, and flushes before each look at the file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "shared/base/Defaults.h"
#include "support/ScratchDirectory.h"
#include "viewing/SavedHosts.h"
#include "viewing/StreamPrefs.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

// The directory is declared before the store because members are built in that order and the
// store's path comes from it.
struct StoredState : ::testing::Test {
    Testing::ScratchDirectory scratch;
    Defaults defaults{scratch.path() / "defaults.json"};

    // Stores raw text under a key, so that a test can plant JSON that is incomplete or broken.
    void storeText(const char* key, std::string_view json) { defaults.setData(key, asBytes(json)); }
};

TEST_F(StoredState, PreferencesReadBackOrFallBackToTheDefaults) {
    // What a record with just the required keys must load as: missing optional keys stay unset and
    // do not take the default values. Any fault in the record gives the full defaults instead,
    // even when the other keys are good.
    StreamPrefs bare;
    bare.loupe.reset();
    bare.loupeSize.reset();
    bare.loupeZoom.reset();
    bare.loupeOnPointer.reset();
    bare.autoKeyboard.reset();
    bare.trackpadSpeed.reset();
    bare.picture.reset();
    bare.fps = 30;
    bare.quality = "speed";
    bare.resolution = 0.5;
    bare.fitWindows = true;
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        StreamPrefs expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, StreamPrefs{}},
        {"only the required keys", R"({"fps":30,"quality":"speed","resolution":0.5,"fitWindows":true})",
         bare},
        {"required key missing", R"({"fps":30,"quality":"speed","resolution":0.5})", StreamPrefs{}},
        {"wrong type", R"({"fps":"30","quality":"speed","resolution":0.5,"fitWindows":true})", StreamPrefs{}},
        {"optional of wrong type",
         R"({"fps":30,"quality":"speed","resolution":0.5,"fitWindows":true,"loupe":1})", StreamPrefs{}},
        {"not JSON", "{fps", StreamPrefs{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's record, which the case with nothing stored would otherwise
        // read.
        defaults.remove(StreamPrefs::defaultsKey);
        if (c.stored) {
            storeText(StreamPrefs::defaultsKey, *c.stored);
        }
        EXPECT_EQ(StreamPrefs::load(defaults), c.expected);
    }
    StreamPrefs changed;
    changed.picture = 1440;
    changed.trackpadSpeed.reset();
    changed.save(defaults);
    EXPECT_EQ(StreamPrefs::load(defaults), changed);
    const auto stored = defaults.data(StreamPrefs::defaultsKey);
    ASSERT_TRUE(stored);
    // An unset option is left out of the JSON, and a missing key loads as unset, so the record
    // survives the round trip.
    EXPECT_EQ(std::string(asText(*stored)).find("trackpadSpeed"), std::string::npos);

    // A value JSON can't hold removes the key, so the next load gives the defaults.
    changed.resolution = std::nan("");
    changed.save(defaults);
    EXPECT_FALSE(defaults.data(StreamPrefs::defaultsKey));
}

TEST_F(StoredState, SavedHostsKeepOrderAndForgottenMarks) {
    {
        SavedHosts hosts(defaults);
        // Saving a host clears its forgotten mark, so marking B first shows that the later save
        // undoes it.
        hosts.markForgotten("B", true);
        hosts.save({"A", "First", "fa", "linux"});
        hosts.save({"B", "Second", "fb", std::nullopt});
        hosts.save({"A", "First again", "fa", "linux"});
        EXPECT_FALSE(hosts.isForgotten("B"));
    }
    SavedHosts reread(defaults);
    ASSERT_EQ(reread.saved().size(), 2u);
    // Saving A again moved it behind B and replaced its name, so the list still has two entries.
    EXPECT_EQ(reread.saved()[0], (SavedHost{"B", "Second", "fb", std::nullopt}));
    EXPECT_EQ(reread.saved()[1].name, "First again");
    const auto stored = defaults.data(SavedHosts::savedKey);
    EXPECT_EQ(std::string(asText(*stored)).find("\"platform\":null"), std::string::npos);

    // Neither call is followed by a separate save, yet a new SavedHosts sees both results: each
    // writes to the store itself.
    reread.remove("A");
    reread.markForgotten("A", true);
    SavedHosts after(defaults);
    EXPECT_EQ(after.saved().size(), 1u);
    EXPECT_TRUE(after.isForgotten("A"));
}

TEST_F(StoredState, OneBadSavedRecordDropsTheWholeList) {
    // In the first text host A is complete and B lacks its fingerprint, and A is lost as well. The
    // others are an object in place of a list, a list of numbers, and text that is not JSON.
    for (const char* json : {R"([{"hostID":"A","name":"x","fingerprint":"f"},{"hostID":"B","name":"y"}])",
                             R"({"hostID":"A"})", "[1]", "nonsense"}) {
        storeText(SavedHosts::savedKey, json);
        EXPECT_TRUE(SavedHosts(defaults).saved().empty()) << json;
    }
    // The forgotten list follows the same rule: the number 2 costs the valid "A" too.
    defaults.setValue(SavedHosts::forgottenKey, nlohmann::json::array({"A", 2}));
    EXPECT_TRUE(SavedHosts(defaults).forgotten().empty());
}

TEST_F(StoredState, UnchangedForgottenMarkWritesNothing) {
    SavedHosts hosts(defaults);
    hosts.markForgotten("A", false);
    EXPECT_FALSE(defaults.value(SavedHosts::forgottenKey));
    hosts.markForgotten("A", true);
    EXPECT_TRUE(defaults.value(SavedHosts::forgottenKey));
}

// Gives empty text when the file can't be opened, so a missing log fails the caller's comparison.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(ViewerLogFile, LinesAreStampedAndTheFileRestartsPastTwoMebibytes) {
    Testing::ScratchDirectory state;
    state.useAs("XDG_STATE_HOME");
    const auto path = state.path() / "pravio" / "Pravio-Viewer.log";
    viewerLog("first line\nwith a line feed");
    flushViewerLog();
    ASSERT_EQ(viewerLogPath(), path);
    const std::string first = fileText(path);
    // The stamp takes 13 characters, trailing space included; "12:34:56.789 " would fit. The line
    // feed inside the message is kept, its second half gets no stamp, and one line feed is added
    // at the end.
    ASSERT_EQ(first.size(), 13 + std::string("first line\nwith a line feed\n").size());
    EXPECT_EQ(first[2], ':');
    EXPECT_EQ(first[8], '.');
    EXPECT_EQ(first.substr(13), "first line\nwith a line feed\n");

    struct Case {
        std::uintmax_t size;
        bool restarted;
    };
    // A file exactly at the limit still grows; one byte more and it starts afresh with just the
    // new line. That line is 18 bytes: 13 of stamp, 4 of "next" and a line feed.
    for (const Case c : {Case{viewerLogLimit, false}, Case{viewerLogLimit + 1, true}}) {
        std::filesystem::resize_file(path, c.size);
        viewerLog("next");
        flushViewerLog();
        const auto size = std::filesystem::file_size(path);
        EXPECT_EQ(size, c.restarted ? 18u : c.size + 18) << c.size;
    }

    // A file that can't be written costs its line only.
    std::filesystem::remove(path);
    // Without write permission on the directory the log can't be created anew. The file is removed
    // first because an existing one could still be written to.
    std::filesystem::permissions(path.parent_path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    viewerLog("lost");
    flushViewerLog();
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    // Root is not held back by permission bits, so the file may exist then.
    if (::geteuid() != 0) {
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // The earlier failure must not stick: the next line creates the file again.
    viewerLog("back");
    flushViewerLog();
    EXPECT_NE(fileText(path).find("back"), std::string::npos);
}

}  // namespace
}  // namespace Pravio
