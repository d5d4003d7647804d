/*
 * Turns a code byte into a message type through a 64-slot table built at compile time from the
 * list of types. A type added to the enum must be added to that list as well, or its code reads as
 * unknown.
 */
#include "shared/wire/MessageType.h"

#include <array>

namespace Pravio {
namespace {

constexpr MessageType allTypes[] = {
    MessageType::greet,
    MessageType::welcome,
    MessageType::farewell,
    MessageType::ping,
    MessageType::pong,
    MessageType::pair,
    MessageType::pairOutcome,
    MessageType::identify,
    MessageType::identity,
    MessageType::attest,
    MessageType::displays,
    MessageType::windows,
    MessageType::apps,
    MessageType::thumbnail,
    MessageType::appIcon,
    MessageType::displayThumbnail,
    MessageType::launchApp,
    MessageType::windowAction,
    MessageType::openStream,
    MessageType::updateStream,
    MessageType::closeStream,
    MessageType::streamState,
    MessageType::requestKeyframe,
    MessageType::videoConfig,
    MessageType::videoFrame,
    MessageType::input,
    MessageType::cursorShape,
    MessageType::pointer,
    MessageType::textFocus,
    MessageType::clipboard,
};

// Indexed by code - 1 over 0x01..0x40.
constexpr auto lookup = [] {
    std::array<std::optional<MessageType>, 64> table{};
    for (MessageType type : allTypes) {
        // Code 0x40 lands in slot 63, the last; a slot that no type claims, such as that of 0x16,
        // stays nullopt.
        table[code(type) - 1] = type;
    }
    return table;
}();

}  // namespace

std::optional<MessageType> messageTypeFromCode(std::uint8_t value) {
    // Keeps the index below within 0..63.
    if (value == 0 || value > 0x40) {
        return std::nullopt;
    }
    return lookup[value - 1];
}

}  // namespace Pravio
