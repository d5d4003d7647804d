#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/ManualExecutor.h"
#include "support/ToolProcess.h"
#include "viewing/HostLink.h"

namespace Pravio::Testing {

// The real host as a process of its own (the test host program): the host controller with its
// listener, pairing gate and advertisement, on the X server's desktop or the synthetic one. Its
// key, settings and logs live under `home`, so a host started again over the same folder is the
// same host, and one over a fresh folder has a new key.
class HostProcess {
public:
    struct Options {
        std::filesystem::path home;
        std::uint16_t port = 0;  // 0: any free port
        bool synthetic = false;
        std::optional<std::filesystem::path> demo;  // a demo description (synthetic only)
    };

    // A port for a host that a test starts again on the same port: above the kernel's range for
    // automatic ports, so no other test's listener takes it in between, and different per process.
    static std::uint16_t restartablePort();

    // Starts the host and waits until it listens; throws when it never does.
    explicit HostProcess(Options options);
    ~HostProcess();

    std::uint16_t port() const { return port_; }
    // The next pairing code the host shows, while the main queue keeps running.
    std::optional<std::string> nextPairingCode(ManualExecutor& main,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether the host's settings file holds `text` within the time. The host answers a pairing
    // before it writes the device down: a test that kills it after pairing waits for this first.
    bool waitForSaved(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Ends it at once, as a crash would: its connections drop without a goodbye.
    void kill();
    // Quits it as a person does (SIGTERM, the program's Quit): it ends its streams and says goodbye
    // to every client before it exits. Waits for the exit.
    void quit();
    // After kill() or quit(): the same host again over the same folder, on the port it had (started
    // on a restartablePort()); throws when it never listens or listens elsewhere.
    void startAgain();
    // After kill() or quit(): the same host again over the same folder, on any free port.
    void startAgainOnAnyPort();
    std::string output() const;

private:
    void launch(std::uint16_t port);

    Options options_;
    std::unique_ptr<ToolProcess> process_;
    std::uint16_t port_ = 0;
    std::size_t codesTaken_ = 0;
};

// Ticks the link's retry clock a pause at a time, each attempt waited for until it ends, until the
// link is connected to a host started again: at most as many pauses as stay well inside the retry
// period, and 150 s. Whether it connected.
bool retryUntilConnected(ManualExecutor& main, HostLink& link);

}  // namespace Pravio::Testing
