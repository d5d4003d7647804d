#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "shared/base/Executor.h"
#include "shared/net/ByteLink.h"

namespace Pravio::Testing {

// A ByteLink over bytes held in memory, for readers and sessions under test. Completions are
// posted to the given executor, never run inline, as a real transport does. Each receive takes
// the next split size, kept within its minimum and maximum, so tests choose how the stream is cut.
class MemoryLink final : public ByteLink {
public:
    explicit MemoryLink(Executor& executor) : executor_(executor) {}

    // Bytes the peer sends to us.
    void feed(ByteView bytes);
    // The peer ends its stream (after what was fed), optionally with an error.
    void finish(std::error_code error = {});
    // Sizes of the pieces handed out by successive receives, cycling.
    void setSplits(std::vector<std::size_t> splits) { splits_ = std::move(splits); }

    void receive(std::size_t minimum, std::size_t maximum, ReceiveHandler handler) override;
    void send(Bytes data, SendHandler handler) override;
    void close() override;
    std::optional<Fingerprint> peerFingerprint() const override { return fingerprint; }
    std::string description() const override { return "memory"; }

    std::optional<Fingerprint> fingerprint;
    std::vector<Bytes> sent;
    bool closed = false;
    // Every (minimum, maximum) asked for, in order.
    std::vector<std::pair<std::size_t, std::size_t>> requests;

private:
    void serve();

    Executor& executor_;
    std::deque<std::uint8_t> incoming_;
    bool finished_ = false;
    std::error_code finishError_;
    std::vector<std::size_t> splits_;
    std::size_t nextSplit_ = 0;
    std::optional<std::pair<std::size_t, std::size_t>> want_;
    ReceiveHandler handler_;
};

}  // namespace Pravio::Testing
