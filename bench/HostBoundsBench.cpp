// What floods of connections cost the host program (the test host on the synthetic desktop, a
// process of its own), against the same work without the flood:
// - a burst of 4000 connections opened at once and held: how long a paired device then takes to be
//   welcomed, beside the same device on a quiet host;
// - 2000 idle connections held against a host started with 1024 descriptors: the descriptors its
//   native port then holds (the host's count less its count when idle), beside its handshake limit;
// - connections opened and dropped at over 4000 a second for 15 s: how fast the log file grows,
//   beside how fast it would grow with the lines it left out (counted in its once-a-second summaries);
// - a paired device on a slow link (every chunk held 100 ms each way) dialling again and again,
//   with and without a flood of held connections from other loopback addresses (8 of them; 1000
//   and 4000, each holding one place or none; 128 against a host of 1024 descriptors, whose 128
//   places they fill): the share of its attempts welcomed;
// - a paired browser on the same slow link to the portal, with and without a flood of held
//   connections from 50 other addresses: the share of its attempts welcomed;
// - a host started with 1024 descriptors under a flood of greeting native connections, portal
//   connections and WebSocket links together: the most descriptors it holds;
// - a flood of greetings whose names are C1 controls (U+0085): how fast the log grows.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogText.h"
#include "host/service/Server.h"
#include "shared/base/Base64URL.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/Pairing.h"
#include "shared/identity/Possession.h"
#include "shared/identity/Random.h"
#include "shared/identity/SPKI.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Header.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/ScratchDirectory.h"
#include "support/ToolProcess.h"

namespace {

using namespace Pravio;
using Testing::descriptorsOf;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;

// The number of the last whole line "<prefix> <number>" the program printed, once there is one.
std::optional<std::string> waitForLine(const Testing::ToolProcess& process, const std::string& prefix,
                                       std::chrono::milliseconds timeout) {
    for (auto until = Clock::now() + timeout; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
        const std::string output = process.output();
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = output.substr(start, end - start);
            if (line.rfind(prefix + " ", 0) == 0) {
                const std::string number = line.substr(prefix.size() + 1);
                if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
                    return number;
                }
            }
        }
    }
    return std::nullopt;
}

// The number of the newest whole line "<prefix> <number>" the program has printed, if any.
std::optional<std::string> lastLine(const Testing::ToolProcess& process, const std::string& prefix) {
    const std::string output = process.output();
    std::optional<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = output.substr(start, end - start);
        if (line.rfind(prefix + " ", 0) == 0) {
            found = line.substr(prefix.size() + 1);
        }
    }
    return found;
}

