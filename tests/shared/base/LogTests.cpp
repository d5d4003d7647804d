#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string_view>
#include <thread>

#include "shared/base/Log.h"
#include "shared/base/LogWriter.h"
#include "support/LogLines.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// "HH:mm:ss.SSS"
bool isTimestamp(std::string_view text) {
    if (text.size() != 12) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i]));
        const char separator = i == 8 ? '.' : ':';
        if ((i == 2 || i == 5 || i == 8) ? text[i] != separator : !digit) {
            return false;
        }
    }
    return true;
}

LogWriter::Options optionsFor(const fs::path& file, std::uintmax_t limit,
                              LogWriter::SizeRule rule = LogWriter::SizeRule::deleteAtStart) {
    return {.category = "test", .file = file, .limit = limit, .rule = rule, .toStandardOutput = false};
}

TEST(LogWriter, TheStampIsTheLocalTimeOfDay) {
    // A zone five and a half hours east of UTC: the stamp must be its wall clock, hours first.
    const char* saved = std::getenv("TZ");
    const std::string previous = saved ? saved : "";
    ::setenv("TZ", "<+0530>-5:30", 1);
    ::tzset();
    const auto secondsOfDay = [](std::time_t at) { return ((at + 19800) % 86400 + 86400) % 86400; };
    // The stamp reads the system clock; time() reads a coarser copy that can still show the second
    // before just after a second begins.
    const auto now = [] { return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()); };
    const std::time_t before = now();
    const std::string stamp = logTimestamp();
    const std::time_t after = now();
    if (saved) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    ASSERT_TRUE(isTimestamp(stamp)) << stamp;
    const long stamped = std::stol(stamp.substr(0, 2)) * 3600 + std::stol(stamp.substr(3, 2)) * 60 +
                         std::stol(stamp.substr(6, 2));
    EXPECT_TRUE(stamped == secondsOfDay(before) || stamped == secondsOfDay(after))
        << stamp << " is not the zone's time of day";
}

TEST(LogWriter, StampsLinesAndCreatesTheFolder) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "missing/deeper/Pravio.log";
    LogWriter writer(optionsFor(file, 4194304));
    writer.write("Capture: started Grüße");
    writer.write("second");
    writer.flush();
    const std::string text = readAll(file);
    const std::string first = "Capture: started Grüße\n";
    ASSERT_EQ(text.size(), 13 + first.size() + 13 + 7) << text;
    EXPECT_TRUE(isTimestamp(text.substr(0, 12))) << text;
    EXPECT_EQ(text.substr(12, 1 + first.size()), " " + first);
    EXPECT_TRUE(isTimestamp(text.substr(13 + first.size(), 12))) << text;
    EXPECT_EQ(text.substr(25 + first.size()), " second\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(LogWriter, ReplacesAnOversizedFileAtTheFirstWriteOnly) {
    struct Case {
        std::uintmax_t existing;
        bool kept;
    };
    for (const Case c : {Case{5 * 1024 * 1024, false}, Case{3 * 1024 * 1024, true}}) {
        Testing::ScratchDirectory dir;
        const fs::path file = dir.path() / "Pravio.log";
        std::ofstream(file) << std::string(c.existing, 'x');
        LogWriter writer(optionsFor(file, 4194304));
        writer.write("fresh");
        writer.flush();
        const auto size = fs::file_size(file);
        if (c.kept) {
            EXPECT_GT(size, c.existing);
        } else {
            EXPECT_LT(size, 100u);
        }
    }
}

TEST(LogWriter, RestartsWhenPassedForTheViewerRule) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "Pravio-Viewer.log";
    LogWriter writer(optionsFor(file, 100, LogWriter::SizeRule::restartWhenPassed));
    for (int i = 0; i < 20; ++i) {
        writer.write("a line of some thirty bytes");
    }
    writer.flush();
    EXPECT_LE(fs::file_size(file), 140u);
}

// The host's rule: while running, the file never passes its limit; the full one is kept beside it
// as "<name>.1" (the one before that is gone), and the newest lines are in the file.
TEST(LogWriter, MovesTheFullFileAsideWhileRunningForTheHostRule) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "Pravio.log";
    const fs::path aside = dir.path() / "Pravio.log.1";
    LogWriter writer(optionsFor(file, 100, LogWriter::SizeRule::rotateWhenPassed));
    for (int i = 0; i < 20; ++i) {
        writer.write("line " + std::to_string(100 + i) + " of some thirty bytes");
    }
    writer.flush();
    EXPECT_LE(fs::file_size(file), 100u);
    EXPECT_LE(fs::file_size(aside), 100u);
    const std::string newest = readAll(file);
    EXPECT_NE(newest.find("line 119 of"), std::string::npos) << newest;
    const std::string older = readAll(aside);
    EXPECT_NE(older.find("line 11"), std::string::npos) << older;
    EXPECT_EQ(older.find("line 100 of"), std::string::npos) << "only one file is kept beside it";
    EXPECT_EQ(fs::status(aside).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(LogWriter, UnwritableFileNeverFails) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "Pravio.log";
    fs::create_directory(file);  // a folder where the file should be
    LogWriter writer(optionsFor(file, 4194304));
    writer.write("still fine");
    writer.flush();
    EXPECT_TRUE(fs::is_directory(file));
}

