/*
 * Drives a Reader over an in-memory link and checks how it cuts the byte stream into messages and
 * how it reports the end. A test feeds framed bytes to the link, then runs the manual executor,
 * which lets the reader's callbacks fill the lists that the test inspects. The link also records
 * the size of each receive, so tests can check what was asked for as well as what arrived.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "shared/net/Reader.h"
#include "shared/wire/Frame.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"
#include "support/MemoryLink.h"

namespace Pravio {
namespace {

using Testing::ManualExecutor;
using Testing::MemoryLink;

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The second term shifts each block of 256 bytes by one, since i * 31 alone repeats there:
        // byte 0 is 0 and byte 256 is 1. A body put together with blocks swapped or lost would not
        // compare equal.
        bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
    }
    return bytes;
}

struct ReaderFixture : ::testing::Test {
    ManualExecutor executor;
    std::shared_ptr<MemoryLink> link = std::make_shared<MemoryLink>(executor);
    std::int64_t limit = maxClientMessageBody;
    std::vector<std::pair<Header, Bytes>> messages;
    std::vector<Reader::End> ends;
    // The callbacks reach the fixture through this, and the limit is looked up when a header is
    // judged, so a test may still change it after the reader is made.
    std::shared_ptr<Reader> reader = Reader::make(
        link, [this](const Header&) { return limit; },
        [this](const Header& header, Bytes body) { messages.emplace_back(header, std::move(body)); },
        [this](const Reader::End& end) { ends.push_back(end); });

    void run() { executor.runPending(); }

    // A receive still outstanding holds the reader; closing the link ends it, as a transport does.
    ~ReaderFixture() override {
        link->close();
        run();
    }
};

TEST_F(ReaderFixture, EmptyBodyNeedsNoBodyReceive) {
    reader->start();
    link->feed(frame(MessageType::closeStream, 4, false, {}));
    run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].second.empty());
    EXPECT_EQ(messages[0].first.stream, 4);
    // Each pair is the least and the most bytes wanted. Both are 16-byte headers: the one just
    // read and the next, with no receive for a body in between.
    EXPECT_EQ(link->requests, (std::vector<std::pair<std::size_t, std::size_t>>{{16, 16}, {16, 16}}));
    EXPECT_TRUE(ends.empty());
}

TEST_F(ReaderFixture, LimitIsInclusive) {
    limit = 100;
    reader->start();
    link->feed(frame(MessageType::windows, 0, false, pattern(100)));
    link->feed(frame(MessageType::windows, 0, false, pattern(101)));
    run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, pattern(100));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, Reader::End::Kind::tooBig);
    EXPECT_EQ(ends[0].header.length, 101);
    // No byte of the oversized body was asked for.
    EXPECT_EQ(link->requests.back(), (std::pair<std::size_t, std::size_t>{16, 16}));
}

TEST_F(ReaderFixture, HugeAnnouncementReadsNothing) {
    reader->start();
    Bytes header = frame(MessageType::windows, 0, false, {});
    // The first four bytes are the body length. All ones must read as 4294967295; taken as a
    // signed 32-bit number it would be -1 and slip under the limit.
    header[0] = header[1] = header[2] = header[3] = 0xFF;
    link->feed(header);
    run();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].kind, Reader::End::Kind::tooBig);
    EXPECT_EQ(ends[0].header.length, 4294967295LL);
}

TEST_F(ReaderFixture, GathersBodyFromSmallPieces) {
    const Bytes body = pattern(1 << 20);
    link->setSplits({100});
    reader->start();
    link->feed(frame(MessageType::apps, 0, false, body));
    // The ping arrives whole only if the reader stopped exactly at the end of the large body
    // before it.
    link->feed(frame(MessageType::ping, 0, false, pattern(8)));
    run();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].second, body);
    EXPECT_EQ(messages[1].second, pattern(8));
}

TEST_F(ReaderFixture, BodyPiecesAreCappedAt512KiB) {
    limit = maxVideoFrameBody;
    reader->start();
    link->feed(frame(MessageType::videoFrame, 1, true, pattern(600000)));
    run();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second.size(), 600000u);
    ASSERT_GE(link->requests.size(), 3u);
    // Request 0 was the header. The body is then asked for in pieces of at least one byte: 524288
    // first, then the remaining 600000 - 524288 = 75712.
    EXPECT_EQ(link->requests[1], (std::pair<std::size_t, std::size_t>{1, 524288}));
    EXPECT_EQ(link->requests[2], (std::pair<std::size_t, std::size_t>{1, 75712}));
}

TEST_F(ReaderFixture, EndsOfStream) {
    struct Case {
        const char* name;
        std::function<void(MemoryLink&)> feed;
        std::size_t messages;
    };
    // 66 bytes in all, a 16-byte header and a 50-byte body, so the first 40 bytes below stop 24
    // bytes into the body.
    const Bytes message = frame(MessageType::windows, 0, false, pattern(50));
    const Case cases[] = {
        {"short header",
         [](MemoryLink& l) {
             l.feed(Bytes(10, 0));
             l.finish();
         },
         0},
        {"header then end, body announced",
         [&](MemoryLink& l) {
             l.feed(ByteView(message).first(16));
             l.finish();
         },
         0},
        {"mid body",
         [&](MemoryLink& l) {
             l.feed(ByteView(message).first(40));
             l.finish();
         },
         0},
        {"last bytes with the end",
         [&](MemoryLink& l) {
             l.feed(message);
             l.finish();
         },
         1},
        {"empty body with the end",
         [](MemoryLink& l) {
             l.feed(frame(MessageType::closeStream, 1, false, {}));
             l.finish();
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own executor, link and reader, because an ended link can't serve the
        // next one. The fixture's reader is never started here.
        ManualExecutor exec;
        auto memory = std::make_shared<MemoryLink>(exec);
        std::size_t delivered = 0;
        std::vector<Reader::End> ended;
        auto r = Reader::make(
            memory, [](const Header&) { return std::int64_t{1000}; },
            [&](const Header&, Bytes) { ++delivered; }, [&](const Reader::End& e) { ended.push_back(e); });
        r->start();
        c.feed(*memory);
        exec.runPending();
        EXPECT_EQ(delivered, c.messages);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].kind, Reader::End::Kind::closed);
        EXPECT_FALSE(ended[0].error);
    }
}

TEST_F(ReaderFixture, PassesTheLinksError) {
    reader->start();
    link->feed(Bytes(5, 0));
    link->finish(std::make_error_code(std::errc::connection_reset));
    run();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].error, std::errc::connection_reset);
}

TEST_F(ReaderFixture, UnknownCodesAreDeliveredAndStayInStep) {
    reader->start();
    Bytes unknown = frame(MessageType::windows, 0, false, pattern(20));
    // Byte 4 holds the message type. The length is left alone, so the reader can still step over
    // the 20 bytes and find the next header.
    unknown[4] = 0x16;
    link->feed(unknown);
    link->feed(frame(MessageType::apps, 0, false, pattern(3)));
    run();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].first.rawType, 0x16);
    EXPECT_EQ(messages[1].second, pattern(3));
}

TEST_F(ReaderFixture, StopSilencesPendingCompletions) {
    reader->start();
    link->feed(frame(MessageType::windows, 0, false, pattern(20)));
    // The bytes are already fed but the executor has not run, so neither the message nor the end
    // may be reported afterwards.
    reader->stop();
    link->finish();
    run();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(ends.empty());
}

TEST_F(ReaderFixture, EndStillFollowsAMessageThatStopped) {
    // Declared before the reader is made because its own message callback calls stop through this
    // variable, captured by reference.
    std::shared_ptr<Reader> stopping;
    stopping = Reader::make(
        link, [](const Header&) { return std::int64_t{100}; },
        [&](const Header&, Bytes) {
            messages.emplace_back();
            // Stopping from inside the delivery differs from stopping before anything ran: the end
            // that was already fed is still reported, exactly once.
            stopping->stop();
        },
        [&](const Reader::End& end) { ends.push_back(end); });
    stopping->start();
    link->feed(frame(MessageType::windows, 0, false, pattern(10)));
    link->finish();
    run();
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(ends.size(), 1u);
    stopping.reset();
}

}  // namespace
}  // namespace Pravio
