/*
 * Runs the test host as a child process and learns its state from outside: the port and pairing
 * codes from the lines it prints, saved settings from its JSON file. Every start goes through one
 * launch routine, which replaces the process object, and with it the output that the other methods
 * read. Waits poll against real deadlines, while the helpers that take the test's main queue also
 * keep that queue running, so a link in the test can make progress meanwhile.
 */
#include "support/viewing/HostProcess.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shared/base/Base64.h"
#include "shared/base/Bytes.h"
#include "support/TestPeer.h"

namespace Pravio::Testing {
namespace {

// Sets variables for the child about to be started and puts the old values back afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        // A name without a value is removed for the child, not set to an empty string.
        for (const auto& [name, value] : values) {
            const char* old = ::getenv(name.c_str());
            // The old value is copied at once, since the pointer from getenv may not survive the
            // setenv below.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Returns the rest of each line that starts with the prefix, in order: "PORT 61345" gives "61345".
// A last line without its newline is included too, so callers must judge whether it is whole.
std::vector<std::string> valuesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            values.push_back(line.substr(prefix.size()));
        }
    }
    return values;
}

}  // namespace

HostProcess::HostProcess(Options options) : options_(std::move(options)) {
    launch(options_.port);
}

void HostProcess::startAgain() {
    // Kept aside because launch overwrites port_ with whatever the new process reports. On a
    // mismatch the new host is still held and running when this throws.
    const std::uint16_t port = port_;
    launch(port);
    if (port_ != port) {
        throw std::runtime_error("the test host came back on port " + std::to_string(port_) + ", not " +
                                 std::to_string(port));
    }
}

void HostProcess::startAgainOnAnyPort() {
    launch(0);
}

void HostProcess::launch(std::uint16_t port) {
    // The old process object goes before a new one starts, so two hosts never share this object's
    // home folder and port.
    process_.reset();
    // The count is an index into one process's output. Carried over, a count of 2 would skip the
    // new host's first two codes.
    codesTaken_ = 0;
    std::filesystem::create_directories(options_.home);
    std::vector<std::string> arguments{PRAVIO_TEST_HOST};
    if (options_.synthetic) {
        arguments.push_back("--synthetic");
    }
    // A name of its own, the same each time over the same folder: hosts of other tests advertise
    // in the same mDNS namespace.
    arguments.insert(arguments.end(), {"--name", "Viewer test host " + std::to_string(::getpid()) + " " +
                                                     options_.home.filename().string()});
    {
        // The child takes its environment when it starts, so the values need to hold only for this
        // block. The two that may be unset are listed so that a value in the test's own
        // environment doesn't reach the host.
        ScopedEnvironment environment({
            {"XDG_DATA_HOME", (options_.home / "data").string()},
            {"XDG_CONFIG_HOME", (options_.home / "config").string()},
            {"XDG_STATE_HOME", (options_.home / "state").string()},
            {"PRAVIO_PORT", std::to_string(port)},
            {"PRAVIO_DEMO", options_.demo ? std::optional(options_.demo->string()) : std::nullopt},
            {"PRAVIO_SYNTHETIC", std::nullopt},
        });
        process_ = std::make_unique<ToolProcess>(arguments);
    }
    if (!process_->waitForOutput("PORT ", std::chrono::seconds(30))) {
        throw std::runtime_error("the test host never listened: " + process_->output());
    }
    // The line may arrive in pieces.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < deadline;) {
        const auto ports = valuesAfter(process_->output(), "PORT ");
        if (!ports.empty() &&
            process_->output().find('\n', process_->output().find("PORT ")) != std::string::npos) {
            port_ = static_cast<std::uint16_t>(std::stoi(ports.back()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("no port in: " + process_->output());
}

HostProcess::~HostProcess() = default;

std::uint16_t HostProcess::restartablePort() {
    // Gives 61000 to 64999: process 12345 gets 61000 + 345 = 61345. Processes whose ids differ by
    // a multiple of 4000 get the same port.
    return static_cast<std::uint16_t>(61000 + ::getpid() % 4000);
}

std::optional<std::string> HostProcess::nextPairingCode(ManualExecutor& main,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        main.runPending();
        // One snapshot serves both the codes and the check for an unfinished line, so output
        // arriving in between can't make them disagree.
        const std::string text = process_->output();
        auto codes = valuesAfter(text, "PAIRING ");
        // Only whole lines count.
        if (!text.empty() && text.back() != '\n' && !codes.empty() &&
            text.rfind("PAIRING ") > text.rfind('\n')) {
            // With "PORT 61345", a newline and then "PAIRING 12", the "12" is dropped here and
            // read again on a later pass.
            codes.pop_back();
        }
        if (codes.size() > codesTaken_) {
            // Each code is handed out once, in the order printed; codes printed between calls wait
            // for their turn.
            return codes[codesTaken_++];
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

bool HostProcess::waitForSaved(const std::string& text, std::chrono::milliseconds timeout) const {
    const auto file = options_.home / "config" / "pravio" / "defaults.json";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is read at least once, even with a timeout of zero.
    do {
        std::ifstream in(file);
        // With exceptions off, a missing or half-written file parses to a discarded value, which
        // is no object, so the loop simply tries again.
        const auto saved = nlohmann::json::parse(in, nullptr, false);
        if (saved.is_object()) {
            for (const auto& [key, value] : saved.items()) {
                // Lists such as the paired devices are kept as data: JSON text in Base64.
                const auto data = value.is_object() ? Base64::decode(value.value("$data", "")) : std::nullopt;
                if (data && asText(*data).find(text) != std::string_view::npos) {
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool retryUntilConnected(ManualExecutor& main, HostLink& link) {
    using namespace std::chrono_literals;
    // On a busy machine an attempt may fail before the new host answers it: one retry per tick, for
    // as many ticks as stay well inside the retry period.
    const auto ticks = static_cast<int>(HostLink::retryPeriod / HostLink::retryPause) - 10;
    // A real-time limit beside the tick count, which runs on the executor's own clock. It is
    // checked only between ticks, so the last wait may run past it by up to 30 s.
    const auto giveUp = std::chrono::steady_clock::now() + 150s;
    for (int tick = 0; tick < ticks && link.phase() != HostLink::Phase::connected &&
                       std::chrono::steady_clock::now() < giveUp;
         ++tick) {
        main.advance(HostLink::retryPause);
        // Losing the connection also ends the wait: that attempt is over, and the next tick can
        // start another.
        pumpUntil(
            main, [&] { return link.phase() == HostLink::Phase::connected || !link.hasConnection(); }, 30s);
    }
    return link.phase() == HostLink::Phase::connected;
}

void HostProcess::kill() {
    // The process object stays after the exit, so the output can still be read until the next
    // launch. Unlike quit(), a wait that times out here is not reported.
    process_->kill();
    process_->waitForExit(std::chrono::seconds(10));
}

void HostProcess::quit() {
    // The exit is waited for because the host says its goodbyes first; a host still running after
    // 20 s fails the test with its output in the message.
    process_->terminate();
    if (!process_->waitForExit(std::chrono::seconds(20))) {
        throw std::runtime_error("the test host never quit: " + process_->output());
    }
}

std::string HostProcess::output() const {
    return process_->output();
}

}  // namespace Pravio::Testing
