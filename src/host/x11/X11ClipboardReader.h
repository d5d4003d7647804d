#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "host/control/ClipboardReader.h"
#include "shared/base/Executor.h"

namespace Pravio {
class SerialQueue;
}

namespace Pravio::X11 {

class X11Connection;

// The CLIPBOARD selection's text as its owner converts it for a window of our own, on a connection
// and a thread of the reader's own: UTF-8 where the owner offers it, else Latin-1, whole or in the
// increments ICCCM lets an owner send a long text in. An owner that stops answering costs the
// reader's thread the patience, never the main queue.
class X11ClipboardReader final : public ClipboardReader {
public:
    // How long the owner may take for each of its answers: as long as Qt's own clipboard waits.
    static constexpr std::chrono::milliseconds defaultPatience{5000};

    static std::shared_ptr<X11ClipboardReader> make(std::shared_ptr<Executor> main, std::string display = {},
                                                    std::chrono::milliseconds patience = defaultPatience);
    ~X11ClipboardReader() override;

    void read(std::size_t atMost, Answer answer) override;

private:
    struct Passkey {};

public:
    X11ClipboardReader(Passkey, std::shared_ptr<Executor> main, std::string display,
                       std::chrono::milliseconds patience);

private:
    class Session;

    const std::shared_ptr<Executor> main_;
    // Used only on the reader's thread, which opens its connection at the first read; the reads
    // queued there keep it.
    std::shared_ptr<Session> session_;
    std::unique_ptr<SerialQueue> queue_;
};

}  // namespace Pravio::X11
