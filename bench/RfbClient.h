#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pravio::Bench {

// A bare RFB 3.8 viewer for a peer VNC server on loopback: no security, raw encoding, 32-bit
// true colour, one incremental request for the whole screen after each update. It keeps only one
// pixel near the screen's centre, inside the benchmark's marker, which is all the latency
// measurement reads.
class RfbClient {
public:
    using Clock = std::chrono::steady_clock;
    // Told that pixel's colour (0xRRGGBB) and the time each update holding it was read in full.
    using OnCentre = std::function<void(std::uint32_t colour, Clock::time_point at)>;

    // Retries until the server listens or the time is up.
    static std::unique_ptr<RfbClient> connect(int port, std::chrono::milliseconds patience);
    ~RfbClient();

    int width() const { return width_; }
    int height() const { return height_; }
    // Reads updates until `duration` has passed or the server goes; false on a protocol fault.
    bool run(std::chrono::milliseconds duration, const OnCentre& onCentre);

private:
    explicit RfbClient(int fd) : fd_(fd) {}
    bool handshake();
    bool readExactly(void* into, std::size_t bytes);
    bool writeAll(const void* from, std::size_t bytes);
    bool requestUpdate(bool incremental);

    int fd_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> row_;
};

// A peer server process this benchmark started, ended by its process id.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> arguments);
    ~PeerProcess();
    bool running() const { return pid_ > 0; }

private:
    int pid_ = -1;
};

// A loopback port nothing listens on just now.
int freeLoopbackPort();

}  // namespace Pravio::Bench
