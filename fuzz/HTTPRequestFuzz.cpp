// The portal's request parser on any header text, and the Location path written from what it found.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/HTTPRequest.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = HTTPRequest::parse(text);
    if (!request) {
        return 0;
    }
    if (request->method.empty() || request->method.find(' ') != std::string::npos) {
        std::abort();
    }
    for (const auto& [name, value] : request->headers) {
        for (const char c : name) {
            if (std::isupper(static_cast<unsigned char>(c))) {
                std::abort();
            }
        }
        const auto ends = [](std::string_view s) {
            return !s.empty() &&
                   (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t');
        };
        if (ends(name) || ends(value)) {
            std::abort();
        }
    }
    // Whatever the path holds, the encoded form is plain printable ASCII that decodes back to it.
    const std::string encoded = percentEncodedPath(request->path);
    for (const char c : encoded) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte >= 127) {
            std::abort();
        }
    }
    if (percentDecoded(encoded) != request->path) {
        std::abort();
    }
    return 0;
}
