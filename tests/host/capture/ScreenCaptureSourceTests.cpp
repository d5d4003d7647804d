/*
 * Tests ScreenCaptureSource from both sides: the recording service and stream note what the source
 * asks of the platform, and Started notes the pictures, stop reasons and start result it hands on.
 * A test assigns a source, calls start(), then plays the platform itself by passing samples and
 * stop reports to the source. Nothing here waits, because the recording stream completes its start
 * inside startCapture. Started::stream() needs a stream to have been made, so it may be called
 * only after start().
 */
#include <gtest/gtest.h>

#include "host/capture/CaptureError.h"
#include "host/capture/ScreenCaptureSource.h"
#include "support/LogLines.h"

namespace Pravio {
namespace {

// Stands in for the platform layer only to drive statuses and stop reports that a real server
// can't be made to produce on cue; the X11 layer has its own tests against Xvfb.
struct RecordingStream final : CaptureStream {
    std::error_code addError;
    std::error_code startError;
    int stops = 0;
    std::vector<CaptureConfiguration> updates;
    std::error_code addOutput(std::shared_ptr<SerialQueue> queue) override {
        // A missing queue fails whatever addError says, so a source that forgot to pass one can't
        // get through start().
        return queue ? addError : CaptureError::failedToStart;
    }
    // Completing inside the call lets a test read Started::result as soon as start() returns.
    void startCapture(Completion completion) override { completion(startError); }
    void stopCapture() override { ++stops; }
    void updateConfiguration(const CaptureConfiguration& configuration) override {
        updates.push_back(configuration);
    }
};

struct RecordingService final : CaptureService {
    std::vector<std::shared_ptr<RecordingStream>> streams;
    std::vector<CaptureFilter> filters;
    std::vector<CaptureConfiguration> configurations;
    // Copied into each stream as it is made, so both errors must be set before start(); a later
    // change doesn't reach existing streams.
    std::error_code addError;
    std::error_code startError;
    // The delegate is left unused: tests call sampleCaptured and captureStopped on the source
    // directly.
    std::shared_ptr<CaptureStream> makeStream(CaptureFilter filter, CaptureConfiguration configuration,
                                              std::weak_ptr<CaptureStreamDelegate>) override {
        auto stream = std::make_shared<RecordingStream>();
        stream->addError = addError;
        stream->startError = startError;
        filters.push_back(std::move(filter));
        configurations.push_back(configuration);
        // Keeps the stream alive after the source lets go of it, so that late reports can still
        // name it.
        streams.push_back(stream);
        return stream;
    }
};

ShareableWindow window() {
    ShareableWindow record;
    record.windowID = 7;
    record.frame = {100, 50, 640, 480};
    record.isOnScreen = true;
    return record;
}
ShareableDisplay display(ScreenRect frame) {
    return ShareableDisplay{3, int(frame.width), int(frame.height), frame};
}

// The callbacks set by start() hold this object's address, so it must not be copied or moved
// afterwards.
struct Started {
    std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
    std::shared_ptr<ScreenCaptureSource> source;
    std::vector<PixelBuffer> frames;
    std::vector<std::string> stops;
    // Empty until the completion has run; then a zero code means the start succeeded.
    std::optional<std::error_code> result;

