// Header decoding and the framed reader over a link that cuts the stream where the input says. What
// the reader delivers, and how it ends, must match a plain walk over the same bytes.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "shared/net/Reader.h"
#include "shared/wire/Header.h"
#include "shared/wire/Protocol.h"
#include "support/ManualExecutor.h"
#include "support/MemoryLink.h"

using namespace Pravio;

namespace {

struct Message {
    Header header;
    Bytes body;
    friend bool operator==(const Message&, const Message&) = default;
};

struct Outcome {
    std::vector<Message> messages;
    std::optional<Header> tooBig;  // none: the stream ended (closed without an error)
};

std::uint64_t bigEndian(const std::uint8_t* bytes, int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Each header gets its own limit, so a reader that asks with the wrong header is caught too.
std::int64_t limitFor(std::int64_t base, const Header& header) {
    return base >> (header.rawType & 3);
}

// The wire layout read by hand: length (4), type, flags, stream (2), time (8), then the body.
// Whole messages in order, up to a header announcing more than its limit or a cut-short message.
Outcome referenceParse(ByteView stream, std::int64_t base) {
    Outcome outcome;
    std::size_t at = 0;
    while (stream.size() - at >= 16) {
        const std::uint8_t* p = stream.data() + at;
        Header header;
        header.length = static_cast<std::int64_t>(bigEndian(p, 4));
        header.rawType = p[4];
        header.flags = p[5];
        header.stream = static_cast<std::uint16_t>(bigEndian(p + 6, 2));
        header.time = bigEndian(p + 8, 8);
        if (header.length > limitFor(base, header)) {
            outcome.tooBig = header;
            return outcome;
        }
        const auto length = static_cast<std::size_t>(header.length);
        if (stream.size() - at - 16 < length) {
            return outcome;
        }
        outcome.messages.push_back({header, Bytes(p + 16, p + 16 + length)});
        at += 16 + length;
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    if (const auto header = Header::decode(input)) {
        if (size < headerSize || header->length < 0 || header->length > 0xFFFFFFFFLL) {
            std::abort();
        }
    } else if (size >= headerSize) {
        std::abort();
    }
    if (size < 3) {
        return 0;
    }

    // Byte 0 picks how the link cuts the stream, byte 1 the body limit; the rest is the stream.
    std::vector<std::size_t> splits;
    for (int i = 0; i < 4; ++i) {
        splits.push_back(1 + ((data[0] >> (2 * i)) & 3) * 7);
    }
    const std::int64_t base = static_cast<std::int64_t>(data[1]) << 12;
    const ByteView stream = input.subspan(2);

    Testing::ManualExecutor executor;
    auto link = std::make_shared<Testing::MemoryLink>(executor);
    link->setSplits(splits);
    Outcome delivered;
    int ends = 0;
    std::optional<Reader::End> end;
    auto reader = Reader::make(
        link, [base](const Header& header) { return limitFor(base, header); },
        [&](const Header& header, Bytes body) {
            if (ends != 0) {
                std::abort();
            }
            delivered.messages.push_back({header, std::move(body)});
        },
        [&](const Reader::End& e) {
            ++ends;
            end = e;
        });
    reader->start();
    link->feed(stream);
    link->finish();
    executor.runPending();

    const Outcome expected = referenceParse(stream, base);
    if (ends != 1 || delivered.messages != expected.messages || end->error) {
        std::abort();
    }
    if (expected.tooBig ? end->kind != Reader::End::Kind::tooBig || end->header != *expected.tooBig
                        : end->kind != Reader::End::Kind::closed) {
        std::abort();
    }
    return 0;
}
