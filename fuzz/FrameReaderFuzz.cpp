// Header decoding and the framed reader over a link that cuts the stream where the input says.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "shared/wire/Header.h"
#include "shared/wire/Protocol.h"
#include "shared/wire/Reader.h"
#include "support/ManualExecutor.h"
#include "support/MemoryLink.h"

using namespace Pravio;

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
    const std::int64_t limit = static_cast<std::int64_t>(data[1]) << 12;
    const ByteView stream = input.subspan(2);

    Testing::ManualExecutor executor;
    auto link = std::make_shared<Testing::MemoryLink>(executor);
    link->setSplits(splits);
    std::size_t consumed = 0;
    int ends = 0;
    auto reader = Reader::make(
        link, [limit](const Header&) { return limit; },
        [&](const Header& header, Bytes body) {
            if (ends != 0 || header.length > limit ||
                body.size() != static_cast<std::size_t>(header.length)) {
                std::abort();
            }
            consumed += headerSize + body.size();
        },
        [&](const Reader::End&) { ++ends; });
    reader->start();
    link->feed(stream);
    link->finish();
    executor.runPending();
    if (ends != 1 || consumed > stream.size()) {
        std::abort();
    }
    return 0;
}
