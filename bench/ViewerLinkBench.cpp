// The viewer's receive path for video: 1 MiB frames from a host on loopback through a whole host
// link (reader, routing on the viewer's queue, the stream's sink) against a plain Reader over a
// TCPLink receiving the same frames, in the same run.
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

#include "shared/base/Base64URL.h"
#include "shared/base/Defaults.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Identity.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/messages/Welcome.h"
#include "shared/net/TCPLink.h"
#include "shared/wire/Frame.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"
#include "shared/wire/Reader.h"
#include "viewing/Viewer.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

// One MiB, so the byte count divided by 1048576.0 in throughput() is exactly 1 per frame. Both
// receivers count a frame only if its body has exactly this size.
constexpr std::size_t frameSize = 1048576;
constexpr int framesPerRound = 256;
constexpr int rounds = 7;
// Frames the host keeps in flight, so its write queue never runs dry nor balloons.
constexpr int window = 4;

// The shared pointer owns the key and frees it through EVP_PKEY_free, since an OpenSSL key must
// not go to plain delete.
std::shared_ptr<EVP_PKEY> freshKey() {
    return std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), EVP_PKEY_free);
}

// Sends framesPerRound video frames on stream 1, `window` at a time; done runs on the host's queue.
void sendFrames(const std::shared_ptr<TCPLink>& link, std::shared_ptr<Bytes> message, int next,
                std::shared_ptr<std::atomic<int>> inFlight) {
    // The counter is raised before the send and lowered in its completion, so the loop stops once
    // four sends are pending and a completion makes room for more. A failed send still lowers the
    // counter but does not call back in here, which ends that line of sends.
    while (next < framesPerRound && inFlight->load() < window) {
        ++*inFlight;
        ++next;
        link->send(*message, [link, message, next, inFlight](std::error_code error) {
            --*inFlight;
            if (!error) {
                sendFrames(link, message, next, inFlight);
            }
        });
    }
}

// The host side: accepts one connection per round and starts sending when told.
struct BenchHost {
    // Member order matters here: tls is built from identity, so identity has to be declared first.
    // The acceptor is made on the queue and declared after it, so it is destroyed before it.
    SerialQueue queue{"bench.host"};
    Identity identity = *Identity::make(freshKey());
    std::optional<tcp::acceptor> acceptor;
    std::shared_ptr<TLSContext> tls = TCPLink::tlsOptions(identity.tls, std::nullopt, true, {});

    BenchHost() {
        std::error_code error;
        // Port 0 lets the system pick a free port, which port() then reads back from the bound
        // acceptor.
        acceptor = TCPLink::listen(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), error);
    }

    std::uint16_t port() const { return acceptor->local_endpoint().port(); }

    // Returns at once with a future, because the calling thread still has to start the dial that
    // this accept waits for. Blocking in here would hang the round.
    std::future<std::shared_ptr<TCPLink>> acceptOne() {
        // A promise can't be copied and has to outlive this call, so the nested callbacks share
        // one through a pointer.
        auto promise = std::make_shared<std::promise<std::shared_ptr<TCPLink>>>();
        auto future = promise->get_future();
        queue.post([this, promise] {
            acceptor->async_accept([this, promise](const boost::system::error_code&, tcp::socket socket) {
                TCPLink::accept(
                    std::move(socket), tls,
                    [promise](std::shared_ptr<TCPLink> link, std::error_code) { promise->set_value(link); });
            });
        });
        return future;
    }

    // The message is built once on the calling thread and shared by the sends of the round. Both
    // kinds of round start their clock before this call, so building it is part of both times.
    void stream(const std::shared_ptr<TCPLink>& link) {
        auto message =
            std::make_shared<Bytes>(frame(MessageType::videoFrame, 1, true, Bytes(frameSize, 0x42)));
        queue.post([link, message] { sendFrames(link, message, 0, std::make_shared<std::atomic<int>>(0)); });
    }
};

// Counts the frames that come out of the viewer's stream and notes when the last one needed
// arrived. The round keeps its own pointer to the sink so it can wait on done.
struct CountingSink final : StreamSink {
    std::atomic<int> frames{0};
    std::promise<Clock::time_point> done;
    void configure(const VideoConfig&) override {}
    void feed(Bytes frame, bool) override {
        // The equality holds once, at frame 256. Frame 257 would make the count 257 and leave the
        // promise alone, which matters because setting a promise twice throws. Frames of another
        // size don't raise the count.
        if (frame.size() == frameSize && ++frames == framesPerRound) {
            done.set_value(Clock::now());
        }
    }
    void reset() override {}
};

