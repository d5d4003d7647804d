#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "shared/base/Bytes.h"
#include "shared/wire/Header.h"
#include "viewing/StreamSink.h"

namespace Pravio {

// Hands each stream's video to its sink on the network queue, straight from the reader, so video
// never waits for the main thread. The main thread adds and removes the sinks; each lookup holds
// the table's lock for that lookup alone, never while a sink runs.
class VideoRouter {
public:
    // `key` begins the log lines of dropped configurations.
    explicit VideoRouter(std::string key);

    VideoRouter(const VideoRouter&) = delete;
    VideoRouter& operator=(const VideoRouter&) = delete;

    // Network queue: takes a video configuration or frame and answers true; any other message is
    // left alone and answers false. A configuration that does not decode or whose NAL length size
    // no decoder takes is dropped with a log line; video for a stream without a sink is dropped.
    bool route(const Header& header, Bytes& body) const;

    // Main thread.
    void add(std::uint16_t stream, std::shared_ptr<StreamSink> sink);
    void remove(std::uint16_t stream);
    void clear();

    // Any thread: the sink of a stream, or none.
    std::shared_ptr<StreamSink> sink(std::uint16_t stream) const;

private:
    const std::string key_;
    mutable std::mutex lock_;
    std::map<std::uint16_t, std::shared_ptr<StreamSink>> sinks_;  // guarded by lock_
};

}  // namespace Pravio