std::uintmax_t sizeOr0(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// One host program in folders of its own, with one paired device.
class Host {
public:
    explicit Host(std::optional<int> descriptorLimit) {
        home_.useAs("HOME");
        data_.useAs("XDG_DATA_HOME");
        config_.useAs("XDG_CONFIG_HOME");
        state_.useAs("XDG_STATE_HOME");
        ::setenv("PRAVIO_PORT", "0", 1);
        std::vector<std::string> command;
        if (descriptorLimit) {
            const std::string limit = std::to_string(*descriptorLimit);
            command = {"prlimit", "--nofile=" + limit + ":" + limit};
        }
        command.insert(command.end(), {PRAVIO_BENCH_HOST, "--synthetic", "--name", "Bench host"});
        process_.emplace(command);
        ::unsetenv("PRAVIO_PORT");
        const auto port = waitForLine(*process_, "PORT", 30s);
        if (!port) {
            std::printf("the host did not start: %s\n", process_->output().c_str());
            std::exit(1);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(*port));
        Testing::HostClient first(queue, port_);
        first.greet("Paired");
        const auto welcome = first.next(MessageType::welcome);
        const auto code = waitForLine(*process_, "PAIRING", 10s);
        const auto nonce = welcome ? nlohmann::json::parse(asText(welcome->body)).value("nonce", "") : "";
        first.send(MessageType::pair, encodeJSON(Pair{first.pairProof(code.value_or(""), nonce)}));
        const auto outcome = first.next(MessageType::pairOutcome);
        if (!outcome || !decodeJSON<PairOutcome>(outcome->body)->ok) {
            std::printf("could not pair\n");
            std::exit(1);
        }
        key_ = first.identity();
    }
    ~Host() {
        process_->terminate();
        process_->waitForExit(20s);
    }

    // Seconds from dialling until the paired device's welcome says so; none when it isn't.
    std::optional<double> pairedWelcome() {
        const auto began = Clock::now();
        try {
            Testing::HostClient paired(queue, port_, {}, key_);
            paired.greet("Paired");
            const auto welcome = paired.next(MessageType::welcome, 60s);
            if (!welcome || !nlohmann::json::parse(asText(welcome->body)).value("paired", false)) {
                return std::nullopt;
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(Clock::now() - began).count();
    }

    // Of the log written after its first `from` bytes: the sum of the counts of connection lines
    // left out, and the mean size of the lines that were written.
    std::pair<long, double> leftOutLines(std::uintmax_t from) const {
        const std::string text = Bench::logTextAfter(state_.path() / "pravio", from);
        long leftOut = 0, lines = 0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line); ++lines) {
            const auto at = line.find(" connection lines left out");
            const auto space = line.find(' ');
            if (at != std::string::npos && space != std::string::npos && space < at) {
                leftOut += std::strtol(line.c_str() + space + 1, nullptr, 10);
            }
        }
        return {leftOut, lines ? static_cast<double>(text.size()) / static_cast<double>(lines) : 0.0};
    }

    std::uint16_t port() const { return port_; }
    // The portal's port from its log line, on the program's output or in its log file; 0 until it
    // listens.
    std::uint16_t webPort() const {
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
            std::ifstream file(state_.path() / "pravio" / "Pravio.log", std::ios::binary);
            const std::string output =
                process_->output() + std::string(std::istreambuf_iterator<char>(file), {});
            const std::string marker = "Web: https on port ";
            if (const auto at = output.find(marker); at != std::string::npos) {
                return static_cast<std::uint16_t>(
                    std::strtoul(output.c_str() + at + marker.size(), nullptr, 10));
            }
        }
        return 0;
    }
    pid_t pid() const { return process_->pid(); }
    // The code of the newest pairing prompt, once one newer than `after` is shown.
    std::optional<std::string> newestCode(const std::optional<std::string>& after) const {
        for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
            if (auto code = lastLine(*process_, "PAIRING"); code && code != after) {
                return code;
            }
        }
        return std::nullopt;
    }
    std::optional<std::string> shownCode() const { return lastLine(*process_, "PAIRING"); }
    const TLSIdentity& key() const { return key_; }
    std::uintmax_t logBytes() const {
        const auto folder = state_.path() / "pravio";
        return sizeOr0(folder / "Pravio.log") + sizeOr0(folder / "Pravio.log.1");
    }

    SerialQueue queue{"bench.clients"};

private:
    Testing::ScratchDirectory home_, data_, config_, state_;
    std::optional<Testing::ToolProcess> process_;
    std::uint16_t port_ = 0;
    TLSIdentity key_;
};

// Connections of this network in TIME-WAIT (and orphans waiting out their FIN), which hold their
// ports: /proc/net/tcp and tcp6, state 06.
std::size_t portsWaiting() {
    std::size_t count = 0;
    for (const auto* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            count += state == "06" ? 1 : 0;
        }
    }
    return count;
}

// Waits (at most a minute, the time such ports are held) until a flood's closed connections give
// their ports back: the test environment has some twelve thousand for a host to listen on and a
// client to dial from, and a flood that came before must not take them from the next one.
void waitForPorts() {
    for (const auto until = Clock::now() + 65s; portsWaiting() > 2000 && Clock::now() < until;) {
        std::this_thread::sleep_for(200ms);
    }
}

// Sockets that close with a reset when they go: thousands of them leave no ports waiting (the
// test environment has some twelve thousand), for the floods that come after.
class HeldSockets {
public:
    explicit HeldSockets(std::vector<tcp::socket> sockets) : sockets_(std::move(sockets)) {}
    ~HeldSockets() {
        for (auto& socket : sockets_) {
            boost::system::error_code ignored;
            socket.set_option(boost::asio::socket_base::linger(true, 0), ignored);
        }
    }
    HeldSockets(const HeldSockets&) = delete;
    HeldSockets& operator=(const HeldSockets&) = delete;

private:
    std::vector<tcp::socket> sockets_;
};

