/*
 * Checks how the base folders follow from environment variables, with the password database as the
 * fallback for the home folder. Most tests set variables through scoped objects, call a lookup and
 * compare the path with an expected one. The last test forks a child that gives up its user
 * identity and reports back through its exit status.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shared/base/Defaults.h"
#include "shared/base/Log.h"
#include "shared/base/XDGDirectories.h"
#include "shared/identity/KeyStore.h"
#include "shared/wire/Protocol.h"
#include "support/ScopedVariable.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;
using Testing::ScopedVariable;

// Works out the fallback home independently of the code under test, and gives nothing when the
// user has no entry or its folder isn't absolute. The entry lives in storage that later lookups
// may overwrite, so the path is copied out at once.
std::optional<fs::path> passwordHome() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir[0] == '/' ? std::optional<fs::path>(entry->pw_dir) : std::nullopt;
}

TEST(XDGDirectories, BaseFoldersFollowOneRule) {
    struct Case {
        const char* variable;
        // A plain function pointer, so one loop can put all three lookups through the same
        // settings.
        std::optional<fs::path> (*lookup)();
        const char* underHome;
    };
    const Case kinds[] = {
        {"XDG_DATA_HOME", XDGDirectories::dataHome, ".local/share"},
        {"XDG_CONFIG_HOME", XDGDirectories::configHome, ".config"},
        {"XDG_STATE_HOME", XDGDirectories::stateHome, ".local/state"},
    };
    struct Setting {
        // No value means the variable is unset, which is tested apart from an empty string.
        std::optional<std::string> home;
        std::optional<std::string> value;
        std::optional<fs::path> expected;  // none: under the password database's home
        bool fromHome;
    };
    // An absolute value wins even without HOME. An empty or relative value counts as unset, and a
    // HOME that is empty or relative gives way to the password database.
    const Setting settings[] = {
        {"/home/ann", "/srv/base", fs::path("/srv/base"), false},
        {"/home/ann", std::nullopt, std::nullopt, true},
        {"/home/ann", "", std::nullopt, true},
        {"/home/ann", "relative/base", std::nullopt, true},
        {std::nullopt, "/srv/base", fs::path("/srv/base"), false},
        {std::nullopt, std::nullopt, std::nullopt, true},
        {"", std::nullopt, std::nullopt, true},
        {"not/absolute", std::nullopt, std::nullopt, true},
    };
    for (const auto& kind : kinds) {
        for (const auto& setting : settings) {
            const ScopedVariable home("HOME", setting.home);
            const ScopedVariable variable(kind.variable, setting.value);
            std::optional<fs::path> expected = setting.expected;
            if (setting.fromHome) {
                const bool absoluteHome = setting.home && setting.home->starts_with('/');
                const auto base = absoluteHome ? std::optional<fs::path>(*setting.home) : passwordHome();
                // With HOME=/home/ann and XDG_DATA_HOME empty, this expects
                // /home/ann/.local/share. If there is no password home either, the lookup must
                // return nothing.
                expected = base ? std::optional<fs::path>(*base / kind.underHome) : std::nullopt;
            }
            EXPECT_EQ(kind.lookup(), expected)
                << kind.variable << " with HOME=" << setting.home.value_or("(unset)") << " and value "
                << setting.value.value_or("(unset)");
        }
    }
}

TEST(XDGDirectories, HomeFallsBackToThePasswordDatabase) {
    const ScopedVariable home("HOME", std::nullopt);
    ASSERT_TRUE(passwordHome());
    EXPECT_EQ(XDGDirectories::home(), passwordHome());
}

TEST(XDGDirectories, DataDirsKeepOnlyAbsoluteEntries) {
    // Expected whenever no absolute entry is left, and in this order.
    const std::vector<fs::path> standard{"/usr/local/share", "/usr/share"};
    const struct {
        std::optional<std::string> value;
        std::vector<fs::path> expected;
    } cases[] = {
        {std::nullopt, standard},
        {"", standard},
        {"relative:also/relative", standard},
        {"/opt/share", {"/opt/share"}},
        {"/a::relative:/b:", {"/a", "/b"}},
    };
    // "/a::relative:/b:" splits into /a, an empty entry, relative, /b and another empty entry;
    // only /a and /b remain, in their order.
    for (const auto& c : cases) {
        const ScopedVariable dirs("XDG_DATA_DIRS", c.value);
        EXPECT_EQ(XDGDirectories::dataDirs(), c.expected) << c.value.value_or("(unset)");
    }
}

// A user the password database doesn't know, without HOME or any XDG variable: nothing may be
// stored anywhere, least of all in a folder others can write to. Run in a child that drops to such
// a user, so the test process keeps its own identity.
TEST(XDGDirectories, NoHomeMeansNoFolders) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to switch to a user without a password entry";
    }
    uid_t stranger = 61000;
    // Walks upwards until an ID has no password entry, so the home fallback has nothing to find.
    while (::getpwuid(stranger) != nullptr) {
        ++stranger;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Happens after the fork, so the parent's environment stays as it was.
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) {
            ::unsetenv(name);
        }
        // Called as root, setuid changes the real user ID too, the one a getuid lookup sees. Its
        // failure status of 100 can't be mistaken for a count, which is at most seven.
        if (::setuid(stranger) != 0) {
            ::_exit(100);
        }
        // Expectations failing in the child wouldn't reach the parent's results, so each lookup
        // that still finds something adds one to the exit status. Leaving through _exit skips the
        // exit handlers and buffered output copied from the parent.
        int failures = 0;
        failures += XDGDirectories::home().has_value();
        failures += XDGDirectories::dataHome().has_value();
        failures += XDGDirectories::configHome().has_value();
        failures += XDGDirectories::stateHome().has_value();
        failures += logDirectory().has_value();
        failures += Defaults::standardPath().has_value();
        failures += KeyStore::forService(keychainService, std::nullopt).has_value();
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace Pravio
