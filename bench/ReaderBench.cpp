// Framed reader throughput against a minimal framing loop over the same link (the same pieces and
// copies, nothing but the length field read), and the frame builder against a plain memcpy.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>

#include "shared/net/Reader.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"

namespace {

using namespace Pravio;
using Clock = std::chrono::steady_clock;

// Serves a prepared byte stream in pieces of the requested maximum, the way a transport hands over
// whatever it has decrypted: one copy into a fresh buffer per piece. Completions are queued and
// drained by the driver loop so the stack never grows.
class StreamLink final : public ByteLink {
public:
    // Keeps a reference and not a copy, so the stream must outlive the link; benchReader declares
    // it first and so destroys it last.
    explicit StreamLink(const Bytes& stream) : stream_(stream) {}

    // The minimum is ignored: a piece holds whatever is left of the stream, up to the maximum.
    // Once everything has been handed out, `take` is 0 and an empty piece is queued, which the
    // plain framing loop takes as the end.
    void receive(std::size_t, std::size_t maximum, ReceiveHandler handler) override {
        const std::size_t take = std::min(maximum, stream_.size() - offset_);
        Bytes piece(take);
        std::memcpy(piece.data(), stream_.data() + offset_, take);
        offset_ += take;
        pending_.emplace_back(std::move(handler), std::move(piece));
    }
    void send(Bytes, SendHandler) override {}
    void close() override {}
    std::optional<Fingerprint> peerFingerprint() const override { return std::nullopt; }
    std::string description() const override { return "bench"; }

    // Runs until no completion is left. A handler that asks for another piece while it runs puts a
    // new entry in the queue, so the loop ends when the last handler returns without asking again.
    void run() {
        while (!pending_.empty()) {
            auto [handler, piece] = std::move(pending_.front());
            pending_.pop_front();
            handler(std::move(piece), offset_ == stream_.size() && piece.empty(), {});
        }
    }
    void rewind() { offset_ = 0; }

private:
    const Bytes& stream_;
    std::size_t offset_ = 0;
    std::deque<std::pair<ReceiveHandler, Bytes>> pending_;
};

// The least a framing loop can do over the link: ask for 16 header bytes, read the length, ask for
// the body in pieces of at most the reader's size and gather them (a whole piece is kept as is).
class PlainFramer : public std::enable_shared_from_this<PlainFramer> {
public:
    PlainFramer(std::shared_ptr<StreamLink> link, std::function<void(Bytes)> onBody)
        : link_(std::move(link)), onBody_(std::move(onBody)) {}

    void start() { askHeader(); }

private:
    void askHeader() {
        // The captured `self` keeps the framer alive for as long as a receive is pending.
        link_->receive(headerSize, headerSize,
                       [self = shared_from_this()](Bytes data, bool, std::error_code) {
                           // The prepared stream holds whole messages, so a short header means it
                           // has run out. Returning without another receive lets run() finish.
                           if (data.size() != headerSize) {
                               return;
                           }
                           // The length is big-endian in the first four bytes: 00 10 00 00 gives
                           // 0x10 << 16, a body of 1048576 bytes.
                           self->length_ = (std::size_t{data[0]} << 24) | (std::size_t{data[1]} << 16) |
                                           (std::size_t{data[2]} << 8) | data[3];
                           self->body_.clear();
                           self->askBody();
                       });
    }
    // Needs a length above zero, since a request for nothing would bring an empty piece, which
    // counts as the end.
    void askBody() {
        link_->receive(1, std::min(length_ - body_.size(), Reader::maxPiece),
                       [self = shared_from_this()](Bytes data, bool, std::error_code) {
                           if (data.empty()) {
                               return;
                           }
                           // A body that arrives in one piece is moved and not copied. Otherwise
                           // the full length is reserved at the first piece, so later pieces are
                           // appended without moving what is already there.
                           if (self->body_.empty() && data.size() == self->length_) {
                               self->body_ = std::move(data);
                           } else {
                               self->body_.reserve(self->length_);
                               self->body_.insert(self->body_.end(), data.begin(), data.end());
                           }
                           if (self->body_.size() < self->length_) {
                               self->askBody();
                               return;
                           }
                           self->onBody_(std::move(self->body_));
                           self->body_ = {};
                           self->askHeader();
                       });
    }

