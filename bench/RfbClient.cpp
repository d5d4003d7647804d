/*
 * Talks to a peer VNC server over a loopback socket, and starts and ends such servers as child
 * processes. The handshake learns the screen size, fixes the pixel format and asks for the first
 * picture; the read loop then answers each picture with a request for the next. Both use the same
 * blocking helpers, which move a block in full or report failure, and a failure ends the handshake
 * or the loop.
 */
#include "RfbClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace Pravio::Bench {
namespace {

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
// The casts come before the shifts, since a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
void put16(std::uint8_t* p, int v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::unique_ptr<RfbClient> RfbClient::connect(int port, std::chrono::milliseconds patience) {
    const auto until = Clock::now() + patience;
    while (Clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The client owns the descriptor from here, so a failed handshake closes it through
            // the destructor. That failure is not retried, as the server did answer.
            std::unique_ptr<RfbClient> client(new RfbClient(fd));
            if (client->handshake()) {
                return client;
            }
            return nullptr;
        }
        if (fd >= 0) {
            ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

RfbClient::~RfbClient() {
    ::close(fd_);
}

// recv may return part of what was asked for, so it is repeated until the block is full. Asking
// for 0 bytes succeeds without a call, which an empty name or text relies on.
bool RfbClient::readExactly(void* into, std::size_t bytes) {
    auto* p = static_cast<std::uint8_t*>(into);
    while (bytes > 0) {
        const ssize_t n = ::recv(fd_, p, bytes, 0);
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RfbClient::writeAll(const void* from, std::size_t bytes) {
    const auto* p = static_cast<const std::uint8_t*>(from);
    while (bytes > 0) {
        // MSG_NOSIGNAL turns a broken connection into an error here and keeps SIGPIPE from ending
        // the benchmark.
        const ssize_t n = ::send(fd_, p, bytes, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RfbClient::handshake() {
    char version[12];
    if (!readExactly(version, sizeof version) || std::memcmp(version, "RFB 003.", 8) != 0 ||
        !writeAll("RFB 003.008\n", 12)) {
        return false;
    }
    std::uint8_t count = 0;
    if (!readExactly(&count, 1) || count == 0) {
        return false;
    }
    std::vector<std::uint8_t> types(count);
    if (!readExactly(types.data(), types.size())) {
        return false;
    }
    const std::uint8_t none = 1;
    std::uint8_t result[4];
    // The result word comes even when no security is chosen, and 0 means accepted.
    if (std::find(types.begin(), types.end(), none) == types.end() || !writeAll(&none, 1) ||
        !readExactly(result, 4) || be32(result) != 0) {
        return false;
    }
    const std::uint8_t shared = 1;
    std::uint8_t init[24];
    if (!writeAll(&shared, 1) || !readExactly(init, sizeof init)) {
        return false;
    }
    width_ = be16(init);
    height_ = be16(init + 2);
    // The name is unused, but its bytes must be read or they would be taken for the next message.
    std::vector<char> name(be32(init + 20));
    if (!readExactly(name.data(), name.size())) {
        return false;
    }
    // 32 bits a pixel, little-endian, red in bits 16-23: B G R x in memory.
    const std::uint8_t format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
    const std::uint8_t encodings[8] = {2, 0, 0, 1, 0, 0, 0, 0};  // raw only
    // Format and encoding go out before the first request, so that the first picture already comes
    // in the form run() reads.
    return writeAll(format, sizeof format) && writeAll(encodings, sizeof encodings) && requestUpdate(false);
}

bool RfbClient::requestUpdate(bool incremental) {
    std::uint8_t request[10] = {3, static_cast<std::uint8_t>(incremental)};
    put16(request + 2, 0);
    put16(request + 4, 0);
    put16(request + 6, width_);
    put16(request + 8, height_);
    return writeAll(request, sizeof request);
}

bool RfbClient::run(std::chrono::milliseconds duration, const OnCentre& onCentre) {
    const auto until = Clock::now() + duration;
    // Off the centre, inside the marker: the server draws the pointer, which starts at the centre,
    // into its pictures.
    const int cx = width_ / 2 + 150, cy = height_ / 2 + 100;
    while (Clock::now() < until) {
        std::uint8_t type = 0;
        if (!readExactly(&type, 1)) {
            return false;
        }
        if (type == 0) {
            std::uint8_t head[3];
            if (!readExactly(head, 3)) {
                return false;
            }
            std::optional<std::uint32_t> centre;
            for (int r = 0, rects = be16(head + 1); r < rects; ++r) {
                std::uint8_t rect[12];
                if (!readExactly(rect, sizeof rect) || be32(rect + 8) != 0) {
                    return false;  // only raw was asked for
                }
                const int x = be16(rect), y = be16(rect + 2), w = be16(rect + 4), h = be16(rect + 6);
                // One row is held at a time, and the rows that miss the pixel are read too, to
                // keep the place in the stream.
                row_.resize(std::size_t(w) * 4);
                for (int line = 0; line < h; ++line) {
                    if (!readExactly(row_.data(), row_.size())) {
                        return false;
                    }
                    // On a 1280x720 screen the pixel is (790, 460). In a 200x100 rectangle at
                    // (700, 400) it lies in row 60, at byte (790 - 700) * 4 = 360. Bytes 10 20 30
                    // there, in hex, give 0x302010.
                    if (y + line == cy && cx >= x && cx < x + w) {
                        const std::uint8_t* p = row_.data() + (cx - x) * 4;
                        centre = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
                    }
                }
            }
            // The time is taken once the whole update is in, and the next request goes out before
            // the callback, so a slow callback does not hold that request up.
            const auto at = Clock::now();
            if (!requestUpdate(true)) {
                return false;
            }
            if (centre) {
                onCentre(*centre, at);
            }
        } else if (type == 1) {
            std::uint8_t head[5];
            if (!readExactly(head, sizeof head)) {
                return false;
            }
            std::vector<std::uint8_t> entries(std::size_t(be16(head + 3)) * 6);
            if (!readExactly(entries.data(), entries.size())) {
                return false;
            }
        } else if (type == 2) {
            continue;
        } else if (type == 3) {
            std::uint8_t head[7];
            if (!readExactly(head, sizeof head)) {
                return false;
            }
            std::vector<std::uint8_t> text(be32(head + 3));
            if (!readExactly(text.data(), text.size())) {
                return false;
            }
        } else {
            // The length of an unknown message can't be told, so there is no way to find the start
            // of the next one.
            return false;
        }
    }
    return true;
}

PeerProcess::PeerProcess(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

PeerProcess::~PeerProcess() {
    // A failed fork leaves -1, and kill with -1 would signal every process this one is allowed to
    // signal.
    if (pid_ <= 0) {
        return;
    }
    // x11vnc may linger in its own clean-up after SIGTERM; it gets two seconds.
    ::kill(pid_, SIGTERM);
    // 40 waits of 50 ms make the two seconds. A successful waitpid also reaps the child, so no
    // zombie is left.
    for (int i = 0; i < 40; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    // The port in `address` is still 0, which lets the kernel choose one, and getsockname reads
    // the choice back. The result stays 0 if either call fails.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

}  // namespace Pravio::Bench
