#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/wire/MessageType.h"

namespace Pravio {

// The host's catalog messages on their way from the network queue to the main thread, with at most
// one waiting of each kind: each of the three lists is a kind, and so is the picture (thumbnail,
// display thumbnail, application icon) of each id. A newer message replaces the waiting one of its
// kind and keeps its place in line, so a host that sends faster than the main thread takes can't
// queue more than one of each, and the main thread only ever sees the latest. The waiting pictures
// together stay within a byte budget: past it, the oldest waiting picture is dropped (hosts send
// pictures again while they change, and the next one takes its place).
//
// Threads: put on the network queue, take on the main thread; one lock guards the waiting messages.
class CatalogMailbox {
public:
    struct Message {
        MessageType type;
        Bytes body;
    };

    explicit CatalogMailbox(std::size_t pictureBudget) : pictureBudget_(pictureBudget) {}

    // Whether messages of the type go through the mailbox.
    static bool takes(MessageType type);

    // Leaves the message to wait in its kind's place. True when nothing was waiting before: the
    // caller then schedules one take on the main thread, which hands over all that waits by then.
    bool put(MessageType type, Bytes body);
    // Everything waiting, the kinds in the order in which each came to wait.
    std::vector<Message> take();

    std::size_t waitingPictureBytes() const;

private:
    struct Waiting {
        MessageType type;
        Bytes body;
    };

    static bool isPicture(MessageType type);
    // The kind of a message: its type, and for a picture the id at the start of its body.
    static std::string kindOf(MessageType type, const Bytes& body);

    const std::size_t pictureBudget_;
    mutable std::mutex lock_;
    // Guarded by lock_.
    std::map<std::string, Waiting> waiting_;
    std::map<std::uint64_t, std::string> line_;  // place → kind
    std::uint64_t nextPlace_ = 0;
    std::size_t pictureBytes_ = 0;
};

}  // namespace Pravio
