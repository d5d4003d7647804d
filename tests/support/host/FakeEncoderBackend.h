#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "host/encode/EncoderBackend.h"

namespace Pravio::Testing {

// A compression session that answers only when the test says so, on the test's thread: the one
// way to hold frames inside the encoder, stall it or make it refuse frames on cue.
struct FakeEncoderSession : std::enable_shared_from_this<FakeEncoderSession> {
    struct Submission {
        PixelBuffer picture;
        std::int64_t ptsMicros;
        bool forced;
        EncoderBackend::OutputHandler handler;
        std::function<bool()> wanted;  // pictures a newer one may overtake
        bool here = false;             // may be encoded on the submitting thread
    };

    std::vector<std::pair<EncoderBackend::Property, EncoderBackend::Value>> properties;
    std::vector<Submission> submissions;
    std::deque<int> immediateStatuses;  // the next encode calls answer these first
    int created = 0;
    bool refuseCreation = false;
    bool refuseLowLatency = false;
    bool invalidated = false;
    int atOnce = 1;              // pictures the session says it works on at once
    std::thread::id releasedOn;  // the thread that completed and invalidated the session

    EncoderBackendFactory factory();

    // Answers submission `index` (copying the handler first: answering may submit again).
    void answer(std::size_t index, EncoderBackend::Output output) {
        const EncoderBackend::OutputHandler handler = submissions.at(index).handler;
        handler(std::move(output));
    }

    static EncoderBackend::Output keyFrame(int width = 64, int height = 64) {
        EncoderBackend::Sample sample;
        sample.width = width;
        sample.height = height;
        sample.parameterSets = std::vector<Bytes>{{0x67, 1, 2}, {0x68, 3}};
        sample.data = {0, 0, 0, 2, 0x65, 9};
        return EncoderBackend::Output::of(std::move(sample));
    }
    static EncoderBackend::Output deltaFrame() {
        EncoderBackend::Sample sample;
        sample.notSync = true;
        sample.data = {0, 0, 0, 2, 0x41, 7};
        return EncoderBackend::Output::of(std::move(sample));
    }
};

class FakeEncoderBackend final : public EncoderBackend {
public:
    explicit FakeEncoderBackend(std::shared_ptr<FakeEncoderSession> session) : session_(std::move(session)) {}

    bool setProperty(Property property, const Value& value) override {
        session_->properties.emplace_back(property, value);
        return true;
    }
    bool prepare() override { return true; }
    int encode(PixelBuffer picture, std::int64_t ptsMicros, bool forced, OutputHandler handler) override {
        if (!session_->immediateStatuses.empty()) {
            const int status = session_->immediateStatuses.front();
            session_->immediateStatuses.pop_front();
            return status;
        }
        session_->submissions.push_back({std::move(picture), ptsMicros, forced, std::move(handler), {}});
        return 0;
    }
    int encodeIfWanted(PixelBuffer picture, std::int64_t ptsMicros, OutputHandler handler,
                       std::function<bool()> wanted) override {
        const int status = encode(std::move(picture), ptsMicros, false, std::move(handler));
        if (status == 0) {
            session_->submissions.back().wanted = std::move(wanted);
        }
        return status;
    }
    int encodeHereIfIdle(PixelBuffer picture, std::int64_t ptsMicros, bool forced,
                         OutputHandler handler) override {
        const int status = encode(std::move(picture), ptsMicros, forced, std::move(handler));
        if (status == 0) {
            session_->submissions.back().here = true;
        }
        return status;
    }
    int picturesAtOnce() const override { return session_->atOnce; }
    void completeFrames() override {}
    void invalidate() override {
        session_->invalidated = true;
        session_->releasedOn = std::this_thread::get_id();
    }

private:
    std::shared_ptr<FakeEncoderSession> session_;
};

inline EncoderBackendFactory FakeEncoderSession::factory() {
    // Failed encoders are released later on the retire queue, so each backend shares the record.
    return [self = shared_from_this()](Codec, int, int, bool lowLatency) -> std::unique_ptr<EncoderBackend> {
        if (self->refuseCreation || (lowLatency && self->refuseLowLatency)) {
            return nullptr;
        }
        ++self->created;
        return std::make_unique<FakeEncoderBackend>(self);
    };
}

}  // namespace Pravio::Testing
