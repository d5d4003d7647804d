/*
 * Keeps waiting messages in two maps that name the same kinds: one from kind to message, one from
 * a growing place number to kind. put replaces or adds an entry, then trims the pictures to the
 * budget; take empties both maps together and returns the messages in place order. A running byte
 * count spares put from summing the pictures, so each change to a waiting picture must adjust it.
 */
#include "viewing/CatalogMailbox.h"

namespace Pravio {

bool CatalogMailbox::takes(MessageType type) {
    return type == MessageType::displays || type == MessageType::windows || type == MessageType::apps ||
           isPicture(type);
}

bool CatalogMailbox::isPicture(MessageType type) {
    return type == MessageType::thumbnail || type == MessageType::displayThumbnail ||
           type == MessageType::appIcon;
}

std::string CatalogMailbox::kindOf(MessageType type, const Bytes& body) {
    // The type byte leads the key, so a thumbnail and a display thumbnail with the same id stay
    // apart.
    std::string kind(1, static_cast<char>(type));
    std::size_t idLength = 0;
    if (type == MessageType::thumbnail || type == MessageType::displayThumbnail) {
        idLength = 4;
    } else if (type == MessageType::appIcon && body.size() >= 2) {
        // The id follows its own big-endian length: a body starting 00 03 gives 2 + 3 = 5 bytes of
        // key.
        idLength = 2 + ((std::size_t(body[0]) << 8) | body[1]);
    }
    // A body too short for its id can't be a picture; such bodies share one kind and are dropped
    // by the main thread all the same.
    if (idLength > 0 && idLength <= body.size()) {
        kind.append(reinterpret_cast<const char*>(body.data()), idLength);
    }
    return kind;
}

bool CatalogMailbox::put(MessageType type, Bytes body) {
    std::string kind = kindOf(type, body);
    const bool picture = isPicture(type);
    std::lock_guard guard(lock_);
    const bool wasEmpty = waiting_.empty();
    if (auto found = waiting_.find(kind); found != waiting_.end()) {
        if (picture) {
            pictureBytes_ -= found->second.body.size();
        }
        found->second.body = std::move(body);
        if (picture) {
            pictureBytes_ += found->second.body.size();
        }
    } else {
        if (picture) {
            pictureBytes_ += body.size();
        }
        const std::uint64_t place = nextPlace_++;
        line_.emplace(place, kind);
        waiting_.emplace(std::move(kind), Waiting{type, std::move(body)});
    }
    // The oldest waiting pictures make room; the lists are never dropped.
    for (auto next = line_.begin(); pictureBytes_ > pictureBudget_ && next != line_.end();) {
        // With a budget of 100 and pictures of 60, 30 and 40 bytes in line, dropping the 60 is
        // enough. A picture larger than the whole budget goes too, even the one just put, so a
        // take may return nothing.
        const auto entry = waiting_.find(next->second);
        if (!isPicture(entry->second.type)) {
            ++next;
            continue;
        }
        pictureBytes_ -= entry->second.body.size();
        waiting_.erase(entry);
        next = line_.erase(next);
    }
    return wasEmpty;
}

std::vector<CatalogMailbox::Message> CatalogMailbox::take() {
    std::map<std::string, Waiting> waiting;
    std::map<std::uint64_t, std::string> line;
    {
        // Only the swap needs the lock; put isn't held up while the result is built.
        std::lock_guard guard(lock_);
        waiting.swap(waiting_);
        line.swap(line_);
        pictureBytes_ = 0;
    }
    std::vector<Message> messages;
    messages.reserve(line.size());
    for (const auto& [place, kind] : line) {
        auto& entry = waiting.at(kind);
        messages.push_back({entry.type, std::move(entry.body)});
    }
    return messages;
}

std::size_t CatalogMailbox::waitingPictureBytes() const {
    std::lock_guard guard(lock_);
    return pictureBytes_;
}

}  // namespace Pravio
