/*
 * Checks that launching by desktop file id starts the command of the matching entry, and that ids
 * of another form start nothing. The fixture points the XDG variables at a scratch folder before
 * each case. A case writes an entry there, launches it and looks for a marker file that the
 * entry's Exec line touches. The queue case swaps in manual executors, so the test decides when a
 * launch runs and when its answer arrives.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host/service/AppLauncher.h"
#include "host/service/GIOLauncher.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private set of XDG application folders holding the entries a test writes.
class AppLauncherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // XDG_DATA_DIRS names a folder that is not created, so entries installed on the machine
        // cannot answer for an id. Left unset, it would fall back to the system's own folders.
        home.useAs("XDG_DATA_HOME");
        ::setenv("XDG_DATA_DIRS", (home.path() / "none").c_str(), 1);
        fs::create_directories(home.path() / "applications");
    }

    // The command goes into the Exec line unescaped, so a path in it must hold no spaces or other
    // characters that Exec treats specially.
    void writeEntry(const std::string& id, const std::string& exec) {
        std::ofstream(home.path() / "applications" / id)
            << "[Desktop Entry]\nType=Application\nName=Fixture\nExec=" << exec << "\n";
    }

    // Polls because the command runs in a process of its own: up to 200 waits of 10 ms, about 2 s.
    // The final check decides, so a file made during the last wait still counts.
    static bool appears(const fs::path& file) {
        for (int i = 0; i < 200 && !fs::exists(file); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return fs::exists(file);
    }

    Testing::ScratchDirectory home;
};

TEST_F(AppLauncherFixture, StartsTheEntrysOwnCommand) {
    const auto marker = home.path() / "launched";
    writeEntry("net.pravio.Fixture.desktop", "touch " + marker.string());
    const auto result = AppLauncher::launch("net.pravio.Fixture.desktop");
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.error, std::nullopt);
    EXPECT_TRUE(appears(marker));
}

// The folders can change within one process, as between the cases of a test program: what starts
// is the entry the folders hold now, the one the catalog lists.
TEST_F(AppLauncherFixture, StartsTheEntryOfTheFoldersAsTheyAreNow) {
    // This first launch makes the process look into the first folder before the variable changes,
    // so a list kept from first use would show up as a failure below.
    writeEntry("net.pravio.Fixture.desktop", "true");
    ASSERT_TRUE(AppLauncher::launch("net.pravio.Fixture.desktop").found);
    Testing::ScratchDirectory later;
    later.useAs("XDG_DATA_HOME");
    fs::create_directories(later.path() / "applications");
    const auto marker = later.path() / "launched";
    // writeEntry() writes below home, so the entry in the second folder is written by hand.
    std::ofstream(later.path() / "applications" / "net.pravio.Later.desktop")
        << "[Desktop Entry]\nType=Application\nName=Later\nExec=touch " << marker.string() << "\n";
    EXPECT_TRUE(AppLauncher::launch("net.pravio.Later.desktop").found);
    EXPECT_TRUE(appears(marker));
}

TEST_F(AppLauncherFixture, AnEntryWhoseProgramIsNotInstalledCountsAsNoApplication) {
    writeEntry("broken.desktop", "pravio-no-such-program-here");
    EXPECT_FALSE(AppLauncher::launch("broken.desktop").found);
}

TEST_F(AppLauncherFixture, IdsThatAreNotPlainDesktopFileNamesStartNothing) {
    const auto marker = home.path() / "launched";
    writeEntry("good.desktop", "touch " + marker.string());
    // The entry below sub makes "sub/good.desktop" the path of a real file, so its refusal cannot
    // be put down to a missing one. It touches the same marker as the plain entry.
    fs::create_directories(home.path() / "applications" / "sub");
    std::ofstream(home.path() / "applications" / "sub" / "good.desktop")
        << "[Desktop Entry]\nType=Application\nName=Sub\nExec=touch " << marker.string() << "\n";
    const std::string outside = (home.path() / "applications" / "good.desktop").string();
    const char* ids[] = {
        "",
        "good",
        ".desktop",
        "../applications/good.desktop",
        "sub/good.desktop",
        outside.c_str(),
        "good.desktop; touch x",
        "$(touch x).desktop",
        "`touch x`.desktop",
        "good.desktop\n",
        "-good.desktop",
        ".good.desktop",
        "go od.desktop",
        "missing.desktop",
    };
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(AppLauncher::launch(id).found);
    }
    // Absence cannot be polled for, so a command started by mistake gets 200 ms to leave its
    // marker.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(marker));
}

// The launches run on the calls queue one at a time, each answered on the main queue in turn; a few
// wait behind the one under way and the rest are dropped.
TEST_F(AppLauncherFixture, GIOLaunchesOneAtATimeOffTheMainQueue) {
    writeEntry("net.pravio.Fixture.desktop", "true");
    const auto main = std::make_shared<Testing::ManualExecutor>();
    const auto calls = std::make_shared<Testing::ManualExecutor>();
    const auto launcher = GIOLauncher::make(main, calls);
    std::vector<std::string> answered;
    // One launch under way, waitingAtMost behind it, and two more that must be dropped.
    const std::size_t asked = GIOLauncher::waitingAtMost + 3;
    for (std::size_t i = 0; i < asked; ++i) {
        // Odd requests name the real entry and even ones a missing entry, so a result handed to
        // the wrong request is noticed.
        const std::string id =
            i % 2 ? "net.pravio.Fixture.desktop" : "missing" + std::to_string(i) + ".desktop";
        launcher->launch(id, [&answered, id](Launcher::Result result) {
            EXPECT_EQ(result.found, id == "net.pravio.Fixture.desktop") << id;
            answered.push_back(id);
        });
    }
    EXPECT_EQ(main->pendingCount(), 0u);
    while (calls->pendingCount() > 0) {
        EXPECT_EQ(calls->pendingCount(), 1u);
        calls->runPending();
        main->runPending();
    }
    ASSERT_EQ(answered.size(), GIOLauncher::waitingAtMost + 1);
    EXPECT_EQ(answered.front(), "missing0.desktop");
    // The last request kept has index waitingAtMost. This expected name holds only while that
    // number is even, since odd indexes use the real entry.
    EXPECT_EQ(answered.back(), "missing" + std::to_string(GIOLauncher::waitingAtMost) + ".desktop");
}

TEST(AppLauncherIDs, DesktopFileIDForm) {
    struct Case {
        const char* id;
        bool ok;
    };
    const Case cases[] = {
        {"org.gnome.Nautilus.desktop", true},
        {"libreoffice-writer.desktop", true},
        {"a_b+c.desktop", true},
        {"x.desktop", true},
        {"x.Desktop", false},
        {"x", false},
        {"a..b.desktop", false},
        {"a/b.desktop", false},
        {"a b.desktop", false},
        {"a|b.desktop", false},
        {"a&b.desktop", false},
        {"ü.desktop", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppLauncher::isDesktopFileID(c.id), c.ok) << c.id;
    }
}

}  // namespace
}  // namespace Pravio
