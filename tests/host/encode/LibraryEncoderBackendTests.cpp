// Which properties the real x264 and x265 sessions take before and after prepare, and which values
// they refuse: the encoder relies on a refusal to pick another course.
#include <gtest/gtest.h>
#include <sched.h>
#include <x264.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/base/PixelBufferPool.h"
#include "host/encode/X264Backend.h"
#include "host/encode/X265Backend.h"

namespace Pravio {
namespace {

using Property = EncoderBackend::Property;
using Value = EncoderBackend::Value;
using DataRateLimit = EncoderBackend::DataRateLimit;

struct PropertyCase {
    std::string name;
    Property property;
    Value value;
    bool x264Before, x264Running;
    bool x265Before, x265Running;
};

TEST(LibraryEncoderBackend, TakesPropertiesBeforeAndWhileRunning) {
    const std::vector<PropertyCase> cases = {
        {"average rate", Property::averageBitRate, std::int64_t{1000000}, true, true, true, true},
        {"zero average rate", Property::averageBitRate, std::int64_t{0}, false, false, false, false},
        {"average rate as real", Property::averageBitRate, 1e6, false, false, false, false},
        {"data rate", Property::dataRateLimits, DataRateLimit{100000, 1}, true, true, true, true},
        {"data rate without bytes", Property::dataRateLimits, DataRateLimit{0, 1}, false, false, false,
         false},
        {"data rate without window", Property::dataRateLimits, DataRateLimit{100000, 0}, false, false, false,
         false},
        {"quantiser cap", Property::maxAllowedFrameQP, std::int64_t{30}, true, true, true, true},
        {"quantiser cap too high", Property::maxAllowedFrameQP, std::int64_t{52}, false, false, false, false},
        {"frame rate", Property::expectedFrameRate, std::int64_t{30}, true, false, true, false},
        {"key interval", Property::maxKeyFrameInterval, std::int64_t{0}, false, false, false, false},
        {"key duration", Property::maxKeyFrameIntervalDuration, 2.0, true, false, true, false},
        {"no frame delay", Property::maxFrameDelayCount, std::int64_t{0}, true, false, true, false},
        {"negative frame delay", Property::maxFrameDelayCount, std::int64_t{-1}, false, false, false, false},
        {"main profile", Property::profileLevel, true, true, false, true, false},
        {"other profile", Property::profileLevel, false, false, false, false, false},
        {"quality", Property::quality, 0.9, true, false, true, false},
        {"quality above one", Property::quality, 1.5, false, false, false, false},
        {"real time", Property::realTime, true, true, false, true, false},
        {"real time as integer", Property::realTime, std::int64_t{1}, false, false, false, false},
        {"quick analysis", Property::quickAnalysis, true, true, true, true, false},
        {"quick analysis as integer", Property::quickAnalysis, std::int64_t{1}, false, false, false, false},
        {"least analysis", Property::leastAnalysis, true, true, true, true, false},
        {"least analysis as integer", Property::leastAnalysis, std::int64_t{1}, false, false, false, false},
    };
    for (const PropertyCase& c : cases) {
        for (const Codec codec : {Codec::h264, Codec::hevc}) {
            const bool h264 = codec == Codec::h264;
            SCOPED_TRACE(c.name + (h264 ? " on x264" : " on x265"));
            auto session = h264 ? X264Backend::make(64, 64, true) : X265Backend::make(64, 64, true);
            ASSERT_TRUE(session);
            EXPECT_EQ(session->setProperty(c.property, c.value), h264 ? c.x264Before : c.x265Before);
            ASSERT_TRUE(session->prepare());
            EXPECT_EQ(session->setProperty(c.property, c.value), h264 ? c.x264Running : c.x265Running);
        }
    }
}

// A repeat still queued when it stops being wanted is answered as dropped, without encoding;
// one still wanted is encoded as usual.
TEST(LibraryEncoderBackend, SkipsARepeatNoLongerWantedWhenItsTurnComes) {
    auto session = X264Backend::make(64, 64, true);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->prepare());
    const PixelBuffer picture = PixelBufferPool::make(PixelFormat::bgra, 64, 64, 1)->acquire();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstWanted{true};
    std::mutex mutex;
    std::vector<std::string> answers;
    const auto record = [&](std::string name) {
        return [&, name](EncoderBackend::Output output) {
            std::lock_guard lock(mutex);
            answers.push_back(name + (output.sample ? " encoded" : output.dropped ? " dropped" : " failed"));
        };
    };
    // The first answer holds the worker, so both repeats wait behind it.
    ASSERT_EQ(session->encode(picture, 1000, true,
                              [&, released](EncoderBackend::Output output) {
                                  released.wait();
                                  record("key")(std::move(output));
                              }),
              0);
    ASSERT_EQ(session->encodeIfWanted(picture, 2000, record("overtaken"), [&] { return firstWanted.load(); }),
              0);
    ASSERT_EQ(session->encodeIfWanted(picture, 3000, record("wanted"), [] { return true; }), 0);
    firstWanted = false;
    release.set_value();
    session->completeFrames();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::vector<std::string>{"key encoded", "overtaken dropped", "wanted encoded"}));
}

