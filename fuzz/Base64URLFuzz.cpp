// Base64URL text as a peer sends it inside JSON (keys, nonces, signatures, proofs): what the decoder
// accepts and returns must match a plain bit-by-bit reading of the URL alphabet.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "shared/base/Base64URL.h"

using namespace Pravio;

namespace {

int symbolValue(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

// Six bits a symbol, eight bits a byte; bits left over at the end carry no byte. A lone symbol
// after the last group of four can't make a byte, and nothing outside the alphabet is text.
std::optional<Bytes> referenceDecode(std::string_view text) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = symbolValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = Base64URL::decode(text);
    if (decoded != referenceDecode(text)) {
        std::abort();
    }
    // The input as bytes goes out and back unchanged, in text of the alphabet only.
    const std::string encoded = Base64URL::encode(ByteView(data, size));
    if (encoded.size() != (size * 4 + 2) / 3 || Base64URL::decode(encoded) != Bytes(data, data + size)) {
        std::abort();
    }
    return 0;
}
