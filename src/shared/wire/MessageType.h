#pragma once

#include <cstdint>
#include <optional>

namespace Pravio {

enum class MessageType : std::uint8_t {
    greet = 0x01,
    welcome = 0x02,
    farewell = 0x03,
    ping = 0x04,
    pong = 0x05,
    pair = 0x06,
    pairOutcome = 0x07,
    identify = 0x08,
    identity = 0x09,
    attest = 0x0A,
    displays = 0x10,
    windows = 0x11,
    apps = 0x12,
    thumbnail = 0x13,
    appIcon = 0x14,
    displayThumbnail = 0x15,
    launchApp = 0x18,
    windowAction = 0x19,
    openStream = 0x20,
    updateStream = 0x21,
    closeStream = 0x22,
    streamState = 0x23,
    requestKeyframe = 0x24,
    videoConfig = 0x28,
    videoFrame = 0x29,
    input = 0x30,
    cursorShape = 0x31,
    pointer = 0x32,
    textFocus = 0x33,
    clipboard = 0x40,
};

// Codes without a type (the gaps, 0x00 and anything above 0x40) give none; their messages are
// skipped by routing, not treated as errors.
std::optional<MessageType> messageTypeFromCode(std::uint8_t code);

constexpr std::uint8_t code(MessageType type) {
    return static_cast<std::uint8_t>(type);
}

}  // namespace Pravio
