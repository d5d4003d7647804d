// Every binary body parser; what a parser accepts must write back to the bytes it read.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/wire/BinaryBodies.h"
#include "shared/wire/VideoConfig.h"

using namespace Pravio;

// A parser that refuses the body gives an empty optional, so its block is skipped and the others
// still get the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView body(data, size);

    if (const auto config = VideoConfig::decode(body)) {
        const Bytes written = config->encode();
        // Bytes after the config are tolerated, so `written` only has to match the front of the
        // body. Its size is compared first because std::equal runs for the length of `written`.
        if (written.size() > size || !std::equal(written.begin(), written.end(), body.begin()) ||
            VideoConfig::decode(written) != config) {
            std::abort();
        }
    }
    if (const auto thumbnail = parseThumbnail(body)) {
        // Unlike the config, this must rebuild the whole body: one ignored trailing byte would
        // abort.
        if (thumbnailBody(thumbnail->id, thumbnail->image) != Bytes(body.begin(), body.end())) {
            std::abort();
        }
    }
    if (const auto icon = parseAppIcon(body)) {
        if (appIconBody(icon->appID, icon->image) != Bytes(body.begin(), body.end())) {
            std::abort();
        }
    }
    if (const auto ping = parsePingBody(body)) {
        if (pingBody(*ping) != Bytes(body.begin(), body.end())) {
            std::abort();
        }
    }
    return 0;
}