// An idle session encodes on the calling thread and answers before returning; a busy one queues
// the picture; a job posted while one runs on a caller's thread waits for it: answers keep their
// order either way.
TEST(LibraryEncoderBackend, EncodesOnTheCallingThreadOnlyWhenIdle) {
    auto session = X264Backend::make(64, 64, true);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->prepare());
    const PixelBuffer picture = PixelBufferPool::make(PixelFormat::bgra, 64, 64, 1)->acquire();
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> answers;
    const auto record = [&](std::string name) {
        return [&, name](EncoderBackend::Output output) {
            const bool here = std::this_thread::get_id() == caller;
            std::lock_guard lock(mutex);
            answers.push_back(name + (output.sample ? " encoded" : " failed") + (here ? " here" : " there"));
        };
    };
    ASSERT_EQ(session->encodeHereIfIdle(picture, 1000, true,
                                        [&](EncoderBackend::Output output) {
                                            record("idle")(std::move(output));
                                            // Posted while this one runs here: it waits for it.
                                            ASSERT_EQ(session->encode(picture, 2000, false, record("posted")),
                                                      0);
                                        }),
              0);
    {
        // The posted picture may already be answered too, on the worker, but never before.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(answers.empty()) << "answered before returning";
        EXPECT_EQ(answers.front(), "idle encoded here");
    }
    // The worker holds on an answer, so the next picture finds the session busy.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_EQ(session->encode(picture, 3000, false,
                              [&, released](EncoderBackend::Output output) {
                                  released.wait();
                                  record("held")(std::move(output));
                              }),
              0);
    ASSERT_EQ(session->encodeHereIfIdle(picture, 4000, false, record("busy")), 0);
    release.set_value();
    session->completeFrames();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::vector<std::string>{"idle encoded here", "posted encoded there",
                                                 "held encoded there", "busy encoded there"}));
}

// Slice threads: never more than the measured best, two for the second of a pair, one for every
// further encoder, never more than a fair share of the cores, and always at least one.
// The fastest analysis, which small changes get, leaves the loop filter out; every other keeps it.
TEST(X264Backend, OnlyTheFastestAnalysisLeavesOutTheLoopFilter) {
    const std::pair<const char*, int> cases[] = {
        {"ultrafast", 0}, {"superfast", 1}, {"veryfast", 1}, {"faster", 1}};
    for (const auto& [preset, filtered] : cases) {
        SCOPED_TRACE(preset);
        x264_param_t param;
        ASSERT_EQ(x264_param_default_preset(&param, "veryfast", "zerolatency"), 0);
        param.b_deblocking_filter = 1 - filtered;
        X264Backend::useAnalysisOf(param, preset);
        EXPECT_EQ(param.b_deblocking_filter, filtered);
    }
}

