/*
 * Checks how the program's start turns its arguments and environment into a host setup. The first
 * test covers the request for the synthetic desktop, the second the choice between demo and
 * synthetic mode. ScopedVariable holds each environment variable for one scope, so the cases don't
 * affect each other.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/HostLaunch.h"
#include "shared/base/Defaults.h"
#include "support/ManualExecutor.h"
#include "support/ScopedVariable.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

using Testing::ScopedVariable;

TEST(HostLaunch, TheArgumentOrTheVariableAsksForTheSyntheticDesktop) {
    // Both sources are matched exactly: the argument "--synthetic" anywhere after the program's
    // name, or the variable with the value "1". "--synthetic=1", "true" and " 1" ask for nothing,
    // and a "0" in the variable doesn't cancel the argument.
    const struct {
        std::vector<std::string> arguments;
        const char* variable;
        bool synthetic;
    } cases[] = {
        {{"pravio"}, nullptr, false},
        {{"pravio", "--synthetic"}, nullptr, true},
        {{"pravio", "--other", "--synthetic"}, "0", true},
        {{"pravio", "--synthetic=1"}, nullptr, false},
        {{"pravio"}, "1", true},
        {{"pravio"}, "true", false},
        {{"pravio"}, " 1", false},
        {{"pravio"}, "", false},
    };
    for (const auto& c : cases) {
        const ScopedVariable variable("PRAVIO_SYNTHETIC", c.variable);
        std::vector<char*> argv;
        for (const auto& argument : c.arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // The array ends in a null pointer as the one given to main does; the count passed beside
        // it leaves that entry out.
        argv.push_back(nullptr);
        EXPECT_EQ(HostLaunch::syntheticRequested(static_cast<int>(c.arguments.size()), argv.data()),
                  c.synthetic)
            << c.arguments.back() << " " << (c.variable ? c.variable : "(unset)");
    }
}

TEST(HostLaunch, ADemoDescriptionMakesDemoModeWithItsName) {
    Testing::ScratchDirectory folder;
    const auto description = folder.path() / "demo.json";
    std::ofstream(description) << R"({"name": "Demo Desk",
        "display": {"name": "Screen", "image": "none.png", "width": 800, "height": 600}, "windows": []})";
    auto main = std::make_shared<Testing::ManualExecutor>();
    auto defaults = std::make_shared<Defaults>(folder.path() / "defaults.json");
    {
        const ScopedVariable demo("PRAVIO_DEMO", description.c_str());
        const ScopedVariable port("PRAVIO_PORT", "+9000");
        const auto setup = HostLaunch::setup(main, defaults, true);
        EXPECT_EQ(setup.mode, HostMode::demo);
        EXPECT_EQ(setup.desktopName, "Demo Desk");
        // The port setting is handed on as the text that was set, plus sign included.
        EXPECT_EQ(setup.portSetting, "+9000");
        EXPECT_FALSE(setup.platform.asksPermissions());  // the invented desktop
    }
    {
        // A description that can't be read falls back to synthetic mode, without a desktop name.
        const ScopedVariable demo("PRAVIO_DEMO", (folder.path() / "missing.json").c_str());
        const ScopedVariable port("PRAVIO_PORT", nullptr);
        const auto setup = HostLaunch::setup(main, defaults, true);
        EXPECT_EQ(setup.mode, HostMode::synthetic);
        EXPECT_EQ(setup.desktopName, std::nullopt);
        EXPECT_EQ(setup.portSetting, std::nullopt);
    }
}

}  // namespace
}  // namespace Pravio
