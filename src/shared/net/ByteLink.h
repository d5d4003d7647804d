#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "shared/base/Bytes.h"
#include "shared/identity/Fingerprint.h"

namespace Pravio {

// An ordered, reliable byte stream to one peer. Completions run on the queue that owns the link,
// never inside the call that started them, one at a time.
class ByteLink {
public:
    // data is empty when nothing arrived; isComplete means the peer ended the stream; a
    // default-constructed error means none.
    using ReceiveHandler = std::function<void(Bytes data, bool isComplete, std::error_code error)>;
    using SendHandler = std::function<void(std::error_code error)>;

    virtual ~ByteLink() = default;

    // Completes once with at least `minimum` (and at least 1) and at most `maximum` bytes, or
    // with fewer only when the stream ended or failed.
    virtual void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) = 0;
    // May be called from any thread; the bytes go out in the order of the calls.
    virtual void send(Bytes data, SendHandler handler = {}) = 0;
    virtual void close() = 0;
    // The fingerprint the transport itself has proved, or none.
    virtual std::optional<Fingerprint> peerFingerprint() const = 0;
    virtual std::string description() const = 0;
};

}  // namespace Pravio