// Runs work on the queue and blocks until it is done, so work may refer to the caller's locals.
// Calling it from a task of that same queue would deadlock, as the queue would wait for itself.
template <class F>
void onQueue(SerialQueue& queue, F work) {
    std::promise<void> done;
    queue.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

// With 256 frames of 1 MiB, a round that takes half a second gives 256 / 0.5 = 512 MiB/s.
double throughput(Clock::duration elapsed) {
    return framesPerRound * (frameSize / 1048576.0) / std::chrono::duration<double>(elapsed).count();
}

// One round through a viewer's host link: greeting, paired welcome, open stream, then the frames.
double linkRound(BenchHost& host, const std::filesystem::path& folder, const Identity& client) {
    SerialQueue main("bench.main");
    Defaults defaults(folder / "defaults.json");
    auto sink = std::make_shared<CountingSink>();
    Viewer::Options options;
    // The viewer gets the sink made above instead of one that decodes, so the figure covers the
    // path up to feed() and no video decoding.
    options.makeSink = [sink](SerialQueue&, std::function<void()>) { return sink; };
    options.loadIdentity = [client] { return std::optional<Identity>(client); };
    std::shared_ptr<Viewer> viewer;
    std::shared_ptr<HostLink> link;
    int listener = -1;
    auto accepted = host.acceptOne();
    std::promise<void> connected;
    onQueue(main, [&] {
        viewer = Viewer::make(defaults, main, std::move(options));
        // The host is saved under the ID and fingerprint of the very identity BenchHost uses for
        // TLS, and before the dial. The welcome below repeats the same ID.
        viewer->saveHost({hostID(host.identity.fingerprint), "Bench Host",
                          Base64URL::encode(host.identity.fingerprint), "linux"});
        link = viewer->connectToAddress("127.0.0.1", host.port());
        listener = link->addListener([&, opened = false]() mutable {
            // The listener may run again while the link is connected. The flag is set before
            // openStream, so even a call made from inside it neither opens a second stream nor
            // sets the promise twice.
            if (!opened && link->phase() == HostLink::Phase::connected) {
                opened = true;
                link->openStream(Source::ofDisplay(1), "bench", 1920, 1080, 1);
                connected.set_value();
            }
        });
    });
    // BenchHost has no session logic, so this function plays the host by hand: it waits for the
    // accepted link, sends the welcome, and only then waits for the viewer to report that it is
    // connected.
    auto hostLink = accepted.get();
    Welcome welcome(hostID(host.identity.fingerprint), "Bench Host", "linux", "1", std::nullopt,
                    Base64URL::encode(Bytes(16, 1)), true);
    hostLink->send(frame(MessageType::welcome, 0, false, asBytes(encodeJSON(welcome))));
    connected.get_future().wait();
    // Dialing, the TLS handshake and the welcome are over by now and stay out of the measured
    // time.
    const auto start = Clock::now();
    host.stream(hostLink);
    const auto end = sink->done.get_future().get();
    // Teardown runs on the queue the viewer works on. The listener goes first because it refers to
    // locals of this function, and link is still needed for its key before it is reset.
    onQueue(main, [&] {
        link->removeListener(listener);
        viewer->disconnect(link->key());
        link->close("");
        link.reset();
        viewer.reset();
    });
    hostLink->close();
    return throughput(end - start);
}

// The same frames read by a plain Reader over a dialed TCPLink.
double readerRound(BenchHost& host, const Identity& client) {
    SerialQueue queue("bench.client");
    auto accepted = host.acceptOne();
    // The accept was queued above and the dial starts here. Both futures are collected afterwards,
    // since the handshake needs the two ends to make progress together.
    std::promise<std::shared_ptr<TCPLink>> dialed;
    TCPLink::dial(queue, tcp::endpoint(asio::ip::make_address("127.0.0.1"), host.port()),
                  TCPLink::tlsOptions(client.tls, std::nullopt, false, {}),
                  [&](std::shared_ptr<TCPLink> link, std::error_code) { dialed.set_value(link); });
    auto link = dialed.get_future().get();
    auto hostLink = accepted.get();
    std::promise<Clock::time_point> done;
    int frames = 0;
    // The first callback gives the largest body allowed for a header, here the video limit
    // whatever the header says. The second counts frames by the same rule as CountingSink, so both
    // rounds end at the same point.
    auto reader = Reader::make(
        link, [](const Header&) { return maxVideoFrameBody; },
        [&](const Header&, Bytes body) {
            if (body.size() == frameSize && ++frames == framesPerRound) {
                done.set_value(Clock::now());
            }
        },
        [](const Reader::End&) {});
    // The reader is already started when the clock begins, as the stream is already open in
    // linkRound.
    onQueue(queue, [&] { reader->start(); });
    const auto start = Clock::now();
    host.stream(hostLink);
    const auto end = done.get_future().get();
    // The handler refers to frames and done on this stack, so the reader is stopped on its own
    // queue before they go out of scope.
    onQueue(queue, [&] {
        reader->stop();
        link->close();
    });
    hostLink->close();
    // The end time is already taken, so this pause costs the round time but does not change its
    // result.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return throughput(end - start);
}

}  // namespace

int main() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folderTemplate[] = "/tmp/pravio-bench-viewer.XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(folderTemplate);
    ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    BenchHost host;
    const Identity client = *Identity::make(freshKey());
    std::vector<double> viaLink, viaReader;
    for (int round = 0; round < rounds; ++round) {
        // The two paths take turns within each round, so a slow change in the machine's speed
        // falls on both.
        viaReader.push_back(readerRound(host, client));
        viaLink.push_back(linkRound(host, folder, client));
        std::printf("round %d: reader %.0f MiB/s, host link %.0f MiB/s\n", round + 1, viaReader.back(),
                    viaLink.back());
    }
    std::sort(viaLink.begin(), viaLink.end());
    std::sort(viaReader.begin(), viaReader.end());
    // The median of seven is index 3 after sorting, with three rounds on either side, so one odd
    // round can't shift it far.
    const double link = viaLink[rounds / 2];
    const double reader = viaReader[rounds / 2];
    std::filesystem::remove_all(folder);
    std::printf("BENCH viewer_link_receive_1mib_frames %.0f MiB/s\n", link);
    std::printf("BENCH reader_receive_1mib_frames %.0f MiB/s\n", reader);
    // A ratio of the two medians, not a median of per-round ratios. Below 1 the host link is
    // slower than the plain reader: 900 against 1000 MiB/s prints 0.90.
    std::printf("BENCH viewer_link_vs_reader %.2f ratio\n", link / reader);
    return 0;
}