// Connections opened at once and left open; their connects finish in the kernel's own time.
std::vector<tcp::socket> holdConnections(boost::asio::io_context& io, std::uint16_t port, int count) {
    std::vector<tcp::socket> sockets;
    sockets.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& socket = sockets.emplace_back(io);
        socket.open(tcp::v4());
        socket.non_blocking(true);
        boost::system::error_code pending;
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, pending);
    }
    return sockets;
}

// Seconds until the count stops changing for a while (the host has taken the burst in).
void waitUntilSteady(pid_t pid) {
    std::size_t last = descriptorsOf(pid);
    for (int steady = 0, rounds = 0; steady < 10 && rounds < 600; ++rounds) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = descriptorsOf(pid);
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
}

// A connection from one loopback source address of many, its connect left to finish in the
// kernel's own time; -1 when no socket could be had.
int connectFrom(const std::string& source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(boost::asio::ip::make_address_v4(source).to_uint());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return fd;
}

// Closes with a reset: no port is left waiting, however many connections come.
void closeAtOnce(int fd) {
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

// The loopback address of a flood's source `n` (0 and up), apart from 127.0.0.1, the device's.
std::string floodSource(int n) {
    return "127.1." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
}

// Threads that open `perSecond` connections a second in all, each holding its newest `held` and
// closing older ones, until stopped. With `sources`, thread t takes turns among the sources t,
// t + threads, ... of floodSource; without, each thread has one of its own from 127.0.0.2 up.
class Flood {
public:
    Flood(std::uint16_t port, int threads, std::size_t held, int perSecond, std::optional<int> sources = {}) {
        for (int t = 0; t < threads; ++t) {
            std::vector<std::string> own;
            if (sources) {
                for (int n = t; n < *sources; n += threads) {
                    own.push_back(floodSource(n));
                }
            } else {
                own.push_back("127.0.0." + std::to_string(2 + t));
            }
            threads_.emplace_back([this, port, held, own = std::move(own),
                                   every = std::chrono::nanoseconds(1s) * threads / perSecond] {
                std::deque<int> open;
                std::size_t turn = 0;
                for (auto next = Clock::now(); !stop_.load(); next += every) {
                    std::this_thread::sleep_until(next);
                    const std::string& source = own[turn++ % own.size()];
                    if (const int fd = connectFrom(source, port); fd >= 0) {
                        open.push_back(fd);
                        ++connects;
                    }
                    while (open.size() > held) {
                        closeAtOnce(open.front());
                        open.pop_front();
                    }
                }
                for (const int fd : open) {
                    closeAtOnce(fd);
                }
            });
        }
    }
    ~Flood() {
        stop_ = true;
        for (auto& thread : threads_) {
            thread.join();
        }
    }
    std::atomic<long> connects{0};

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A loopback relay to the host that holds every chunk `delay` before passing it on, each way: a
// device on a slow link, every step of its handshake that much later. One connection at a time.
class SlowLink {
public:
    SlowLink(std::uint16_t hostPort, std::chrono::milliseconds delay) {
        listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listening_, 4);
        ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, hostPort, delay] {
            for (int client; (client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                const int host = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(hostPort);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (::connect(host, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
                    std::thread back(pass, host, client, delay);
                    pass(client, host, delay);
                    back.join();
                }
                ::close(host);
                ::close(client);
            }
        });
    }
    ~SlowLink() {
        ::shutdown(listening_, SHUT_RDWR);
        thread_.join();
        ::close(listening_);
    }
    std::uint16_t port() const { return port_; }

private:
    static void pass(int from, int to, std::chrono::milliseconds delay) {
        char buffer[65536];
        for (ssize_t got; (got = ::read(from, buffer, sizeof buffer)) > 0;) {
            std::this_thread::sleep_for(delay);
            if (::send(to, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL) != got) {
                break;
            }
        }
        ::shutdown(to, SHUT_RDWR);
        ::shutdown(from, SHUT_RDWR);
    }

    int listening_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// Of `attempts` dials of the paired device through the slow link, the share welcomed as paired.
double welcomedShare(Host& host, SlowLink& link, int attempts) {
    int welcomed = 0;
    for (int i = 0; i < attempts; ++i) {
        try {
            Testing::HostClient paired(host.queue, link.port(), {}, host.key());
            paired.greet("Paired");
            const auto welcome = paired.next(MessageType::welcome, 20s);
            welcomed += welcome && nlohmann::json::parse(asText(welcome->body)).value("paired", false);
        } catch (const std::exception&) {
        }
    }
    return static_cast<double>(welcomed) / attempts;
}

// A browser's WebSocket link to the portal, held open: TLS, then the upgrade request.
class WebSocketPeer {
public:
    WebSocketPeer(SSL_CTX* context, std::uint16_t port) : ssl_(SSL_new(context), SSL_free) {
        fd_ = connectFrom("127.0.0.1", port);
        pollfd wanted{fd_, POLLOUT, 0};
        ::poll(&wanted, 1, 5000);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        timeval timeout{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL_set_fd(ssl_.get(), fd_);
        if (SSL_connect(ssl_.get()) == 1) {
            const std::string request =
                "GET /link HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
                std::string(webSocketProtocol) + "\r\n\r\n";
            SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size()));
        }
    }
    ~WebSocketPeer() {
        ssl_.reset();
        ::close(fd_);
    }
    WebSocketPeer(const WebSocketPeer&) = delete;
    WebSocketPeer& operator=(const WebSocketPeer&) = delete;

private:
    int fd_ = -1;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
};

// A paired browser's link, as the page makes it: TLS to the portal, the WebSocket upgrade, the
// in-band proof of its key, then the wire protocol in binary frames. Blocking; every read waits at
// most 20 s.
class BrowserPeer {
public:
    // `port` is where it dials (perhaps a slow link); `portalPort` the portal's own, which the
    // page's origin names.
    BrowserPeer(SSL_CTX* context, std::uint16_t port, std::uint16_t portalPort, const Identity& key)
        : ssl_(SSL_new(context), SSL_free) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            return;
        }
        SSL_set_fd(ssl_.get(), fd_);
        if (SSL_connect(ssl_.get()) != 1) {
            return;
        }
        const std::string origin = "127.0.0.1:" + std::to_string(portalPort);
        const std::string request =
            "GET /link HTTP/1.1\r\nHost: " + origin +
            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Protocol: " +
            std::string(webSocketProtocol) + "\r\nOrigin: https://" + origin + "\r\n\r\n";
        if (!write(asBytes(request))) {
            return;
        }
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto more = read();
            if (more.empty()) {
                return;
            }
            head.append(more.begin(), more.end());
        }
        if (head.rfind("HTTP/1.1 101", 0) != 0) {
            return;
        }
        const std::string rest = head.substr(head.find("\r\n\r\n") + 4);
        raw_.assign(rest.begin(), rest.end());
        // The key, proved in the stream.
        const auto spki = SPKI::ofKey(key.privateKey.get());
        const auto nonce = secureRandomBytes(16);
        if (!spki || !nonce) {
            return;
        }
        send(MessageType::identify,
             encodeJSON(Identify{Base64URL::encode(*spki), Base64URL::encode(*nonce)}));
        const auto proof = next(MessageType::identity);
        const auto host = proof ? decodeJSON<IdentityProof>(proof->body) : std::nullopt;
        const auto hostKey = host ? Base64URL::decode(host->key) : std::nullopt;
        const auto sessionNonce = host ? Base64URL::decode(host->nonce) : std::nullopt;
        hostFingerprint_ = hostKey ? SPKI::fingerprintOfDER(*hostKey) : std::nullopt;
        if (!hostFingerprint_ || !sessionNonce) {
            return;
        }
        const auto signature =
            Possession::sign(key, Possession::clientMessage(*sessionNonce, *hostFingerprint_));
        if (!signature) {
            return;
        }
        send(MessageType::attest, encodeJSON(Attest{Base64URL::encode(*signature)}));
        clientFingerprint_ = key.fingerprint;
        linked_ = true;
    }
    ~BrowserPeer() {
        ssl_.reset();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    BrowserPeer(const BrowserPeer&) = delete;
    BrowserPeer& operator=(const BrowserPeer&) = delete;

    struct Message {
        Header header;
        Bytes body;
    };

    // Greets; the welcome's body, none when none came.
    std::optional<nlohmann::json> greet() {
        if (!linked_) {
            return std::nullopt;
        }
        send(MessageType::greet,
             encodeJSON(Greeting("Browser", "web", std::string("1.0"), std::vector<std::string>{"h264"},
                                 std::vector<std::string>{"multiStream"})));
        const auto welcome = next(MessageType::welcome);
        if (!welcome) {
            return std::nullopt;
        }
        welcome_ = nlohmann::json::parse(asText(welcome->body), nullptr, false);
        return welcome_;
    }
    // Pairs with the code shown; whether the host said yes.
    bool pair(const std::string& code) {
        const auto nonce = Base64URL::decode(welcome_.value("nonce", "")).value_or(Bytes{});
        const auto secret = Pairing::secret(code, nonce, *hostFingerprint_, clientFingerprint_);
        const auto proof =
            secret ? Pairing::clientProof(*secret, *hostFingerprint_, clientFingerprint_) : std::nullopt;
        if (!proof) {
            return false;
        }
        send(MessageType::pair, encodeJSON(Pair{Base64URL::encode(*proof)}));
        const auto outcome = next(MessageType::pairOutcome);
        const auto decoded = outcome ? decodeJSON<PairOutcome>(outcome->body) : std::nullopt;
        return decoded && decoded->ok;
    }

private:
    bool write(ByteView bytes) {
        return SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    Bytes read() {
        std::uint8_t buffer[16384];
        const int got = SSL_read(ssl_.get(), buffer, sizeof buffer);
        return got > 0 ? Bytes(buffer, buffer + got) : Bytes{};
    }
    // One wire message in one masked binary frame (the mask is all zeros: any mask will do).
    void send(MessageType type, std::string_view json) {
        const Bytes message = frame(type, 0, false, asBytes(json));
        Bytes out{0x82};
        if (message.size() < 126) {
            out.push_back(static_cast<std::uint8_t>(0x80 | message.size()));
        } else {
            out.push_back(0x80 | 126);
            out.push_back(static_cast<std::uint8_t>(message.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(message.size()));
        }
        out.insert(out.end(), 4, 0);
        out.insert(out.end(), message.begin(), message.end());
        write(out);
    }
    // The next message of `type`, those before it skipped.
    std::optional<Message> next(MessageType type) {
        for (;;) {
            while (auto message = takeMessage()) {
                if (message->header.rawType == code(type)) {
                    return message;
                }
            }
            const auto more = read();
            if (more.empty()) {
                return std::nullopt;
            }
            raw_.insert(raw_.end(), more.begin(), more.end());
            takeFrames();
        }
    }
    // The host's frames are unmasked; their payloads are the byte stream.
    void takeFrames() {
        for (;;) {
            if (raw_.size() < 2) {
                return;
            }
            std::uint64_t length = raw_[1] & 0x7F;
            std::size_t header = 2;
            if (length == 126) {
                if (raw_.size() < 4) {
                    return;
                }
                length = (std::uint64_t{raw_[2]} << 8) | raw_[3];
                header = 4;
            } else if (length == 127) {
                if (raw_.size() < 10) {
                    return;
                }
                length = 0;
                for (int i = 2; i < 10; ++i) {
                    length = (length << 8) | raw_[static_cast<std::size_t>(i)];
                }
                header = 10;
            }
            if (raw_.size() < header + length) {
                return;
            }
            const std::uint8_t opcode = raw_[0] & 0x0F;
            if (opcode <= 2) {
                stream_.insert(stream_.end(), raw_.begin() + static_cast<std::ptrdiff_t>(header),
                               raw_.begin() + static_cast<std::ptrdiff_t>(header + length));
            }
            raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(header + length));
        }
    }
    std::optional<Message> takeMessage() {
        takeFrames();
        const auto header = Header::decode(stream_);
        if (!header || stream_.size() < headerSize + static_cast<std::size_t>(header->length)) {
            return std::nullopt;
        }
        Message message{*header,
                        Bytes(stream_.begin() + static_cast<std::ptrdiff_t>(headerSize),
                              stream_.begin() + static_cast<std::ptrdiff_t>(headerSize + header->length))};
        stream_.erase(stream_.begin(),
                      stream_.begin() + static_cast<std::ptrdiff_t>(headerSize + header->length));
        return message;
    }

    int fd_ = -1;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
    Bytes raw_;
    Bytes stream_;
    bool linked_ = false;
    std::optional<Fingerprint> hostFingerprint_;
    Fingerprint clientFingerprint_{};
    nlohmann::json welcome_;
};

// Of `attempts` links of the paired browser through the slow link, the share welcomed as paired.
double browserWelcomedShare(SSL_CTX* context, SlowLink& link, std::uint16_t portalPort, const Identity& key,
                            int attempts) {
    int welcomed = 0;
    for (int i = 0; i < attempts; ++i) {
        BrowserPeer browser(context, link.port(), portalPort, key);
        const auto welcome = browser.greet();
        welcomed += welcome && welcome->value("paired", false);
    }
    return static_cast<double>(welcomed) / attempts;
}

// The most descriptors a host limited to 1024 holds while greeting native clients, idle portal
// connections and WebSocket links come at it together for `during`.
std::size_t peakDescriptorsUnderGreetedFlood(std::chrono::seconds during) {
    Host host(1024);
    const std::uint16_t web = host.webPort();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            SerialQueue queue("bench.greeted");
            std::deque<std::unique_ptr<Testing::HostClient>> held;
            for (int i = 0; !stop.load(); ++i) {
                try {
                    held.push_back(std::make_unique<Testing::HostClient>(queue, host.port()));
                    held.back()->greet("Flood " + std::to_string(t) + "." + std::to_string(i));
                } catch (const std::exception&) {
                }
                if (held.size() > 300) {
                    held.pop_front();
                }
            }
        });
    }
    threads.emplace_back([&] {
        std::deque<int> held;
        while (!stop.load() && web != 0) {
            if (const int fd = connectFrom("127.0.0.1", web); fd >= 0) {
                held.push_back(fd);
            }
            if (held.size() > 600) {
                closeAtOnce(held.front());
                held.pop_front();
            }
            std::this_thread::sleep_for(1ms);
        }
        for (const int fd : held) {
            closeAtOnce(fd);
        }
    });
    threads.emplace_back([&] {
        std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        std::deque<std::unique_ptr<WebSocketPeer>> held;
        while (!stop.load() && web != 0) {
            held.push_back(std::make_unique<WebSocketPeer>(context.get(), web));
            if (held.size() > 300) {
                held.pop_front();
            }
        }
    });
    std::size_t peak = 0;
    for (const auto until = Clock::now() + during; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
        peak = std::max(peak, descriptorsOf(host.pid()));
    }
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    std::printf(
        "host limited to 1024 descriptors under greeted native, portal and WebSocket floods: at most "
        "%zu descriptors (portal on port %u)\n",
        peak, static_cast<unsigned>(web));
    return peak;
}