    std::shared_ptr<StreamLink> link_;
    std::function<void(Bytes)> onBody_;
    std::size_t length_ = 0;
    Bytes body_;
};

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Both rates are in units of 1e9 bytes a second. benchFrame uses the same pair, with the frame
// builder's rate in `readerGBps` and the memcpy's in `baselineGBps`.
struct Result {
    double readerGBps;
    double baselineGBps;
};

Result benchReader(std::size_t bodySize, std::size_t totalBytes) {
    // 64 MiB of 1 KiB bodies makes 65536 messages; a body larger than the total still gives one.
    const std::size_t count = std::max<std::size_t>(1, totalBytes / bodySize);
    Bytes body(bodySize, 0x5A);
    Bytes stream;
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes message = frame(MessageType::videoFrame, 1, false, body);
        stream.insert(stream.end(), message.begin(), message.end());
    }
    std::size_t delivered = 0;
    std::size_t plainDelivered = 0;
    // Both callbacks add a body byte to the sum, and the sum is printed, so the compiler can't
    // drop the reads as unused.
    std::size_t checksum = 0;
    auto link = std::make_shared<StreamLink>(stream);
    double best = 1e9;
    double bestPlain = 1e9;
    // The two take turns, so that a busy machine slows both alike.
    for (int round = 0; round < 5; ++round) {
        link->rewind();
        auto reader = Reader::make(
            link, [](const Header&) { return maxVideoFrameBody; },
            [&](const Header&, Bytes b) {
                ++delivered;
                checksum += b[b.size() / 2];
            },
            [](const Reader::End&) {});
        auto start = Clock::now();
        reader->start();
        link->run();
        best = std::min(best, seconds(Clock::now() - start));

        link->rewind();
        auto plain = std::make_shared<PlainFramer>(link, [&](Bytes b) {
            ++plainDelivered;
            checksum += b[b.size() / 2];
        });
        start = Clock::now();
        plain->start();
        link->run();
        bestPlain = std::min(bestPlain, seconds(Clock::now() - start));
    }
    // Both counts add up over the five rounds, 327680 each for 65536 messages. If they differ, one
    // side stopped early and the two times no longer cover the same work.
    if (delivered != plainDelivered) {
        std::printf("the plain loop read %zu messages, the reader %zu\n", plainDelivered, delivered);
    }
    std::printf("reader %7zu-byte bodies: %zu messages, checksum %zu\n", bodySize, delivered, checksum % 7);
    // Bytes of one round, to match the single best round, and bodies alone: the headers are not
    // counted.
    const double bytes = static_cast<double>(count * bodySize);
    return {bytes / best / 1e9, bytes / bestPlain / 1e9};
}

Result benchFrame(std::size_t bodySize, int count) {
    Bytes body(bodySize, 0x33);
    std::size_t checksum = 0;
    double best = 1e9, bestCopy = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < count; ++i) {
            const Bytes wire = frame(MessageType::videoFrame, 1, true, body);
            checksum += wire[wire.size() - 1];
        }
        best = std::min(best, seconds(Clock::now() - start));
        start = Clock::now();
        for (int i = 0; i < count; ++i) {
            // The baseline makes a fresh buffer for each copy, with 16 bytes of room in front of
            // the body, so its time covers the buffer as well as the memcpy.
            Bytes copy(bodySize + 16);
            std::memcpy(copy.data() + 16, body.data(), bodySize);
            checksum += copy[copy.size() - 1];
        }
        bestCopy = std::min(bestCopy, seconds(Clock::now() - start));
    }
    std::printf("frame checksum %zu\n", checksum % 7);
    const double bytes = static_cast<double>(bodySize) * count;
    return {bytes / best / 1e9, bytes / bestCopy / 1e9};
}

}  // namespace

int main() {
    // The small bodies weigh the cost per message, 65536 headers in 64 MiB; the large ones weigh
    // the copying, 256 messages in 256 MiB.
    const Result small = benchReader(1024, 64 << 20);
    const Result large = benchReader(1 << 20, 256 << 20);
    const Result framing = benchFrame(1 << 20, 200);
    std::printf("reader 1KiB: %.2f GB/s, plain framing loop %.2f GB/s\n", small.readerGBps,
                small.baselineGBps);
    std::printf("reader 1MiB: %.2f GB/s, plain framing loop %.2f GB/s\n", large.readerGBps,
                large.baselineGBps);
    std::printf("frame 1MiB: %.2f GB/s, memcpy %.2f GB/s\n", framing.readerGBps, framing.baselineGBps);
    std::printf("BENCH reader_1KiB_throughput %.3f GB/s\n", small.readerGBps);
    std::printf("BENCH reader_1MiB_throughput %.3f GB/s\n", large.readerGBps);
    // A ratio above 1 means the measured code beat its baseline.
    std::printf("BENCH reader_1KiB_vs_plain_framing %.3f ratio\n", small.readerGBps / small.baselineGBps);
    std::printf("BENCH reader_1MiB_vs_plain_framing %.3f ratio\n", large.readerGBps / large.baselineGBps);
    std::printf("BENCH frame_1MiB_vs_memcpy %.3f ratio\n", framing.readerGBps / framing.baselineGBps);
}