TEST(LogWriter, LinesFromOneThreadKeepTheirOrder) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "Pravio.log";
    LogWriter writer(optionsFor(file, 4194304));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                writer.write("t" + std::to_string(t) + " " + std::to_string(i));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    writer.flush();
    std::ifstream in(file);
    std::string line;
    int next[4] = {};
    int lines = 0;
    while (std::getline(in, line)) {
        const int t = line[14] - '0';
        EXPECT_EQ(std::stoi(line.substr(16)), next[t]++);
        ++lines;
    }
    EXPECT_EQ(lines, 800);
}

// A link planted where the file belongs, or a folder others can write, must never make our lines
// land in a file of someone's choosing.
TEST(LogWriter, FollowsNoLinkAndRefusesAFolderOthersCanWrite) {
    Testing::ScratchDirectory dir;
    const fs::path victim = dir.path() / "victim";
    std::ofstream(victim) << "precious\n";
    const fs::path planted = dir.path() / "linked/Pravio.log";
    fs::create_directory(planted.parent_path());
    fs::permissions(planted.parent_path(), fs::perms::owner_all);
    fs::create_symlink(victim, planted);
    const fs::path shared = dir.path() / "shared/Pravio.log";
    fs::create_directory(shared.parent_path());
    fs::permissions(shared.parent_path(), fs::perms::all | fs::perms::sticky_bit);
    for (const fs::path& file : {planted, shared}) {
        SCOPED_TRACE(file);
        LogWriter writer(optionsFor(file, 4194304));
        writer.write("Session: peer line");
        writer.flush();
    }
    EXPECT_EQ(readAll(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(fs::exists(shared));
}

// Standard output that nobody reads stalls the writer; the lines waiting are bounded (the oldest
// go, replaced by one line that counts them) and a flush gives up instead of hanging.
TEST(LogWriter, BlockedOutputDropsTheOldestAndFlushGivesUp) {
    Testing::ScratchDirectory dir;
    const fs::path file = dir.path() / "Pravio.log";
    LogWriter::Options options = optionsFor(file, 1 << 30);
    options.toStandardOutput = true;
    options.queueLimit = 65536;
    options.flushDeadline = std::chrono::milliseconds(200);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int savedOutput = ::dup(STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    constexpr int count = 40000;
    bool flushed = true;
    {
        LogWriter writer(options);
        for (int i = 0; i < count; ++i) {
            writer.write("line " + std::to_string(i) + " of some forty bytes of text");
        }
        flushed = writer.flush();
        // Somebody reads again: everything still queued goes out.
        std::thread drain([&] {
            char chunk[65536];
            while (::read(pipeEnds[0], chunk, sizeof chunk) > 0) {
            }
        });
        bool done = false;
        for (int attempt = 0; attempt < 50 && !done; ++attempt) {
            done = writer.flush();
        }
        EXPECT_TRUE(done);
        ::dup2(savedOutput, STDOUT_FILENO);
        ::close(savedOutput);
        ::close(pipeEnds[1]);
        drain.join();
        ::close(pipeEnds[0]);
    }
    EXPECT_FALSE(flushed) << "output was blocked";
    std::ifstream in(file);
    std::string line;
    int written = 0;
    int dropped = 0;
    int last = -1;
    while (std::getline(in, line)) {
        const std::string text = line.substr(13);
        if (text.ends_with(" lines dropped")) {
            dropped += std::stoi(text);
            continue;
        }
        const int number = std::stoi(text.substr(5));
        EXPECT_GT(number, last);
        last = number;
        ++written;
    }
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(written + dropped, count);
    EXPECT_EQ(last, count - 1) << "the newest lines are kept";
}

TEST(Log, EscapesControlCharacters) {
    EXPECT_EQ(escapedForLog("evil\nname\x1B[31m\x7F ü"), "evil\\x0Aname\\x1B[31m\\x7F ü");
}

// Text that a terminal or viewer would act on, or that reads like one of our own escapes, comes out
// as escapes; printable text from any script passes unchanged.
TEST(Log, EscapesWhatCouldDeceiveAReader) {
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"name\\x0A", "name\\\\x0A"},  // a literal backslash
        {"a\xC2\x9B"
         "31m",
         "a\\u009B31m"},                                        // C1 escape introducer
        {"\xC2\x80\xC2\x85\xC2\x9F", "\\u0080\\u0085\\u009F"},  // C1 range and NEL
        {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},   // line and paragraph separators
        {"\xE2\x80\xAA\xE2\x80\xAE", "\\u202A\\u202E"},         // embeddings and overrides
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\u2066\\u2069"},         // isolates
        {"lone \x9B byte \xFF", "lone \\x9B byte \\xFF"},       // bytes that are not UTF-8
        {"\xC2\xA0\xE2\x80\xB0 \xE2\x81\xA5 \xF0\x9F\x96\xA5 Grüße → 東京",
         "\xC2\xA0\xE2\x80\xB0 \xE2\x81\xA5 \xF0\x9F\x96\xA5 Grüße → 東京"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapedForLog(c.text), c.logged) << c.text;
    }
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Peer text is cut at maxPeerText bytes of what is written, escapes counted whole: a name of
// characters that escape to six bytes is no longer in the log than a plain one.
TEST(Log, PeerTextIsCutAtTwoHundredBytesAfterEscaping) {
    ASSERT_EQ(maxPeerText, 200u);
    const struct {
        const char* name;
        std::string text;
        std::string logged;
    } cases[] = {
        {"a megabyte of U+0085", repeated("\u0085", 524188), repeated("\\u0085", 33) + "\u2026"},
        {"200 plain bytes", std::string(200, 'a'), std::string(200, 'a')},
        {"201 plain bytes", std::string(201, 'a'), std::string(200, 'a') + "\u2026"},
        {"bytes that are not UTF-8", std::string(205, '\xff'), repeated("\\xFF", 50) + "\u2026"},
        {"two-byte characters", repeated("\u00FC", 101), repeated("\u00FC", 100) + "\u2026"},
        {"an escape that would pass the cut", std::string(197, 'a') + "\x1B",
         std::string(197, 'a') + "\u2026"},
    };
    for (const auto& c : cases) {
        const auto logged = escapedForLog(c.text);
        EXPECT_EQ(logged, c.logged) << c.name;
        EXPECT_LE(logged.size(), maxPeerText + std::string_view("\u2026").size()) << c.name;
    }
}

TEST(Log, AMutedScopeLeavesItsThreadsLinesOutAndCountsThem) {
    Testing::LogLines lines;
    {
        LogMute mute(true);
        log("muted one");
        log("muted two");
        EXPECT_EQ(mute.leftOut(), 2u);
        std::thread([] { log("another thread still logs"); }).join();
    }
    {
        LogMute idle(false);
        log("not muted");
        EXPECT_EQ(idle.leftOut(), 0u);
    }
    flushLog();
    EXPECT_TRUE(lines.matching("muted one").empty());
    EXPECT_EQ(lines.matching("another thread still logs").size(), 1u);
    EXPECT_EQ(lines.matching("not muted").size(), 1u);
}

// The host's own log keeps at most 4 MiB in its file while it runs and the full one beside it. It is
// made once per process, so the writing happens in a child of its own.
TEST(Log, TheHostLogMovesItsFullFileAsideAtFourMiBWhileRunning) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            Testing::ScratchDirectory state;
            ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
            ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
            constexpr std::uintmax_t limit = 4 * 1024 * 1024;
            const std::string filler(1000, 'x');
            for (int i = 0; i < 4400; ++i) {
                log("line " + std::to_string(i) + " " + filler);
            }
            flushLog();
            const fs::path file = state.path() / "pravio" / "Pravio.log";
            const fs::path aside = state.path() / "pravio" / "Pravio.log.1";
            std::error_code error;
            const auto kept = fs::file_size(aside, error);
            const bool moved = !error && kept <= limit && kept > limit - 4096;
            const bool bounded = fs::file_size(file, error) <= limit && !error;
            const bool newest = readAll(file).find("line 4399 ") != std::string::npos;
            fs::remove_all(state.path());
            std::fprintf(stderr, "moved %d bounded %d newest %d\n", moved, bounded, newest);
            std::_Exit(moved && bounded && newest ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "moved 1 bounded 1 newest 1");
}

TEST(Log, LivesUnderTheStateHome) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    ::setenv("XDG_STATE_HOME", "/tmp/state-home", 1);
    EXPECT_EQ(logDirectory(), fs::path("/tmp/state-home/pravio"));
    if (saved) {
        ::setenv("XDG_STATE_HOME", saved, 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

}  // namespace
}  // namespace Pravio
