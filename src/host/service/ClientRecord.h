#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host/base/LogShare.h"
#include "host/encode/EncoderBudget.h"
#include "shared/messages/Pointer.h"

namespace Pravio {

class StreamPipeline;

// What the host controller keeps for one admitted client beside its session: the client's open
// streams, the features it asked for, what it was already told and its share of the log. Main
// queue only, like the controller.
struct ClientRecord {
    std::map<std::uint16_t, std::shared_ptr<StreamPipeline>> streams;  // by stream number
    std::set<std::string> sentIcons;
    bool wantsClipboard = false;
    bool wantsCursor = false;
    bool wantsTextFocus = false;
    bool toldTextFocus = false;
    std::map<std::uint16_t, Pointer> lastPointer;
    // The client's share of the log, for its messages and for what its streams write on any
    // thread; made by the controller with the record.
    std::shared_ptr<LogShare> log;
    // Live and closing encoders of this client's streams together: the stream limit and two more,
    // so a resized stream can start its new encoder while the old one closes.
    static constexpr int encoderPlaces = 10;
    std::shared_ptr<EncoderBudget> encoderBudget = std::make_shared<EncoderBudget>(encoderPlaces);
};

}  // namespace Pravio