// MiB a minute the log grows while clients greet with names of `unit` repeated 300 times.
double logGrowthForNames(const std::string& unit, std::chrono::seconds during) {
    Host host(std::nullopt);
    std::string name;
    for (int i = 0; i < 300; ++i) {
        name += unit;
    }
    const auto before = host.logBytes();
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            SerialQueue queue("bench.names");
            while (Clock::now() - began < during) {
                try {
                    Testing::HostClient client(queue, host.port());
                    client.greet(name);
                    client.next(MessageType::welcome, 5s);
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::this_thread::sleep_for(1500ms);
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    return static_cast<double>(host.logBytes() - before) / 1048576.0 / seconds * 60;
}

}  // namespace

int main() {
    // The floods below hold thousands of connections of their own.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // A paired device behind a burst of 4000 held connections.
    double quietWait = 0, burstWait = -1;
    {
        Host host(std::nullopt);
        quietWait = host.pairedWelcome().value_or(-1);
        boost::asio::io_context io;
        const HeldSockets sockets(holdConnections(io, host.port(), 4000));
        burstWait = host.pairedWelcome().value_or(-1);
        std::printf(
            "paired device welcomed after %.3f s on a quiet host, %.3f s behind 4000 held connections\n",
            quietWait, burstWait);
    }

    // Descriptors of a host limited to 1024 while 2000 idle connections are held.
    std::size_t idleFds = 0, heldFds = 0;
    bool pairedIn = false;
    const auto bound = Server::limitsFor(1024).handshaking;
    {
        Host host(1024);
        waitUntilSteady(host.pid());
        idleFds = descriptorsOf(host.pid());
        boost::asio::io_context io;
        const HeldSockets sockets(holdConnections(io, host.port(), 2000));
        waitUntilSteady(host.pid());
        heldFds = descriptorsOf(host.pid());
        pairedIn = host.pairedWelcome().has_value();
        std::printf(
            "host limited to 1024 descriptors: %zu when idle, %zu with 2000 idle connections held "
            "(handshake limit %zu); paired device %s\n",
            idleFds, heldFds, bound, pairedIn ? "welcomed" : "NOT welcomed");
    }

    // The log while connections come and go at over 4000 a second.
    double perMinute = 0, unbudgetedPerMinute = 0, rate = 0;
    {
        Host host(std::nullopt);
        constexpr auto during = 15s;
        std::this_thread::sleep_for(500ms);
        const auto before = host.logBytes();
        std::atomic<long> connects{0};
        std::vector<std::thread> flooders;
        const auto began = Clock::now();
        for (int t = 0; t < 6; ++t) {
            flooders.emplace_back([&] {
                boost::asio::io_context io;
                while (Clock::now() - began < during) {
                    tcp::socket socket(io);
                    boost::system::error_code error;
                    socket.connect({boost::asio::ip::make_address("127.0.0.1"), host.port()}, error);
                    if (!error) {
                        // Reset on close: no port is left waiting, however many connections come.
                        socket.set_option(boost::asio::socket_base::linger(true, 0), error);
                        ++connects;
                    }
                }
            });
        }
        for (auto& flooder : flooders) {
            flooder.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
        // One more connection a second later brings the last summary of lines left out; the
        // paired device's welcome comes after every line the flood wrote.
        std::this_thread::sleep_for(1s);
        {
            boost::asio::io_context io;
            tcp::socket last(io);
            boost::system::error_code ignored;
            last.connect({boost::asio::ip::make_address("127.0.0.1"), host.port()}, ignored);
        }
        host.pairedWelcome();
        std::this_thread::sleep_for(500ms);
        const double grown = static_cast<double>(host.logBytes() - before) / 1048576.0;
        rate = static_cast<double>(connects.load()) / seconds;
        perMinute = grown / seconds * 60;
        // What the lines left out would have added, at the size of the lines written.
        const auto [leftOut, lineBytes] = host.leftOutLines(before);
        unbudgetedPerMinute = (grown + static_cast<double>(leftOut) * lineBytes / 1048576.0) / seconds * 60;
        std::printf(
            "%.0f connections a second for %.1f s: the log grew %.3f MiB (%.3f MiB a minute); with the %ld "
            "lines left out it would grow %.1f MiB a minute\n",
            rate, seconds, grown, perMinute, leftOut, unbudgetedPerMinute);
    }

    // A paired device on a slow link, with and without a flood from other addresses.
    double slowQuiet = 0, slowFlood = 0;
    long floodRate = 0;
    {
        waitForPorts();
        Host host(std::nullopt);
        SlowLink link(host.port(), 100ms);
        slowQuiet = welcomedShare(host, link, 10);
        // As fast as the floods measured against the program.
        Flood flood(host.port(), 8, 256, 5000);
        const auto began = Clock::now();
        slowFlood = welcomedShare(host, link, 20);
        floodRate = static_cast<long>(static_cast<double>(flood.connects.load()) /
                                      std::chrono::duration<double>(Clock::now() - began).count());
        std::printf(
            "paired device on a link 100 ms each way: %.2f of its dials welcomed on a quiet host, %.2f "
            "during a flood of %ld connections a second from 8 other addresses\n",
            slowQuiet, slowFlood, floodRate);
    }

    // The same device while the flood comes from more sources than the host has places: once each
    // holds one, the device's source (known from its earlier dials) keeps its place.
    const auto manySources = [](std::optional<int> descriptors, int sources, std::size_t heldEach) {
        waitForPorts();
        Host host(descriptors);
        SlowLink link(host.port(), 100ms);
        const double quiet = welcomedShare(host, link, 3);
        Flood flood(host.port(), 8, heldEach, 5000, sources);
        const auto began = Clock::now();
        const double share = welcomedShare(host, link, 20);
        const auto rate = static_cast<long>(static_cast<double>(flood.connects.load()) /
                                            std::chrono::duration<double>(Clock::now() - began).count());
        std::printf(
            "paired device on a link 100 ms each way%s: %.2f of its dials welcomed on a quiet host, %.2f "
            "during "
            "a flood of %ld connections a second from %d other addresses\n",
            descriptors ? " to a host of 1024 descriptors" : "", quiet, share, rate, sources);
        return share;
    };
    const double slowFlood1000 = manySources(std::nullopt, 1000, 64);
    const double slowFlood4000 = manySources(std::nullopt, 4000, 64);
    const double slowFlood128 = manySources(1024, 128, 16);

    // A paired browser on the slow link to the portal, with and without a flood from 50 addresses.
    double browserQuiet = 0, browserFlood = 0;
    {
        waitForPorts();
        Host host(std::nullopt);
        const std::uint16_t web = host.webPort();
        std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
        const std::string protocols = "\x08http/1.1";
        SSL_CTX_set_alpn_protos(context.get(), reinterpret_cast<const unsigned char*>(protocols.data()),
                                static_cast<unsigned>(protocols.size()));
        const auto key = Identity::make(P256Key::generate());
        bool paired = false;
        if (key && web != 0) {
            const auto before = host.shownCode();
            BrowserPeer browser(context.get(), web, web, *key);
            const auto welcome = browser.greet();
            const auto code = welcome ? host.newestCode(before) : std::nullopt;
            paired = code && browser.pair(*code);
        }
        if (!paired) {
            std::printf("the browser could not pair\n");
        } else {
            SlowLink link(web, 100ms);
            browserQuiet = browserWelcomedShare(context.get(), link, web, *key, 5);
            Flood flood(web, 8, 19, 5000, 50);
            browserFlood = browserWelcomedShare(context.get(), link, web, *key, 20);
            std::printf(
                "paired browser on a link 100 ms each way: %.2f of its links welcomed on a quiet host, %.2f "
                "during a flood of the portal from 50 other addresses\n",
                browserQuiet, browserFlood);
        }
    }

    waitForPorts();
    const std::size_t peakFds = peakDescriptorsUnderGreetedFlood(15s);

    const double plainNames = logGrowthForNames("n", 15s);
    const double controlNames = logGrowthForNames("\u0085", 15s);
    std::printf(
        "greetings named with 300 plain characters grow the log %.3f MiB a minute, with 300 U+0085 "
        "%.3f MiB a minute\n",
        plainNames, controlNames);

    std::printf("BENCH accept_burst_quiet_paired_wait %.3f s\n", quietWait);
    std::printf("BENCH accept_burst_4000_paired_wait %.3f s\n", burstWait);
    std::printf("BENCH native_port_fds_idle_host %zu fds\n", idleFds);
    std::printf("BENCH native_port_fds_under_2000_idle %zu fds\n", heldFds > idleFds ? heldFds - idleFds : 0);
    std::printf("BENCH log_growth_connect_flood_rate %.0f connects/s\n", rate);
    std::printf("BENCH log_growth_connect_flood_unbudgeted %.1f MiB/min\n", unbudgetedPerMinute);
    std::printf("BENCH log_growth_connect_flood %.3f MiB/min\n", perMinute);
    std::printf("BENCH paired_welcome_quiet_slow_link_100ms %.2f ratio\n", slowQuiet);
    std::printf("BENCH paired_welcome_during_flood_slow_link_100ms %.2f ratio\n", slowFlood);
    std::printf("BENCH paired_welcome_during_flood_slow_link_1000_sources %.2f ratio\n", slowFlood1000);
    std::printf("BENCH paired_welcome_during_flood_slow_link_4000_sources %.2f ratio\n", slowFlood4000);
    std::printf("BENCH paired_welcome_during_flood_slow_link_128_sources_1024_fds %.2f ratio\n",
                slowFlood128);
    std::printf("BENCH browser_welcome_quiet_slow_link %.2f ratio\n", browserQuiet);
    std::printf("BENCH browser_welcome_during_flood_slow_link %.2f ratio\n", browserFlood);
    std::printf("BENCH peak_fds_greeted_flood_1024 %zu fds\n", peakFds);
    std::printf("BENCH log_growth_name_flood_plain %.3f MiB/min\n", plainNames);
    std::printf("BENCH log_growth_name_flood_c1_controls %.3f MiB/min\n", controlNames);
    return burstWait >= 0 && pairedIn ? 0 : 1;
}
