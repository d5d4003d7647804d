#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "shared/net/ByteLink.h"
#include "shared/wire/Header.h"

namespace Pravio {

// Turns a ByteLink into whole messages under a body limit that its owner chooses per header.
// Runs on the link's queue; start and stop are called there too. The reader never writes to the
// link and never closes it.
class Reader : public std::enable_shared_from_this<Reader> {
public:
    struct End {
        enum class Kind { closed, tooBig };
        Kind kind = Kind::closed;
        std::error_code error;  // closed: none means an orderly end of stream
        Header header;          // tooBig: the header that announced too much
    };

    using Limit = std::function<std::int64_t(const Header&)>;
    using OnMessage = std::function<void(const Header&, Bytes body)>;
    using OnEnd = std::function<void(const End&)>;
    // A header announcing a body has arrived; its body is being read.
    using OnBodyStart = std::function<void(const Header&)>;

    // Bodies are asked for in pieces of at most this many bytes.
    static constexpr std::size_t maxPiece = 524288;

    static std::shared_ptr<Reader> make(std::shared_ptr<ByteLink> link, Limit limit, OnMessage onMessage,
                                        OnEnd onEnd);

    void start();
    // Before start: told when each message's body begins, so its owner can bound how long the body
    // may take.
    void setOnBodyStart(OnBodyStart onBodyStart) { onBodyStart_ = std::move(onBodyStart); }
    // Completions that arrive afterwards neither deliver nor end; the link is left as it is.
    void stop();
    // Asks for no more from the link after the message being delivered, until resume: what the
    // peer sends meanwhile waits in the link (and the kernel), so its owner bounds what it holds.
    void pause();
    void resume();

private:
    Reader(std::shared_ptr<ByteLink> link, Limit limit, OnMessage onMessage, OnEnd onEnd);

    void requestHeader();
    void requestBody();
    void onHeader(Bytes data, bool isComplete, std::error_code error);
    void onBodyPiece(Bytes data, bool isComplete, std::error_code error);
    void deliver(bool isComplete, std::error_code error);
    void end(End end);

    std::shared_ptr<ByteLink> link_;
    Limit limit_;
    OnMessage onMessage_;
    OnEnd onEnd_;
    OnBodyStart onBodyStart_;
    std::optional<Header> header_;
    Bytes buffer_;
    bool stopped_ = false;
    bool paused_ = false;
    bool headerWanted_ = false;  // a header was to be asked for while paused
};

}  // namespace Pravio
