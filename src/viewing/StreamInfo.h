#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shared/messages/Source.h"

namespace Pravio {

// The viewer's record of one stream of a host link.
struct StreamInfo {
    // "starting", "live" and "ended" as the host reports them, reconnecting while the link redials.
    enum class State { starting, live, ended, reconnecting };

    Source source;
    std::string title;
    State state = State::starting;
    std::optional<std::string> reason;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<std::int64_t> fps;
    std::optional<std::string> quality;
    std::optional<std::int64_t> bitrate;
    bool input = true;  // whether the viewer sends input for it

    friend bool operator==(const StreamInfo&, const StreamInfo&) = default;
};

// The state's word, as the host writes it and the interface shows it.
std::string stateWord(StreamInfo::State state);
// A state word from the host; a word the viewer doesn't know counts as starting.
StreamInfo::State stateFromWord(const std::string& word);

}  // namespace Pravio
