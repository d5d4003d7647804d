/*
 * Gives TLSError codes their error category, with its name and message texts. Categories compare
 * by address, so every code must come from the one instance handed out here.
 */
#include "shared/net/TLSError.h"

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

class TLSErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "pravio.tls"; }

    std::string message(int code) const override {
        switch (static_cast<TLSError>(code)) {
            case TLSError::peerKeyRefused:
                return "peer key refused by the pin";
            case TLSError::peerKeyUnusable:
                return "peer presented no usable P-256 key";
            case TLSError::protocolMismatch:
                return "peer did not agree on the application protocol";
        }
        // Reached by a number that is no enumerator, such as 0; error codes can be built from any
        // int.
        return "unknown TLS error";
    }
};

}  // namespace

const std::error_category& tlsErrorCategory() {
    // Never destroyed: error codes may be compared from threads still running at exit.
    static NoDestructor<TLSErrorCategory> category;
    return *category;
}

}  // namespace Pravio
