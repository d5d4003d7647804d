/*
 * Exercises the JSON settings store on real files in a scratch folder. A change takes effect in
 * memory at once and is written later by the store's own thread, so tests call flush before they
 * look at the file and then open a second store on the same path to see what was really kept. The
 * rest covers what must not lose or expose settings: damaged or unreadable files, files open to
 * others, failing writes and leftovers of killed ones. The last tests cover the limit on open
 * files and the standard path.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>

#include "shared/base/BlockingCall.h"
#include "shared/base/Defaults.h"
#include "shared/base/FileIO.h"
#include "support/LogLines.h"
#include "support/OnMarkedMain.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that can't be opened reads as empty text, so a missing file shows up as a mismatch in the
// comparison.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before a store opens it.
    std::ofstream(file, std::ios::binary) << text;
}

class DefaultsStore : public ::testing::Test {
protected:
    // The pravio folder doesn't exist at first. Tests that don't write a file beforehand leave it
    // to the store to create it.
    fs::path file() const { return scratch.path() / "pravio/defaults.json"; }

    Testing::ScratchDirectory scratch;
};

TEST_F(DefaultsStore, EveryValueComesBackWithItsTypeAfterAReload) {
    // The zero byte would cut the data short if it were handled as a C string, and 0xFB and 0xFF
    // lead to the Base64 characters beyond letters and digits.
    const Bytes data = {0x00, 0xFB, 0xFF, 0x10};
    // The 123 milliseconds at the end would be lost if dates were kept in whole seconds.
    const auto date = Defaults::Date(std::chrono::milliseconds(1766000000123));
    {
        Defaults defaults(file());
        defaults.setBool("mirrorThisMac", true);
        defaults.setBool("allowPairing", false);
        defaults.setInteger("count", 1);
        // This is -(2^53 + 1), the first whole number below zero that a double can't hold, so it
        // comes back exact only if integers never pass through one.
        defaults.setInteger("negative", -9007199254740993);
        // A whole value stored as a double has to stay one: further down, reading it as an integer
        // must give nothing.
        defaults.setDouble("fraction", 1.0);
        defaults.setDouble("third", 1.0 / 3.0);
        defaults.setString("menu.tab", "others");
        defaults.setData("pairedDevices", data);
        defaults.setDate("updates.lastChecked", date);
        defaults.setValue("list",
                          json::array({1, "two", Defaults::dataValue(data), json::object({{"a", false}})}));
        // Empty data is still a value and has to come back as empty bytes, not as missing.
        defaults.setValue("dictionary", json::object({{"key", Defaults::dataValue({})}}));
        defaults.flush();
        EXPECT_TRUE(defaults.lastWriteSucceeded());
    }
    const Defaults reloaded(file());
    EXPECT_EQ(reloaded.boolean("mirrorThisMac"), true);
    EXPECT_EQ(reloaded.boolean("allowPairing"), false);
    EXPECT_EQ(reloaded.integer("count"), 1);
    EXPECT_EQ(reloaded.integer("negative"), -9007199254740993);
    EXPECT_EQ(reloaded.number("fraction"), 1.0);
    EXPECT_EQ(reloaded.number("third"), 1.0 / 3.0);
    EXPECT_EQ(reloaded.string("menu.tab"), "others");
    EXPECT_EQ(reloaded.data("pairedDevices"), data);
    EXPECT_EQ(reloaded.date("updates.lastChecked"), date);
    const auto list = reloaded.array("list");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[0], 1);
    EXPECT_EQ(Defaults::dataOf((*list)[2]), data);
    EXPECT_EQ((*list)[3]["a"], false);
    const auto dictionary = reloaded.dictionary("dictionary");
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(Defaults::dataOf((*dictionary)["key"]), Bytes{});

    // No value reads as another type: a fraction is not an integer, a truth value not a number,
    // data not text, text not data.
    EXPECT_FALSE(reloaded.integer("fraction"));
    EXPECT_FALSE(reloaded.integer("mirrorThisMac"));
    EXPECT_FALSE(reloaded.number("mirrorThisMac"));
    EXPECT_FALSE(reloaded.boolean("count"));
    EXPECT_FALSE(reloaded.string("pairedDevices"));
    EXPECT_FALSE(reloaded.data("menu.tab"));
    EXPECT_FALSE(reloaded.date("pairedDevices"));
    // Data is stored as an object with a tag, yet it must not read as a dictionary.
    EXPECT_FALSE(reloaded.dictionary("pairedDevices"));
    EXPECT_FALSE(reloaded.array("dictionary"));
    EXPECT_FALSE(reloaded.boolean("absent"));
    // The one conversion allowed: an integer may be read as a number, though not the other way
    // round.
    EXPECT_EQ(reloaded.number("count"), 1.0);
}

// A write waits for the disk: the main queue only makes the change, and the store's own thread
// writes it, the newest values each time, so the last change is what the file holds.
TEST_F(DefaultsStore, ChangesAreWrittenOffTheMainQueueAndTheLastOneWins) {
    Defaults defaults(file());
    // Atomic, because the callback runs on the store's thread while the test reads the values from
    // its own.
    std::atomic<int> written = 0;
    std::atomic<bool> writtenOffMain = true;
    defaults.setOnWritten([&] {
        written += 1;
        writtenOffMain = writtenOffMain && !BlockingCall::onMainThread();
    });
    // Inside here the thread counts as the main queue's, so a write done directly by one of these
    // calls would turn writtenOffMain false.
    Testing::onMarkedMain([&] {
        for (int i = 1; i <= 200; ++i) {
            defaults.setInteger("count", i);
        }
        defaults.remove("gone");
    });
    defaults.flush();
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_GE(written.load(), 1);
    // One write for each change would bring the count to 200 or more.
    EXPECT_LT(written.load(), 200) << "a burst of changes is written together";
    EXPECT_TRUE(writtenOffMain);
    EXPECT_EQ(Defaults(file()).integer("count"), 200);
}

TEST_F(DefaultsStore, FileIsPrivateJSONWrittenWhole) {
    Defaults defaults(file());
    defaults.setData("blob", Bytes{0xFB, 0xFF});
    defaults.setDouble("fraction", 2.0);
    defaults.flush();
    EXPECT_EQ(::access(file().c_str(), F_OK), 0);
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file().parent_path().c_str(), &info), 0);
    // The store created this folder itself, so the mode shows that it doesn't leave the
    // permissions to the umask.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const json stored = json::parse(readText(file()));
    // The bits of FB FF split into 62, 63 and, filled up with zeros, 60, which Base64 writes as
    // "+", "/" and "8", with one "=" as padding.
    EXPECT_EQ(stored["blob"], json::object({{"$data", "+/8="}}));
    // 2.0 has to be written with its fraction, or it would come back as an integer.
    EXPECT_TRUE(stored["fraction"].is_number_float());
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    defaults.remove("blob");
    // The removal shows in memory at once, before anything is written.
    EXPECT_FALSE(defaults.data("blob"));
    defaults.flush();
    EXPECT_FALSE(json::parse(readText(file())).contains("blob"));
    EXPECT_FALSE(Defaults(file()).data("blob"));
}

TEST_F(DefaultsStore, ValuesWithoutAJSONFormDoNotBreakTheFile) {
    Defaults defaults(file());
    defaults.setDouble("ratio", 0.5);
    // JSON can't express infinity. Setting it clears the key, so the earlier 0.5 must not linger
    // as if it were current.
    defaults.setDouble("ratio", std::numeric_limits<double>::infinity());
    EXPECT_FALSE(defaults.number("ratio"));
    defaults.setString("name", "caf\xC3\xA9 \xFF");
    defaults.flush();
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    const Defaults reloaded(file());
    // The valid two-byte character is kept and only the stray FF is replaced, by EF BF BD, which
    // is U+FFFD in UTF-8.
    EXPECT_EQ(reloaded.string("name"), "caf\xC3\xA9 \xEF\xBF\xBD");
    EXPECT_FALSE(reloaded.number("ratio"));
}

TEST_F(DefaultsStore, UnreadableFileStartsEmptyAndIsKeptAside) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {{"not JSON", "{\"mirrorThisMac\": tru"},
                 {"not an object", "[true]"},
                 {"not UTF-8", "{\"a\":\"\xFF\"}"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file and the damaged copy of the case before, so that each case can use the
        // plain ".damaged" name.
        fs::remove_all(file().parent_path());
        writeText(file(), c.text);
        Defaults defaults(file());
        EXPECT_FALSE(defaults.boolean("mirrorThisMac"));
        // Opening the store leaves the bad file in place; it is set aside only when a change has
        // to be written.
        EXPECT_EQ(readText(file()), c.text) << "reading changes nothing";
        defaults.setBool("allowPairing", true);
        defaults.flush();
        EXPECT_EQ(readText(file().string() + ".damaged"), c.text);
        EXPECT_EQ(Defaults(file()).boolean("allowPairing"), true);
    }
}

// A file that is there but can't be read now (here a folder in its place) may hold the paired
// devices: nothing is written over it or moved, and changes live on in memory.
TEST_F(DefaultsStore, FileThatCannotBeReadIsLeftAlone) {
    Testing::LogLines log;
    // The folder inside lets the test see afterwards that nothing was removed or replaced.
    fs::create_directories(file() / "inside");
    Defaults defaults(file());
    defaults.setInteger("count", 3);
    defaults.setBool("allowPairing", true);
    defaults.flush();
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(defaults.integer("count"), 3);
    EXPECT_EQ(defaults.boolean("allowPairing"), true);
    EXPECT_TRUE(fs::is_directory(file() / "inside"));
    EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
    // Two changes and a flush run into the same obstacle, but it is logged a single time.
    EXPECT_EQ(log.matching("Settings: ").size(), 1u);
}

// Too many open files at start is a passing fault: the first change reads the file after all and
// writes the stored values together with the new one.
TEST_F(DefaultsStore, PassingOpenErrorLosesNothing) {
    writeText(file(), R"({"pairedDevices": {"$data": "AQI="}, "mirrorThisMac": true})");
    std::optional<Defaults> defaults;
    {
        rlimit saved{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // dup returns the lowest free descriptor. With the soft limit set to that number, say 7,
        // only 0 to 6 may be handed out, and those are taken, so the next open fails while
        // descriptors already open keep working.
        const int lowest = ::dup(0);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        // The store tries to read its file here, while no descriptor can be had. The limit is put
        // back right after, so later opens succeed.
        defaults.emplace(file());
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    EXPECT_FALSE(defaults->boolean("mirrorThisMac")) << "the file could not be opened";
    defaults->setBool("allowPairing", true);
    // The stored file still says true for this key. Taking over the stored values must not bring
    // it back.
    defaults->remove("mirrorThisMac");
    defaults->flush();
    EXPECT_TRUE(defaults->lastWriteSucceeded());
    EXPECT_FALSE(fs::exists(file().string() + ".damaged"));
    const Defaults reloaded(file());
    // "AQI=" is the Base64 form of the bytes 1 and 2.
    EXPECT_EQ(reloaded.data("pairedDevices"), (Bytes{1, 2}));
    EXPECT_EQ(reloaded.boolean("allowPairing"), true);
    EXPECT_FALSE(reloaded.boolean("mirrorThisMac")) << "removed in this run";
    // The running store has also taken over the value it missed at the start, not just written it
    // back.
    EXPECT_EQ(defaults->data("pairedDevices"), (Bytes{1, 2}));
}

TEST_F(DefaultsStore, EarlierDamagedCopyIsNeverReplaced) {
    writeText(file().string() + ".damaged", "first damaged copy");
    writeText(file(), "{second");
    Defaults defaults(file());
    defaults.setBool("allowPairing", true);
    defaults.flush();
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    EXPECT_EQ(readText(file().string() + ".damaged"), "first damaged copy");
    // The second copy is looked for by its content, as the test doesn't depend on the name the
    // store picks for it.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        if (readText(entry.path()) == "{second") {
            kept.push_back(entry.path().filename().string());
        }
    }
    EXPECT_EQ(kept.size(), 1u) << "the second damaged file is set aside under a name of its own";
    EXPECT_EQ(Defaults(file()).boolean("allowPairing"), true);
}

// Another user could plant a paired device in a settings folder or file they own or may write:
// neither is read nor written, with one log line, and the settings live for the run only.
TEST_F(DefaultsStore, FolderOrFileOpenToOthersIsRefused) {
    const std::string stored = R"({"pairedDevices": {"$data": "AQI="}})";
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> open;
    } cases[] = {
        {"folder others may write", [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 0777); }},
        {"file others may write", [](const fs::path& f) { ::chmod(f.c_str(), 0666); }},
        {"folder its group may write", [](const fs::path& f) { ::chmod(f.parent_path().c_str(), 0770); }},
        {"file its group may write", [](const fs::path& f) { ::chmod(f.c_str(), 0660); }},
        {"folder of another owner",
         [](const fs::path& f) { ASSERT_EQ(::chown(f.parent_path().c_str(), 65534, 65534), 0); }},
        {"file of another owner", [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file().parent_path());
        writeText(file(), stored);
        ::chmod(file().parent_path().c_str(), 0700);
        ::chmod(file().c_str(), 0600);
        // Each case starts from modes 0700 and 0600 and changes one mode or owner, so a refusal
        // can only come from that change. Giving a file to another owner takes privileges, so
        // those two cases need a test run that has them.
        c.open(file());
        // The log is captured before the store opens, so a line written while opening is counted
        // too.
        Testing::LogLines log;
        Defaults defaults(file());
        EXPECT_FALSE(defaults.data("pairedDevices"));
        // Nothing has changed yet, but the flush must not pass for a successful write.
        defaults.flush();
        EXPECT_FALSE(defaults.lastWriteSucceeded());
        defaults.setBool("allowPairing", true);
        defaults.setBool("allowPairing", false);
        EXPECT_EQ(defaults.boolean("allowPairing"), false);
        EXPECT_EQ(readText(file()), stored) << "nothing is written there";
        const auto lines = log.matching("Settings: ");
        // Opening, flushing and two changes together give one line, not one for each.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("open to other users"), std::string::npos) << lines[0];
    }
}

// A change made while a write is on its way to the disk (the store's lock is free meanwhile) is
// written after it: a large value keeps each write long enough to be seen under way, by the
// temporary file it is writing.
TEST_F(DefaultsStore, AChangeMadeDuringAWriteReachesTheFile) {
    Defaults defaults(file());
    const auto writing = [&] {
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            // The dot at the end leaves out the settings file itself and matches only names that
            // continue after it.
            if (entry.path().filename().string().starts_with("defaults.json.")) {
                return true;
            }
        }
        return false;
    };
    defaults.setInteger("count", 0);
    defaults.flush();
    bool seen = false;
    // Seeing a write under way is a matter of timing, so there are up to 20 attempts, ending with
    // the first that succeeds.
    for (int attempt = 1; attempt <= 20 && !seen; ++attempt) {
        // 8 MiB of one letter, a different one for each attempt, so that every attempt really
        // changes the value.
        defaults.setString("large", std::string(8 << 20, static_cast<char>('a' + attempt % 26)));
        // Looks without sleeping, so as not to miss a short write, and gives up after five
        // seconds.
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             !seen && std::chrono::steady_clock::now() < until;) {
            seen = writing();
        }
        // If a write was seen, it took its values before this change. Were the change not noted as
        // still unwritten, flush would return with the old count in the file.
        defaults.setInteger("count", attempt);
        defaults.flush();
        EXPECT_EQ(Defaults(file()).integer("count"), attempt) << "attempt " << attempt;
    }
    EXPECT_TRUE(seen) << "no write was seen under way";
}

// Once every change so far has been written, the store says whether they reached the disk.
TEST_F(DefaultsStore, WhenWrittenTellsWhetherTheChangesSoFarReachedTheDisk) {
    Defaults defaults(file());
    // Waits for the answer before returning, which keeps the local promise alive until the
    // callback has used it.
    const auto outcome = [&] {
        std::promise<bool> told;
        defaults.whenWritten([&](bool written) { told.set_value(written); });
        return told.get_future().get();
    };
    defaults.setInteger("count", 1);
    EXPECT_TRUE(outcome());
    fs::remove_all(file().parent_path());
    // A plain file where the folder belongs makes it impossible to create the folder, so the next
    // write has to fail.
    writeText(scratch.path() / "pravio", "in the way");
    defaults.setInteger("count", 2);
    EXPECT_FALSE(outcome()) << "told before the failed write, or as the last good one went";
    fs::remove(scratch.path() / "pravio");
    defaults.setInteger("count", 3);
    // The failure before must not stick: the answer is about the latest write.
    EXPECT_TRUE(outcome());
    EXPECT_EQ(Defaults(file()).integer("count"), 3);
}

// A write that fails (here the folder is gone and a file stands in its place) is logged once; the
// change stays in memory and the next write that can succeed stores it.
TEST_F(DefaultsStore, FailedWriteIsLoggedOnceAndRetriedAtTheNextChange) {
    Testing::LogLines log;
    Defaults defaults(file());
    defaults.setInteger("count", 1);
    defaults.flush();
    ASSERT_TRUE(defaults.lastWriteSucceeded());
    fs::remove_all(file().parent_path());
    writeText(scratch.path() / "pravio", "in the way");
    defaults.setBool("removed", true);
    // Set and removed again while writes fail, this key must not turn up in the file once writing
    // works.
    defaults.remove("removed");
    defaults.setInteger("count", 2);
    defaults.flush();
    EXPECT_FALSE(defaults.lastWriteSucceeded());
    EXPECT_EQ(log.matching("Settings: can't write").size(), 1u);
    fs::remove(scratch.path() / "pravio");
    // This change prompts a new write, which also has to carry the count of 2 that couldn't be
    // stored before.
    defaults.setBool("allowPairing", true);
    defaults.flush();
    EXPECT_TRUE(defaults.lastWriteSucceeded());
    const Defaults reloaded(file());
    EXPECT_EQ(reloaded.integer("count"), 2);
    EXPECT_EQ(reloaded.boolean("allowPairing"), true);
    EXPECT_FALSE(reloaded.boolean("removed"));
}

// A write killed between its temporary file and the rename leaves that file behind; the next start
// removes it and nothing else.
TEST_F(DefaultsStore, TemporaryFilesOfKilledWritesAreRemovedAtStart) {
    writeText(file(), R"({"count": 1})");
    writeText(file().string() + ".a1B2c3", "{\"count\": 9");
    writeText(file().string() + ".damaged", "kept");
    // It has the same ending as a leftover, but belongs to another file, so it isn't this store's
    // to remove.
    writeText(file().parent_path() / "other.json.a1B2c3", "kept");
    // Opening alone does the cleaning; no change or flush follows.
    const Defaults defaults(file());
    EXPECT_EQ(defaults.integer("count"), 1);
    EXPECT_FALSE(fs::exists(file().string() + ".a1B2c3"));
    EXPECT_TRUE(fs::exists(file().string() + ".damaged"));
    EXPECT_TRUE(fs::exists(file().parent_path() / "other.json.a1B2c3"));
}

TEST_F(DefaultsStore, TaggedValuesMustBeWellFormed) {
    // "AA" lacks its padding, 5 is not text, and the second key makes "c" an ordinary dictionary.
    // "soon" is not a number, 1e300 lies beyond any date the type can hold, and the last value is
    // 2^64 - 1, too large for a signed 64-bit integer.
    writeText(file(), R"({"a": {"$data": "AA"}, "b": {"$data": 5}, "c": {"$data": "AA==", "x": 1},
                         "d": {"$date": "soon"}, "e": {"$date": 1e300}, "big": 18446744073709551615})");
    const Defaults defaults(file());
    EXPECT_FALSE(defaults.data("a"));
    EXPECT_FALSE(defaults.data("b"));
    EXPECT_FALSE(defaults.data("c"));
    EXPECT_TRUE(defaults.dictionary("c"));
    EXPECT_FALSE(defaults.date("d"));
    EXPECT_FALSE(defaults.date("e"));
    EXPECT_FALSE(defaults.integer("big"));
}

TEST(Defaults, WithoutAFileKeepsSettingsForTheRunOnly) {
    Defaults defaults(std::nullopt);
    defaults.setBool("allowPairing", true);
    EXPECT_EQ(defaults.boolean("allowPairing"), true);
    // With no file there is nothing to write, yet flush still returns, and the result says that
    // nothing was stored.
    defaults.flush();
    EXPECT_FALSE(defaults.lastWriteSucceeded());
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The test lowers the soft limit to 1024, so the hard limit has to lie well above that for a
    // rise to show.
    if (saved.rlim_max < 2048) {
        GTEST_SKIP() << "the hard limit leaves no room to test";
    }
    rlimit low = saved;
    low.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    // The returned value is the limit now in force; getrlimit then confirms that the system
    // agrees.
    EXPECT_EQ(raiseOpenFileLimit(), static_cast<std::uint64_t>(saved.rlim_max));
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(DefaultsPath, FollowsTheConfigurationHome) {
    Testing::ScratchDirectory scratch;
    // Points the variable at the scratch folder, so the expected path doesn't depend on the user's
    // own configuration.
    scratch.useAs("XDG_CONFIG_HOME");
    EXPECT_EQ(Defaults::standardPath(), scratch.path() / "pravio/defaults.json");
}

}  // namespace
}  // namespace Pravio