    void start() {
        // Both callbacks are in place before the source starts, so nothing it delivers while
        // starting is missed.
        source->onFrame = [this](PixelBuffer buffer) { frames.push_back(std::move(buffer)); };
        source->onStopped = [this](std::string reason) { stops.push_back(std::move(reason)); };
        source->start([this](std::error_code error) { result = error; });
    }
    RecordingStream& stream() { return *service->streams.back(); }
    void sample(CaptureResult result) {
        // Even a failed result carries a real picture, so an unchanged frames list means the
        // source held it back.
        source->sampleCaptured(stream(), {result, PixelBuffer::make(PixelFormat::bgra, 4, 4)});
    }
};

TEST(ScreenCaptureSource, ConfiguresEachKindOfCapture) {
    Testing::LogLines log;
    Started byDisplay;
    byDisplay.source = ScreenCaptureSource::ofWindow(byDisplay.service, window(), display({0, 0, 1920, 1080}),
                                                     {100, 50, 640.7, 480.2}, 30, 1280, 960);
    byDisplay.start();
    const CaptureConfiguration& cropped = byDisplay.service->configurations.at(0);
    EXPECT_EQ(byDisplay.service->filters.at(0).kind, CaptureFilter::Kind::windowOnDisplay);
    // The display's origin is 0,0, so the crop equals the given rectangle, and its fractions
    // survive: 640.7 is not rounded here.
    EXPECT_EQ(cropped.sourceRect, (ScreenRect{100, 50, 640.7, 480.2}));
    EXPECT_TRUE(cropped.ignoreShadowsDisplay && cropped.opaqueBlackBackground &&
                !cropped.includeChildWindows);
    EXPECT_FALSE(cropped.scalesToFit);
    EXPECT_EQ(cropped.minimumFrameIntervalScale, 30);
    EXPECT_EQ(cropped.queueDepth, 5);

    // Without a display the window is captured by itself: there is no crop to set, and none to
    // move later even though the stream is running.
    Started alone;
    alone.source = ScreenCaptureSource::ofWindow(alone.service, window(), std::nullopt, {100, 50, 640, 480},
                                                 60, 640, 480);
    alone.start();
    const CaptureConfiguration& single = alone.service->configurations.at(0);
    EXPECT_EQ(alone.service->filters.at(0).kind, CaptureFilter::Kind::window);
    EXPECT_TRUE(single.ignoreShadowsSingleWindow && single.scalesToFit);
    EXPECT_FALSE(single.sourceRect);
    alone.source->updateCrop({1, 2, 3, 4});
    EXPECT_TRUE(alone.stream().updates.empty());

    Started whole;
    whole.source =
        ScreenCaptureSource::ofDisplay(whole.service, display({0, 0, 2560, 1440}), {}, 60, 2560, 1440);
    whole.start();
    const CaptureConfiguration& screen = whole.service->configurations.at(0);
    EXPECT_FALSE(screen.scalesToFit || screen.ignoreShadowsSingleWindow || screen.sourceRect);
    EXPECT_EQ((std::pair{screen.width, screen.height}), (std::pair{2560, 1440}));

    // The log line cuts the fractions: 640.7 gives 640, where rounding would give 641. The escape
    // for the times sign takes exactly four hex digits, so the 480 after it stays plain text.
    EXPECT_EQ(log.matching("Capture: window by display"),
              std::vector<std::string>{"Capture: window by display, crop 100,50 640\u00d7480"});
    EXPECT_EQ(log.matching("Capture: creating stream").size(), 3u);
    EXPECT_EQ(log.matching("Capture: started ok").size(), 3u);
}

TEST(ScreenCaptureSource, CropIsRelativeToTheDisplayAndMoves) {
    Started started;
    started.source = ScreenCaptureSource::ofWindow(
        started.service, window(), display({1920, -200, 1280, 1024}), {2000, 0, 300, 200}, 60, 300, 200);
    // The crop was given in the same coordinates as the display's frame: 2000 - 1920 = 80 and 0 -
    // (-200) = 200.
    EXPECT_EQ(started.source->displayCrop(), (ScreenRect{80, 200, 300, 200}));
    started.source->updateCrop({10, 10, 300, 200});  // before start: no stream, nothing moves
    EXPECT_EQ(started.source->displayCrop(), (ScreenRect{80, 200, 300, 200}));
    started.start();
    // updateCrop already takes coordinates relative to the display, so 10,20 reaches the stream
    // without the origin being subtracted again.
    started.source->updateCrop({10, 20, 300, 200});
    ASSERT_EQ(started.stream().updates.size(), 1u);
    EXPECT_EQ(started.stream().updates[0].sourceRect, (ScreenRect{10, 20, 300, 200}));
    started.source->stop();
    started.source->updateCrop({0, 0, 300, 200});
    EXPECT_EQ(started.stream().updates.size(), 1u);
}

TEST(ScreenCaptureSource, ResultsAreLoggedOnChangeAndOnlySuccessfulPicturesPass) {
    Testing::LogLines log;
    Started started;
    started.source =
        ScreenCaptureSource::ofDisplay(started.service, display({0, 0, 800, 600}), {}, 60, 800, 600);
    started.start();
    using enum CaptureResult;
    // The rows run in order on one source, so framesAfter is a running total and each logged
    // status depends on the rows before.
    struct Case {
        CaptureResult result;
        std::size_t framesAfter;
        const char* logged;  // nullptr: no status line
    };
    const Case cases[] = {
        {success, 1, nullptr},  // the first working picture is not worth a line
        {success, 2, nullptr},   {temporaryError, 2, "suspended"}, {temporaryError, 2, nullptr},
        {success, 3, "working"}, {temporaryError, 3, "suspended"}, {success, 4, "working"},
    };
    // Collected and compared as a whole, so an extra or misplaced line fails too. The rows give
    // suspended, working, suspended, working.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        started.sample(c.result);
        EXPECT_EQ(started.frames.size(), c.framesAfter);
        if (c.logged) {
            expected.push_back(std::string("Capture: frame status ") + c.logged);
        }
    }
    EXPECT_EQ(log.matching("Capture: frame status"), expected);
}

TEST(ScreenCaptureSource, StopReportsNameTheKindAndOnlyTheCurrentStreamCounts) {
    Testing::LogLines log;
    Started windowSource;
    windowSource.source = ScreenCaptureSource::ofWindow(windowSource.service, window(), std::nullopt,
                                                        {0, 0, 100, 100}, 60, 100, 100);
    windowSource.start();
    windowSource.source->captureStopped(windowSource.stream(), CaptureError::noCaptureSource);
    // The first report ends the stream for the source, so this repeat and the sample after it
    // change nothing: one reason, no frames.
    windowSource.source->captureStopped(windowSource.stream(), CaptureError::noCaptureSource);
    windowSource.sample(CaptureResult::success);
    EXPECT_EQ(windowSource.stops, std::vector<std::string>{"windowClosed"});
    EXPECT_TRUE(windowSource.frames.empty());

    Started displaySource;
    displaySource.source =
        ScreenCaptureSource::ofDisplay(displaySource.service, display({0, 0, 100, 100}), {}, 60, 100, 100);
    displaySource.start();
    displaySource.source->captureStopped(displaySource.stream(), CaptureError::connectionInterrupted);
    EXPECT_EQ(displaySource.stops, std::vector<std::string>{"displayRemoved"});
    EXPECT_EQ(log.matching("Capture stopped: ").size(), 2u);

    // After stop() a late report or sample of that stream has no effect.
    Started stopped;
    stopped.source =
        ScreenCaptureSource::ofDisplay(stopped.service, display({0, 0, 100, 100}), {}, 60, 100, 100);
    stopped.start();
    stopped.source->stop();
    // The second stop() must not reach the stream again: stopCapture is counted once.
    stopped.source->stop();
    EXPECT_EQ(stopped.stream().stops, 1);
    stopped.sample(CaptureResult::success);
    stopped.source->captureStopped(stopped.stream(), CaptureError::noCaptureSource);
    // A capture stopped by request isn't reported through onStopped, neither by stop() itself nor
    // by the late report.
    EXPECT_TRUE(stopped.stops.empty());
    EXPECT_TRUE(stopped.frames.empty());

    Started never;
    never.source = ScreenCaptureSource::ofDisplay(never.service, display({0, 0, 100, 100}), {}, 60, 100, 100);
    never.source->stop();
    EXPECT_TRUE(never.service->streams.empty());
}

TEST(ScreenCaptureSource, StartFailuresReachTheCompletion) {
    Testing::LogLines log;
    Started unaddable;
    unaddable.service->addError = CaptureError::failedToStart;
    unaddable.source =
        ScreenCaptureSource::ofDisplay(unaddable.service, display({0, 0, 100, 100}), {}, 60, 100, 100);
    unaddable.start();
    EXPECT_EQ(unaddable.result, std::error_code(CaptureError::failedToStart));
    EXPECT_TRUE(log.matching("Capture: starting").empty());
    unaddable.sample(CaptureResult::success);  // the stream was not kept
    EXPECT_TRUE(unaddable.frames.empty());

    Started refused;
    refused.service->startError = CaptureError::userDeclined;
    refused.source =
        ScreenCaptureSource::ofDisplay(refused.service, display({0, 0, 100, 100}), {}, 60, 100, 100);
    refused.start();
    // result can be read without a check because the refusal arrives inside start(); the error's
    // number comes through unchanged.
    EXPECT_EQ(refused.result->value(), -3801);
    EXPECT_EQ(log.matching("Capture: started "),
              std::vector<std::string>{"Capture: started " +
                                       std::error_code(CaptureError::userDeclined).message()});
}

}  // namespace
}  // namespace Pravio