// The quick analysis, which pictures that changed much get until their refinement, leaves out the
// loop filter and the intra partitions of predicted frames; the fastest is the fastest preset's
// own, and the quality's own keeps its preset's.
TEST(X264Backend, TheQuickAnalysisLeavesOutTheLoopFilterAndIntraPartitions) {
    struct Case {
        const char* name;
        bool speedFirst, quick, least;
        int filtered;
        bool partitions;
    };
    const Case cases[] = {
        {"balanced, its own", false, false, false, 1, true},
        {"balanced, quick", false, true, false, 0, false},
        {"balanced, fastest", false, true, true, 0, false},
        {"speed, its own", true, false, false, 1, true},
        {"speed, quick", true, true, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x264_param_t param;
        ASSERT_EQ(x264_param_default_preset(&param, "veryfast", "zerolatency"), 0);
        EncoderSettings settings;
        settings.speedFirst = c.speedFirst;
        settings.quickAnalysis = c.quick;
        settings.leastAnalysis = c.least;
        X264Backend::useAnalysisFor(param, settings);
        EXPECT_EQ(param.b_deblocking_filter, c.filtered);
        EXPECT_EQ((param.analyse.inter & (X264_ANALYSE_I4x4 | X264_ANALYSE_I8x8)) != 0, c.partitions);
    }
}

TEST(X264Backend, ThreadsAreBoundedByCoresAndStreams) {
    struct Case {
        int cores, streams, threads;
    };
    const Case cases[] = {{15, 1, 4}, {15, 2, 2}, {15, 3, 1}, {15, 8, 1}, {15, 20, 1}, {2, 1, 2},
                          {2, 2, 1},  {1, 1, 1},  {0, 0, 1},  {64, 2, 2}, {64, 3, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(X264Backend::threadCount(c.cores, c.streams), c.threads)
            << c.cores << " cores, " << c.streams;
    }
    // Each live session counts as one stream.
    const int before = X264Backend::liveEncoders();
    {
        auto first = X264Backend::make(64, 64, true);
        auto second = X264Backend::make(64, 64, true);
        EXPECT_EQ(X264Backend::liveEncoders(), before + 2);
    }
    EXPECT_EQ(X264Backend::liveEncoders(), before);
}

TEST(X265Backend, ThreadsAreBoundedByCoresAndStreams) {
    struct Case {
        int cores, streams, threads;
    };
    const Case cases[] = {{15, 1, 15}, {15, 2, 7}, {15, 3, 5}, {15, 8, 1},  {15, 20, 1}, {2, 1, 2},
                          {2, 2, 1},   {1, 1, 1},  {0, 0, 1},  {64, 1, 16}, {64, 2, 16}, {8, 2, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(X265Backend::poolThreads(c.cores, c.streams), c.threads)
            << c.cores << " cores, " << c.streams;
    }
    const int before = X265Backend::liveEncoders();
    {
        auto first = X265Backend::make(64, 64, true);
        auto second = X265Backend::make(64, 64, true);
        EXPECT_EQ(X265Backend::liveEncoders(), before + 2);
    }
    EXPECT_EQ(X265Backend::liveEncoders(), before);
}

int threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

// Held to two cores, as `taskset` holds a program, an x265 session runs no more worker threads
// than it may use: the library by itself counts every core of the machine.
TEST(X265Backend, RunsNoMoreThreadsThanTheCoresItMayUse) {
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 4) {
        GTEST_SKIP() << "fewer than four cores to choose two of";
    }
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&two) < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &two);
        }
    }
    // Threads started from here on take this thread's affinity.
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    // A sanitizer may start a thread of its own at the process's first new thread: let it be there.
    std::thread([] {}).join();
    const int before = threadsOfThisProcess();
    auto session = X265Backend::make(320, 240, true);
    ASSERT_TRUE(session);
    session->setProperty(Property::realTime, true);
    session->setProperty(Property::allowFrameReordering, false);
    const bool prepared = session->prepare();
    const int added = threadsOfThisProcess() - before;
    ::sched_setaffinity(0, sizeof all, &all);
    ASSERT_TRUE(prepared);
    // Two workers, and besides them the library's frame encoder and the session's own thread.
    EXPECT_LE(added, 2 + 2);
}

}  // namespace
}  // namespace Pravio
