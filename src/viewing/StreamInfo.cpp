/*
 * Translates stream states to words and back, though not symmetrically: the word "reconnecting"
 * reads as starting, since only the viewer sets that state.
 */
#include "viewing/StreamInfo.h"

namespace Pravio {

std::string stateWord(StreamInfo::State state) {
    switch (state) {
        case StreamInfo::State::starting:
            return "starting";
        case StreamInfo::State::live:
            return "live";
        case StreamInfo::State::ended:
            return "ended";
        case StreamInfo::State::reconnecting:
            return "reconnecting";
    }
    // Reached only by a value outside the enumerators, which gets the same fallback as an unknown
    // word.
    return "starting";
}

StreamInfo::State stateFromWord(const std::string& word) {
    if (word == "live") {
        return StreamInfo::State::live;
    }
    if (word == "ended") {
        return StreamInfo::State::ended;
    }
    return StreamInfo::State::starting;
}

}  // namespace Pravio
