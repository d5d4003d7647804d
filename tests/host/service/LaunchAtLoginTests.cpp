/*
 * Checks that switching launch at login on writes an autostart desktop entry and that switching it
 * off removes it. The tests point the configuration or home folder at scratch directories before
 * their first LaunchAtLogin call, because the entry's path follows from the environment. The
 * entry's command is read back through GLib's own parsers, so quoting is judged by the arguments
 * it yields and not by its exact text.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "host/service/LaunchAtLogin.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

// What the desktop's own parser makes of the entry's Exec line: the program's arguments.
std::vector<std::string> execArguments(const fs::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> arguments;
    // A failed load, a missing key or an unparsable command leaves the list empty, which never
    // equals the one-path list the test expects.
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** argv = nullptr;
        if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a; ++a) {
                // The launcher's field-code expansion: "%%" is a percent sign.
                std::string argument = *a;
                // Searching on from at + 1 keeps the surviving percent sign from pairing with the
                // next one: "%%%%" becomes "%%%", then "%%", and stops there.
                for (auto at = argument.find("%%"); at != std::string::npos;
                     at = argument.find("%%", at + 1)) {
                    argument.erase(at, 1);
                }
                arguments.push_back(argument);
            }
            g_strfreev(argv);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return arguments;
}

TEST(LaunchAtLogin, WritesAndRemovesTheAutostartEntry) {
    Testing::ScratchDirectory config;
    config.useAs("XDG_CONFIG_HOME");
    const fs::path entry = config.path() / "autostart/pravio.desktop";
    ASSERT_EQ(LaunchAtLogin::entryPath(), entry);
    // The later paths carry a space and characters that need quoting or escaping in an Exec line.
    // Each pass also replaces the entry left by the previous one.
    for (const std::string path : {"/usr/bin/pravio", "/opt/My Apps/pravio", "/tmp/a\"b`c$d\\e%f'g/pravio"}) {
        EXPECT_EQ(LaunchAtLogin::set(true, path), std::nullopt);
        EXPECT_TRUE(LaunchAtLogin::isEnabled());
        EXPECT_EQ(execArguments(entry), std::vector<std::string>{path});
    }
    EXPECT_EQ(LaunchAtLogin::set(false, "/usr/bin/pravio"), std::nullopt);
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(LaunchAtLogin::set(false, "/usr/bin/pravio"), std::nullopt) << "removing twice is no failure";
    EXPECT_TRUE(fs::is_empty(entry.parent_path())) << "no temporary file is left behind";
}

TEST(LaunchAtLogin, ReportsWhyItFailed) {
    Testing::ScratchDirectory config;
    config.useAs("XDG_CONFIG_HOME");
    // A desktop entry value is a single line, so a path with a line break has to be refused.
    EXPECT_NE(LaunchAtLogin::set(true, "/usr/bin/pra\nvio"), std::nullopt);
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // next call.
    std::ofstream(config.path() / "autostart") << "a file where the folder should be";
    const auto error = LaunchAtLogin::set(true, "/usr/bin/pravio");
    ASSERT_NE(error, std::nullopt);
    EXPECT_FALSE(error->empty());
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
}

TEST(LaunchAtLogin, ARelativeConfigFolderFallsBackToTheHomeFolder) {
    Testing::ScratchDirectory home;
    home.useAs("HOME");
    Testing::ScratchDirectory config;
    config.useAs("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    // The XDG base directory rules treat a relative path as invalid, hence .config under HOME.
    EXPECT_EQ(LaunchAtLogin::entryPath(), home.path() / ".config/autostart/pravio.desktop");
}

}  // namespace
}  // namespace Pravio
