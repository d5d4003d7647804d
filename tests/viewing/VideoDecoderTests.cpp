/*
 * Checks the viewer's VideoDecoder against frames made by a real encoder. One H.264 clip is
 * encoded once and shared by the configuration tests. Each of those derives configurations or
 * frames from it, feeds them to its own decoder, and reads the outcome: a picture, waiting or
 * failed. Order matters throughout: configure() comes before decode(), and a key frame must come
 * before frames that depend on it. The thread tests compare the decoder's thread count with the
 * cores of the machine that runs them, so their expected values vary by host.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "shared/base/UsableCores.h"
#include "support/viewing/EncodedClip.h"
#include "viewing/VideoDecoder.h"

namespace Pravio {
namespace {

// The clip is encoded on the first call and kept until the process ends. The vector is never
// deleted, so references to it stay valid in every test. Tests must copy a configuration or frame
// before changing it.
const std::vector<Testing::EncodedFrame>& h264Clip() {
    static const auto* clip = new std::vector<Testing::EncodedFrame>(Testing::encodeClip({}));
    return *clip;
}

// A row edits copies of the clip's first configuration and frame. `accepted` is what configure()
// should answer; decoding has to fail in either case.
struct ConfigCase {
    const char* name;
    void (*change)(VideoConfig&, Bytes& frame);
    bool accepted;
};

// Each configuration is derived from a real one, so only the named field is wrong.
const ConfigCase configCases[] = {
    {"width 0", [](VideoConfig& c, Bytes&) { c.width = 0; }, false},
    {"height 0", [](VideoConfig& c, Bytes&) { c.height = 0; }, false},
    {"8193 x 8192",
     [](VideoConfig& c, Bytes&) {
         // 8193 × 8192 is 67,117,056 pixels, one column more than a square of 8192 a side.
         c.width = 8193;
         c.height = 8192;
     },
     false},
    {"NAL length size 3", [](VideoConfig& c, Bytes&) { c.nalLengthSize = 3; }, false},
    {"no parameter sets", [](VideoConfig& c, Bytes&) { c.parameterSets.clear(); }, false},
    {"NAL length past the frame's end", [](VideoConfig&, Bytes& frame) { frame.resize(frame.size() / 2); },
     true},
};

TEST(VideoDecoderConfigurations, RefusesWhatItCantUseAndFailsCleanlyAfterwards) {
    const auto& clip = h264Clip();
    ASSERT_FALSE(clip.empty());
    ASSERT_TRUE(clip[0].config);
    for (const auto& entry : configCases) {
        SCOPED_TRACE(entry.name);
        VideoConfig config = *clip[0].config;
        Bytes frame = clip[0].data;
        entry.change(config, frame);
        // A new decoder per row means there is no earlier configuration to fall back on, so a
        // refused one leaves it unconfigured.
        VideoDecoder decoder;
        EXPECT_EQ(decoder.configure(config), entry.accepted);
        EXPECT_EQ(decoder.isConfigured(), entry.accepted);
        // The frame is passed as a key frame, since one that isn't would give `waiting` before the
        // first key frame and hide the failure.
        const auto result = decoder.decode(frame, true);
        EXPECT_EQ(result.outcome, VideoDecoder::Outcome::failed);
        EXPECT_FALSE(result.picture);
    }
    {
        SCOPED_TRACE("one valid H.264 configuration");
        VideoDecoder decoder;
        ASSERT_TRUE(decoder.configure(*clip[0].config));
        const auto result = decoder.decode(clip[0].data, true);
        ASSERT_EQ(result.outcome, VideoDecoder::Outcome::picture);
        ASSERT_TRUE(result.picture);
        EXPECT_EQ(result.picture->width, 320);
        EXPECT_EQ(result.picture->height, 240);
        const auto rgb = result.picture->rgbAt(160, 200);
        // Lossy coding and colour conversion shift the values, so a range is accepted: 176 to 224
        // for red, 16 to 64 for green and blue.
        EXPECT_NEAR(rgb[0], 200, 24);
        EXPECT_NEAR(rgb[1], 40, 24);
        EXPECT_NEAR(rgb[2], 40, 24);
    }
}

TEST(VideoDecoderConfigurations, ARefusedConfigurationKeepsTheRunningDecoder) {
    const auto& clip = h264Clip();
    ASSERT_GE(clip.size(), 3u);
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.configure(*clip[0].config));
    // Decoding the key frame first gives the decoder state worth losing. The dependent frame below
    // yields a picture only if the refused configuration left that state in place.
    ASSERT_EQ(decoder.decode(clip[0].data, true).outcome, VideoDecoder::Outcome::picture);
    VideoConfig refused = *clip[0].config;
    refused.nalLengthSize = 3;
    EXPECT_FALSE(decoder.configure(refused));
    EXPECT_TRUE(decoder.isConfigured());
    EXPECT_EQ(decoder.decode(clip[1].data, false).outcome, VideoDecoder::Outcome::picture);
}

TEST(VideoDecoderConfigurations, FramesBeforeTheFirstKeyFrameWaitWithoutFailing) {
    const auto& clip = h264Clip();
    ASSERT_GE(clip.size(), 3u);
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.configure(*clip[0].config));
    // An early dependent frame is a wait, not a failure, so the same decoder can carry on once the
    // key frame arrives. The first dependent frame isn't sent again, and clip[2] must still give a
    // picture.
    EXPECT_EQ(decoder.decode(clip[1].data, false).outcome, VideoDecoder::Outcome::waiting);
    EXPECT_EQ(decoder.decode(clip[0].data, true).outcome, VideoDecoder::Outcome::picture);
    EXPECT_EQ(decoder.decode(clip[2].data, false).outcome, VideoDecoder::Outcome::picture);
}

TEST(VideoDecoderThreads, SliceThreadsGrowWithThePictureUpToTheCoresAndEight) {
    // The expected counts follow the host. With two usable cores the 1280 × 720 row expects min(4,
    // 2) = 2 threads, with eight it expects 4.
    const int cores = std::clamp(usableCores(), 1, 8);
    struct Case {
        int width, height, threads;
    };
    const Case cases[] = {
        {320, 240, 1},
        {640, 360, 1},
        {1280, 720, std::min(4, cores)},
        {2048, 1152, std::min(8, cores)},
        {7680, 4320, std::min(8, cores)},
        {0, 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoDecoder::threadCount(c.width, c.height), c.threads) << c.width << "×" << c.height;
    }
}

// A large HEVC picture from the host's own x265 is decoded on its wavefront rows by no more than
// six threads, where H.264's slices of the same size take eight; both decode.
TEST(VideoDecoderThreads, WavefrontRowsOfALargeHevcPictureTakeAtMostSixThreads) {
    const int cores = std::clamp(usableCores(), 1, 8);
    struct Case {
        Codec codec;
        int threads;
    };
    // The two codecs differ only where there are more cores than the wavefront limit: eight cores
    // give 6 and 8, four cores give 4 for both.
    const Case cases[] = {
        {Codec::hevc, std::min(VideoDecoder::mostWavefrontThreads, cores)},
        {Codec::h264, cores},
    };
    for (const Case& c : cases) {
        Testing::ClipRequest request;
        request.codec = c.codec;
        request.width = 2048;
        request.height = 1152;
        // Two frames cover both paths: the key frame that starts decoding and one that follows it.
        request.frames = 2;
        request.textured = true;
        const auto clip = Testing::encodeClip(request);
        ASSERT_GE(clip.size(), 2u) << codecName(c.codec);
        ASSERT_TRUE(clip[0].config && clip[0].key);
        VideoDecoder decoder;
        ASSERT_TRUE(decoder.configure(*clip[0].config));
        // The thread count is read after configure() and before any frame, so it has to be settled
        // by the configuration alone.
        EXPECT_EQ(decoder.threads(), c.threads) << codecName(c.codec);
        for (const auto& frame : clip) {
            const auto decoded = decoder.decode(frame.data, frame.key);
            ASSERT_EQ(decoded.outcome, VideoDecoder::Outcome::picture) << codecName(c.codec);
            EXPECT_EQ(decoded.picture->width, 2048);
            EXPECT_EQ(decoded.picture->height, 1152);
        }
    }
}

}  // namespace
}  // namespace Pravio
