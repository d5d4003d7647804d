/*
 * Sorts incoming messages by type: video frames and configurations go to the sink registered for
 * their stream, and the rest goes back to the caller. A frame is passed on undecoded with its key
 * frame flag, while a configuration is decoded and checked first. The sink is looked up under the
 * lock and used after it is released, so a sink may take its time without blocking add, remove or
 * clear.
 */
#include "viewing/VideoRouter.h"

#include "shared/base/Log.h"
#include "shared/wire/MessageType.h"
#include "shared/wire/VideoConfig.h"
#include "viewing/ViewerLog.h"

namespace Pravio {
namespace {

bool isUsableNalLengthSize(int size) {
    return size == 1 || size == 2 || size == 4;
}

}  // namespace

VideoRouter::VideoRouter(std::string key) : key_(std::move(key)) {}

bool VideoRouter::route(const Header& header, Bytes& body) const {
    const auto type = messageTypeFromCode(header.rawType);
    if (type != MessageType::videoConfig && type != MessageType::videoFrame) {
        return false;
    }
    // This shared pointer keeps the sink alive through the call below, even if remove() drops it
    // from the table meanwhile.
    const std::shared_ptr<StreamSink> target = sink(header.stream);
    if (type == MessageType::videoFrame) {
        if (target) {
            // Only here is the body moved from; on the other paths the caller's bytes stay as they
            // were.
            target->feed(std::move(body), header.isKeyframe());
        }
        return true;
    }
    const auto config = VideoConfig::decode(body);
    if (!config) {
        viewerLog(escapedForLog(key_) + ": stream " + std::to_string(header.stream) +
                  " video configuration does not decode; dropped");
        return true;
    }
    if (!isUsableNalLengthSize(config->nalLengthSize)) {
        viewerLog(escapedForLog(key_) + ": stream " + std::to_string(header.stream) +
                  " video configuration with NAL length size " + std::to_string(config->nalLengthSize) +
                  "; dropped");
        return true;
    }
    if (target) {
        target->configure(*config);
    }
    return true;
}

void VideoRouter::add(std::uint16_t stream, std::shared_ptr<StreamSink> sink) {
    std::lock_guard lock(lock_);
    sinks_[stream] = std::move(sink);
}

void VideoRouter::remove(std::uint16_t stream) {
    std::lock_guard lock(lock_);
    sinks_.erase(stream);
}

void VideoRouter::clear() {
    std::lock_guard lock(lock_);
    sinks_.clear();
}

std::shared_ptr<StreamSink> VideoRouter::sink(std::uint16_t stream) const {
    std::lock_guard lock(lock_);
    const auto found = sinks_.find(stream);
    return found == sinks_.end() ? nullptr : found->second;
}

}  // namespace Pravio
