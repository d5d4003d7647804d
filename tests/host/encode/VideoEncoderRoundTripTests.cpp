// Real x264 and x265 sessions: what comes out must decode with libavcodec into the pictures that
// went in, in the shape a browser's decoder insists on.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "host/encode/I420Converter.h"
#include "host/encode/VideoEncoder.h"
#include "host/encode/X264Backend.h"
#include "host/encode/X265Backend.h"
#include "shared/base/UsableCores.h"
#include "support/ManualExecutor.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

struct Encoded {
    std::optional<VideoConfig> config;
    Bytes data;
    bool isKey;
};

// Collects the encoder's output from its worker thread.
class Collector {
public:
    void attach(VideoEncoder& encoder) {
        encoder.onEncoded = [this](std::optional<VideoConfig> config, Bytes data, bool isKey) {
            std::lock_guard lock(mutex_);
            frames_.push_back({std::move(config), std::move(data), isKey});
            changed_.notify_all();
        };
        encoder.onFailed = [this](std::string message) {
            std::lock_guard lock(mutex_);
            failure_ = std::move(message);
            changed_.notify_all();
        };
    }
    // Waits (a few seconds at most) until `count` frames came out, or one that `matches`.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return frames_.size() >= count || !failure_.empty(); }) &&
               failure_.empty();
    }
    std::vector<Encoded> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::string failure() {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Encoded> frames_;
    std::string failure_;
};

// A picture that moves: a gradient with a bright box travelling across it, and fine texture so
// that the encoder has something to lose.
PixelBuffer movingPicture(int width, int height, int index) {
    PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, width, height);
    const int boxX = (index * 23) % std::max(1, width - width / 4);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.plane(0) + static_cast<std::ptrdiff_t>(y) * picture.stride(0);
        for (int x = 0; x < width; ++x) {
            const bool inBox =
                x >= boxX && x < boxX + width / 4 && y >= height / 3 && y < height / 3 + height / 4;
            row[4 * x + 0] = inBox ? 240 : static_cast<std::uint8_t>((x * 255) / width);
            row[4 * x + 1] = inBox ? 220 : static_cast<std::uint8_t>((y * 255) / height);
            row[4 * x + 2] = static_cast<std::uint8_t>(((x / 8 + y / 8 + index) % 2) ? 180 : 60);
            row[4 * x + 3] = 255;
        }
    }
    return picture;
}

// A moving picture with grain on it that changes every frame: what a frame costs grows with its
// quality all the way, so the rate, not the finest quantiser, sets how large frames are.
PixelBuffer grainyPicture(int width, int height, int index) {
    PixelBuffer picture = movingPicture(width, height, index);
    std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(index + 1);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = picture.plane(0) + static_cast<std::ptrdiff_t>(y) * picture.stride(0);
        for (int x = 0; x < 4 * width; x += 4) {
            seed = seed * 1103515245u + 12345u;
            const int grain = static_cast<int>((seed >> 16) % 48) - 24;
            for (int c = 0; c < 3; ++c) {
                row[x + c] = static_cast<std::uint8_t>(std::clamp(row[x + c] + grain, 0, 255));
            }
        }
    }
    return picture;
}

std::vector<ByteView> nalUnits(const Bytes& data) {
    std::vector<ByteView> units;
    std::size_t offset = 0;
    while (offset + 4 <= data.size()) {
        const std::size_t length = (std::size_t{data[offset]} << 24) | (std::size_t{data[offset + 1]} << 16) |
                                   (std::size_t{data[offset + 2]} << 8) | data[offset + 3];
        offset += 4;
        if (length == 0 || offset + length > data.size()) {
            ADD_FAILURE() << "bad NAL length " << length;
            return units;
        }
        units.emplace_back(data.data() + offset, length);
        offset += length;
    }
    EXPECT_EQ(offset, data.size()) << "bytes after the last NAL unit";
    return units;
}

int nalType(Codec codec, ByteView unit) {
    return codec == Codec::h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
}

bool isIDR(Codec codec, int type) {
    return codec == Codec::h264 ? type == 5 : (type == 19 || type == 20);
}

bool isParameterSet(Codec codec, int type) {
    return codec == Codec::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Rebuilds an Annex B stream the way a viewer does (parameter sets from the configuration ahead
// of the key frame) and decodes it.
class Decoder {
public:
    explicit Decoder(Codec codec) {
        const AVCodec* decoder =
            avcodec_find_decoder(codec == Codec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
        context_.reset(avcodec_alloc_context3(decoder));
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        context_->thread_count = 1;
        EXPECT_EQ(avcodec_open2(context_.get(), decoder, nullptr), 0);
    }

    // The decoded pictures of one access unit: one for every frame the encoder delivered.
    std::vector<std::pair<PixelBuffer, AVPictureType>> decode(const Encoded& encoded) {
        Bytes stream;
        const Bytes startCode = {0, 0, 0, 1};
        if (encoded.config) {
            for (const Bytes& set : encoded.config->parameterSets) {
                stream.insert(stream.end(), startCode.begin(), startCode.end());
                stream.insert(stream.end(), set.begin(), set.end());
            }
        }
        for (ByteView unit : nalUnits(encoded.data)) {
            stream.insert(stream.end(), startCode.begin(), startCode.end());
            stream.insert(stream.end(), unit.begin(), unit.end());
        }
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        EXPECT_EQ(av_new_packet(packet.get(), static_cast<int>(stream.size())), 0);
        std::memcpy(packet->data, stream.data(), stream.size());
        EXPECT_EQ(avcodec_send_packet(context_.get(), packet.get()), 0);
        std::vector<std::pair<PixelBuffer, AVPictureType>> pictures;
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        while (avcodec_receive_frame(context_.get(), frame.get()) == 0) {
            PixelBuffer copy = PixelBuffer::make(PixelFormat::i420, frame->width, frame->height);
            for (int plane = 0; plane < 3; ++plane) {
                const int rowBytes = plane == 0 ? frame->width : (frame->width + 1) / 2;
                for (int y = 0; y < copy.planeHeight(plane); ++y) {
                    std::memcpy(copy.plane(plane) + static_cast<std::ptrdiff_t>(y) * copy.stride(plane),
                                frame->data[plane] + static_cast<std::ptrdiff_t>(y) * frame->linesize[plane],
                                static_cast<std::size_t>(rowBytes));
                }
            }
            pictures.emplace_back(std::move(copy), frame->pict_type);
            av_frame_unref(frame.get());
        }
        return pictures;
    }

private:
    std::unique_ptr<AVCodecContext, ContextFree> context_;
};

double lumaPSNR(const PixelBuffer& a, const PixelBuffer& b) {
    double squared = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const double d =
                double(a.plane(0)[y * a.stride(0) + x]) - double(b.plane(0)[y * b.stride(0) + x]);
            squared += d * d;
        }
    }
    const double mse = squared / (double(a.width()) * a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct RoundTripCase {
    Codec codec;
    const char* quality;
};

class VideoEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(VideoEncoderRoundTrip, DecodesToTheSourcePictures) {
    const auto [codec, quality] = GetParam();
    constexpr int width = 320, height = 240, count = 12;
    Collector collector;  // outlives the encoder, whose worker thread delivers into it
    auto encoder = VideoEncoder::make(width, height, 30, codec, quality, std::nullopt);
    ASSERT_TRUE(encoder);
    collector.attach(*encoder);

    std::vector<PixelBuffer> sources;
    I420Converter converter(width, height);
    for (int i = 0; i < count; ++i) {
        const PixelBuffer picture = movingPicture(width, height, i);
        sources.push_back(converter.convert(picture));
        encoder->encode(picture, true);
        ASSERT_TRUE(collector.waitFor(sources.size())) << collector.failure();
    }
    // A key frame asked for later comes with its own configuration too.
    const std::size_t before = collector.frames().size();
    encoder->requestKeyFrame();
    ASSERT_TRUE(collector.waitFor(before + 1)) << collector.failure();
    std::this_thread::sleep_for(50ms);
    encoder.reset();  // completes what is still inside

    const std::vector<Encoded> frames = collector.frames();
    ASSERT_GE(frames.size(), std::size_t{count + 1});
    Decoder decoder(codec);
    std::size_t matched = 0;
    int keys = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Encoded& frame = frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        // A configuration comes exactly with key frames, and a key frame is exactly an IDR.
        EXPECT_EQ(frame.config.has_value(), frame.isKey);
        bool idr = false;
        for (ByteView unit : nalUnits(frame.data)) {
            idr = idr || isIDR(codec, nalType(codec, unit));
            EXPECT_FALSE(isParameterSet(codec, nalType(codec, unit))) << "parameter set left in the frame";
        }
        EXPECT_EQ(idr, frame.isKey);
        if (i == 0) {
            ASSERT_TRUE(frame.isKey) << "the first frame must be a key frame";
        }
        if (frame.config) {
            ++keys;
            EXPECT_EQ(frame.config->codec, codec);
            EXPECT_EQ(frame.config->nalLengthSize, 4);
            EXPECT_EQ(frame.config->width, width);
            EXPECT_EQ(frame.config->height, height);
            EXPECT_EQ(frame.config->parameterSets.size(), codec == Codec::h264 ? 2u : 3u);
            EXPECT_EQ(VideoConfig::decode(frame.config->encode()), frame.config);
        }
        const auto pictures = decoder.decode(frame);
        ASSERT_EQ(pictures.size(), 1u) << "one picture per frame, none held back";
        EXPECT_NE(pictures[0].second, AV_PICTURE_TYPE_B);
        ASSERT_EQ(pictures[0].first.width(), width);
        ASSERT_EQ(pictures[0].first.height(), height);
        // Frames come in order; refinements repeat the latest picture. Find the best match from
        // the current source on.
        double best = 0;
        std::size_t bestIndex = matched;
        for (std::size_t s = matched; s < sources.size(); ++s) {
            const double psnr = lumaPSNR(pictures[0].first, sources[s]);
            if (psnr > best) {
                best = psnr;
                bestIndex = s;
            }
        }
        EXPECT_GT(best, 32.0) << "decoded picture far from every source";
        matched = bestIndex;
    }
    EXPECT_EQ(matched, sources.size() - 1) << "the last source was never seen";
    EXPECT_GE(keys, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoEncoderRoundTrip,
    ::testing::Values(RoundTripCase{Codec::h264, "speed"}, RoundTripCase{Codec::h264, "balanced"},
                      RoundTripCase{Codec::h264, "quality"}, RoundTripCase{Codec::hevc, "speed"},
                      RoundTripCase{Codec::hevc, "quality"}),
    [](const auto& info) { return std::string(codecName(info.param.codec)) + "_" + info.param.quality; });

// A balanced H.264 encoder, delivering into `collector`, on a clock that stands still: no
// refinement comes unless the test sends it.
std::shared_ptr<VideoEncoder> encoderOnAStillClock(int width, int height, Collector& collector) {
    auto encoder =
        VideoEncoder::make(width, height, 30, Codec::h264, "balanced", std::nullopt,
                           {.makeBackend = {}, .timers = std::make_shared<Testing::ManualExecutor>()});
    if (encoder) {
        collector.attach(*encoder);
    }
    return encoder;
}

// On a still picture, small changes one after another, with a refinement among them, each show
// where they are, in their colour; the last ones reach into the partial blocks at the picture's
// right and bottom edges.
TEST(VideoEncoderSmallChanges, EachShowsWhereItIs) {
    constexpr int width = 328, height = 244;  // not whole blocks either way
    struct Box {
        int x, y, width, height;
        std::uint32_t colour;
    };
    const Box boxes[] = {{40, 40, 48, 32, 0xFF2060E0},   {41, 41, 8, 8, 0xFFE0E020},
                         {200, 100, 33, 17, 0xFF20C040}, {0, 0, 16, 16, 0xFFFFFFFF},
                         {296, 220, 32, 24, 0xFF101010}, {323, 239, 5, 5, 0xFFF0F0F0}};
    Collector collector;  // outlives the encoder, whose worker thread delivers into it
    // No refinement comes between the changes.
    auto encoder = encoderOnAStillClock(width, height, collector);
    ASSERT_TRUE(encoder);
    I420Converter converter(width, height);
    PixelBuffer screen = movingPicture(width, height, 0);
    std::vector<PixelBuffer> sources;
    PixelBuffer last;
    const auto show = [&] {
        last = PixelBuffer::make(PixelFormat::bgra, width, height);
        std::memcpy(last.plane(0), screen.plane(0), std::size_t(screen.stride(0)) * height);
        sources.push_back(converter.convert(last));
        encoder->encode(last, true);
        ASSERT_TRUE(collector.waitFor(sources.size())) << collector.failure();
    };
    show();
    std::vector<const Box*> shownBoxes{nullptr};
    for (const Box& box : boxes) {
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                std::memcpy(screen.plane(0) + std::ptrdiff_t(y) * screen.stride(0) + 4 * x, &box.colour, 4);
            }
        }
        show();
        shownBoxes.push_back(&box);
        if (&box == &boxes[2]) {
            // The same picture again, as a refinement sends it: nothing changed anywhere.
            sources.push_back(sources.back());
            shownBoxes.push_back(&box);
            encoder->encode(last, false);
            ASSERT_TRUE(collector.waitFor(sources.size())) << collector.failure();
        }
    }
    const std::vector<Encoded> frames = collector.frames();
    ASSERT_EQ(frames.size(), sources.size());
    Decoder decoder(Codec::h264);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const auto pictures = decoder.decode(frames[i]);
        ASSERT_EQ(pictures.size(), 1u);
        const PixelBuffer& shown = pictures[0].first;
        EXPECT_GT(lumaPSNR(shown, sources[i]), 32.0);
        if (!shownBoxes[i]) {
            continue;
        }
        // Every luma sample of the box is close to the source's: none was left from before.
        const Box& box = *shownBoxes[i];
        int worst = 0;
        for (int y = box.y; y < box.y + box.height; ++y) {
            for (int x = box.x; x < box.x + box.width; ++x) {
                worst = std::max(worst, std::abs(int(shown.plane(0)[y * shown.stride(0) + x]) -
                                                 int(sources[i].plane(0)[y * sources[i].stride(0) + x])));
            }
        }
        EXPECT_LT(worst, 48) << "box at " << box.x << "," << box.y;
    }
}

// A small change on a screen that stayed: the frame codes the blocks that changed and leaves every
// other as the viewer shows it already, sample for sample, rather than coding the whole screen again
// with the bits the rate allows a frame; what changed comes out as sharp as a whole frame would.
TEST(VideoEncoderSmallChanges, LeaveWhatStayedAsItWasShown) {
    constexpr int width = 640, height = 352;
    constexpr int boxX = 256, boxY = 160, boxSide = 32;  // whole blocks
    Collector collector;  // outlives the encoder, whose worker thread delivers into it
    auto encoder = encoderOnAStillClock(width, height, collector);
    ASSERT_TRUE(encoder);
    I420Converter converter(width, height);
    const PixelBuffer still = movingPicture(width, height, 0);
    std::size_t produced = 0;
    encoder->encode(still, true);
    // Refinements, as they follow a picture that stays.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(collector.waitFor(++produced)) << collector.failure();
        encoder->encode(still, false);
    }
    ASSERT_TRUE(collector.waitFor(++produced)) << collector.failure();
    PixelBuffer changed = PixelBuffer::make(PixelFormat::bgra, width, height);
    std::memcpy(changed.plane(0), still.plane(0), std::size_t(still.stride(0)) * height);
    for (int y = boxY; y < boxY + boxSide; ++y) {
        for (int x = boxX; x < boxX + boxSide; ++x) {
            const std::uint32_t colour = (x / 4 + y / 4) % 2 ? 0xFF2060E0 : 0xFFF0F0F0;
            std::memcpy(changed.plane(0) + std::ptrdiff_t(y) * changed.stride(0) + 4 * x, &colour, 4);
        }
    }
    const PixelBuffer source = converter.convert(changed);
    encoder->encode(changed, true);
    ASSERT_TRUE(collector.waitFor(++produced)) << collector.failure();

    const std::vector<Encoded> frames = collector.frames();
    Decoder decoder(Codec::h264);
    std::vector<PixelBuffer> shown;
    for (const Encoded& frame : frames) {
        const auto pictures = decoder.decode(frame);
        ASSERT_EQ(pictures.size(), 1u);
        shown.push_back(pictures[0].first);
    }
    const PixelBuffer& before = shown[shown.size() - 2];
    const PixelBuffer& after = shown.back();
    // Outside the changed blocks and the block around them, which the deblocking filter may touch.
    long differing = 0;
    double squared = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int a = before.plane(0)[y * before.stride(0) + x],
                      b = after.plane(0)[y * after.stride(0) + x];
            const bool inBox = x >= boxX && x < boxX + boxSide && y >= boxY && y < boxY + boxSide;
            const bool nearBox =
                x >= boxX - 16 && x < boxX + boxSide + 16 && y >= boxY - 16 && y < boxY + boxSide + 16;
            if (!nearBox) {
                differing += a != b ? 1 : 0;
            }
            if (inBox) {
                const double d = b - int(source.plane(0)[y * source.stride(0) + x]);
                squared += d * d;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "samples that stayed came out differently";
    const double mse = squared / (boxSide * boxSide);
    EXPECT_GT(mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse), 40.0) << "the change came out blurred";
    // The frame carries the change, not the screen: a 32 × 32 box takes well under a kilobyte.
    EXPECT_LT(frames.back().data.size(), 1500u);
}

// A whole screen of small dark text on white, `page` 0 or 1 with other words: what a document or a
// terminal shows, the picture whose quality a stream must bring back after it changed.
PixelBuffer textPicture(int width, int height, int page) {
    PixelBuffer picture = PixelBuffer::make(PixelFormat::bgra, width, height);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = reinterpret_cast<std::uint32_t*>(
            picture.plane(0) + static_cast<std::ptrdiff_t>(y) * picture.stride(0));
        const int line = y / 13, dotY = y % 13 - 3;
        for (int x = 0; x < width; ++x) {
            const int cell = x / 7, dotX = x % 7 - 1;
            std::uint32_t glyph = static_cast<std::uint32_t>(cell) * 2654435761u ^
                                  static_cast<std::uint32_t>(line + 31 * page) * 40503u;
            glyph ^= glyph >> 15;
            glyph *= 2246822519u;
            // Words of a few letters with a space between.
            const bool space = (glyph >> 29) == 0;
            const bool ink = !space && line % 12 != 11 && dotX >= 0 && dotX < 5 && dotY >= 0 && dotY < 7 &&
                             ((glyph >> (dotX * 5 + dotY % 5)) & 1u);
            row[x] = ink ? 0xFF202428 : 0xFFFFFFFF;
        }
    }
    return picture;
}

// The real session, telling of each answer, dropped ones too: those reach no onEncoded.
class AnswerCount {
public:
    EncoderBackendFactory factory() {
        return
            [this](Codec codec, int width, int height, bool lowLatency) -> std::unique_ptr<EncoderBackend> {
                auto inner = codec == Codec::h264 ? X264Backend::make(width, height, lowLatency)
                                                  : X265Backend::make(width, height, lowLatency);
                return inner ? std::make_unique<Counted>(std::move(inner), *this) : nullptr;
            };
    }
    // Waits (a few seconds at most) until `count` answers came.
    bool waitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return answers_ >= count; });
    }

private:
    class Counted final : public EncoderBackend {
    public:
        Counted(std::unique_ptr<EncoderBackend> inner, AnswerCount& count)
            : inner_(std::move(inner)), count_(count) {}
        bool setProperty(Property property, const Value& value) override {
            return inner_->setProperty(property, value);
        }
        bool prepare() override { return inner_->prepare(); }
        int encode(PixelBuffer picture, std::int64_t pts, bool force, OutputHandler handler) override {
            return inner_->encode(std::move(picture), pts, force, counted(std::move(handler)));
        }
        int encodeIfWanted(PixelBuffer picture, std::int64_t pts, OutputHandler handler,
                           std::function<bool()> wanted) override {
            return inner_->encodeIfWanted(std::move(picture), pts, counted(std::move(handler)),
                                          std::move(wanted));
        }
        int encodeHereIfIdle(PixelBuffer picture, std::int64_t pts, bool force,
                             OutputHandler handler) override {
            return inner_->encodeHereIfIdle(std::move(picture), pts, force, counted(std::move(handler)));
        }
        void completeFrames() override { inner_->completeFrames(); }
        void invalidate() override { inner_->invalidate(); }

    private:
        OutputHandler counted(OutputHandler handler) {
            return [this, handler = std::move(handler)](Output output) {
                handler(std::move(output));
                std::lock_guard lock(count_.mutex_);
                ++count_.answers_;
                count_.changed_.notify_all();
            };
        }
        std::unique_ptr<EncoderBackend> inner_;
        AnswerCount& count_;
    };

    std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
};

// What a stream showed of a whole screen of new text: the luma PSNR of the picture on the viewer
// once the change came out, after each of its refinements, and at the end.
struct Refined {
    std::vector<double> psnr;  // the change, then each refinement that was encoded
    double last = 0;
};

// A whole screen of text, with its refinements run by the encoder's own timers as time goes by:
// the stream at "balanced", 1024 × 576 at 30 fps, opening on the text or on a desktop left to
// settle first.
Refined refineText(Codec codec, bool desktopFirst) {
    constexpr int width = 1024, height = 576;
    Refined result;
    Collector collector;  // outlives the encoder, whose worker thread delivers into it
    AnswerCount answers;
    auto clock = std::make_shared<Testing::ManualExecutor>();
    auto encoder = VideoEncoder::make(width, height, 30, codec, "balanced", std::nullopt,
                                      {.makeBackend = answers.factory(), .timers = clock});
    if (!encoder) {
        ADD_FAILURE() << "no encoder";
        return result;
    }
    collector.attach(*encoder);
    int expected = 0;
    // The change, then its three refinements, each once the timer for it is armed and its time
    // came (no further: the next is armed as soon as a refinement is answered); then nothing is
    // armed any more.
    const auto showAndRefine = [&](const PixelBuffer& picture) {
        encoder->encode(picture, true);
        for (const auto delay : {100ms, 250ms, 500ms}) {
            EXPECT_TRUE(answers.waitFor(++expected)) << collector.failure();
            EXPECT_EQ(clock->pendingCount(), 1u) << "no refinement armed";
            clock->advance(delay);
        }
        EXPECT_TRUE(answers.waitFor(++expected)) << collector.failure();
        EXPECT_EQ(clock->pendingCount(), 0u);
    };
    if (desktopFirst) {
        showAndRefine(movingPicture(width, height, 0));
    }
    const std::size_t before = collector.frames().size();
    const PixelBuffer text = textPicture(width, height, 0);
    showAndRefine(text);
    const PixelBuffer source = I420Converter(width, height).convert(text);
    encoder.reset();  // completes what is still inside
    const std::vector<Encoded> frames = collector.frames();
    Decoder decoder(codec);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto pictures = decoder.decode(frames[i]);
        if (pictures.size() != 1) {
            ADD_FAILURE() << "frame " << i << " gave " << pictures.size() << " pictures";
            return result;
        }
        if (i >= before) {
            result.psnr.push_back(lumaPSNR(pictures[0].first, source));
        }
    }
    result.last = result.psnr.empty() ? 0 : result.psnr.back();
    return result;
}

std::string described(const Refined& refined) {
    std::string text;
    for (const double psnr : refined.psnr) {
        text += std::to_string(psnr) + " dB ";
    }
    return text;
}

// A whole screen of new text, in HEVC as in H.264: the refinements bring it to its final quality,
// the first two within a decibel of it, so it shows within a second of the change (the third
// comes 0.85 s after the change's output, plus what the encodes take); and that quality is within
// 2 dB of H.264's at the same rate, whether the stream opens on the text (a key frame) or the
// text comes over a settled desktop.
TEST(VideoEncoderRefinement, HevcReachesTheFinalQualityOfH264WithinItsRefinements) {
    for (const bool desktopFirst : {false, true}) {
        SCOPED_TRACE(desktopFirst ? "over a settled desktop" : "opening on the text");
        const Refined h264 = refineText(Codec::h264, desktopFirst);
        const Refined hevc = refineText(Codec::hevc, desktopFirst);
        SCOPED_TRACE("h264: " + described(h264) + "; hevc: " + described(hevc));
        ASSERT_FALSE(h264.psnr.empty());
        ASSERT_FALSE(hevc.psnr.empty());
        EXPECT_GT(h264.last, 40.0);
        EXPECT_GE(hevc.last, h264.last - 2);
        // The picture after the second refinement, or the last one encoded before it.
        const double second = hevc.psnr[std::min<std::size_t>(2, hevc.psnr.size() - 1)];
        EXPECT_GE(second, hevc.last - 1);
    }
}

class VideoEncoderLibraryLimits : public ::testing::TestWithParam<Codec> {};

// A size the library cannot take gives no encoder, so the stream ends instead of sending a
// configuration that describes the wrong picture.
TEST_P(VideoEncoderLibraryLimits, RefusesSizesBeyondTheLibrary) {
    EXPECT_FALSE(VideoEncoder::make(64000, 64, 30, GetParam(), "speed", std::nullopt));
    EXPECT_FALSE(VideoEncoder::make(70000, 64, 30, GetParam(), "speed", std::nullopt));
    EXPECT_TRUE(VideoEncoder::make(4096, 80, 30, GetParam(), "speed", std::nullopt));
}

class VideoEncoderLibraryRate : public ::testing::TestWithParam<Codec> {};

// The rate changes of the adaptation reach the running library encoder within half a second.
TEST_P(VideoEncoderLibraryRate, LowerRateShrinksTheFrames) {
    constexpr int width = 640, height = 360;
    Collector collector;  // outlives the encoder, whose worker thread delivers into it
    // A clock that stands still: every output falls within the last second however slowly a
    // loaded machine encodes, so the suggestion is taken as it is.
    auto clock = std::make_shared<Testing::ManualExecutor>();
    auto encoder = VideoEncoder::make(width, height, 30, GetParam(), "balanced", std::nullopt,
                                      {.makeBackend = {}, .timers = clock});
    ASSERT_TRUE(encoder);
    collector.attach(*encoder);
    int index = 0;
    auto next = [&] { return grainyPicture(width, height, index++); };
    auto averageSize = [&](std::size_t from, std::size_t to) {
        const auto frames = collector.frames();
        std::size_t total = 0;
        for (std::size_t i = from; i < to; ++i) {
            total += frames.at(i).data.size();
        }
        return double(total) / double(to - from);
    };
    std::size_t produced = 0;
    for (int i = 0; i < 24; ++i) {
        encoder->encode(next(), true);
        ASSERT_TRUE(collector.waitFor(++produced)) << collector.failure();
    }
    encoder->adaptBitrate(600000);
    EXPECT_EQ(encoder->linkBitrate(), 600000);
    for (int i = 0; i < 24; ++i) {
        encoder->encode(next(), true);
        ASSERT_TRUE(collector.waitFor(++produced)) << collector.failure();
    }
    // The starting rate of 6 Mbit/s is 25000 bytes a frame at 30 fps; 600 kbit/s is 2500.
    EXPECT_LT(averageSize(36, 48), 0.5 * averageSize(12, 24));
    // However the library follows, the stream stays one a viewer decodes: every key frame carries
    // its configuration and each frame gives one picture.
    Decoder decoder(GetParam());
    for (const Encoded& frame : collector.frames()) {
        EXPECT_EQ(frame.config.has_value(), frame.isKey);
        EXPECT_EQ(decoder.decode(frame).size(), 1u);
    }
}

// x265 follows new rates without starting over: neither a cut nor a raise costs a key frame, a
// tenfold cut shrinks the frames within a few frames, and a requested key frame still comes.
// A real-time x265 session of this size and frame rate, not prepared yet.
std::unique_ptr<EncoderBackend> x265Session(int width, int height, std::int64_t fps) {
    auto session = X265Backend::make(width, height, true);
    if (session) {
        session->setProperty(EncoderBackend::Property::realTime, true);
        session->setProperty(EncoderBackend::Property::allowFrameReordering, false);
        session->setProperty(EncoderBackend::Property::expectedFrameRate, fps);
    }
    return session;
}

TEST(X265BackendRate, FollowsCutsAndRaisesWithoutKeyFrames) {
    using Property = EncoderBackend::Property;
    constexpr int width = 320, height = 240;
    auto session = x265Session(width, height, 30);
    ASSERT_TRUE(session);
    auto setRate = [&](std::int64_t bits, std::int64_t cap) {
        return session->setProperty(Property::averageBitRate, bits) &&
               session->setProperty(Property::dataRateLimits, EncoderBackend::DataRateLimit{bits / 3, 1}) &&
               session->setProperty(Property::maxAllowedFrameQP, cap);
    };
    ASSERT_TRUE(setRate(2000000, 35));
    ASSERT_TRUE(session->prepare());

    std::mutex mutex;
    std::vector<bool> keys;
    std::vector<std::size_t> sizes;
    int index = 0;
    // Frames 1/30 s apart.
    auto encode = [&](int count, bool forceKey = false) {
        for (int i = 0; i < count; ++i, ++index) {
            const int status =
                session->encode(movingPicture(width, height, index), index * 1000000LL / 30,
                                forceKey && i == 0, [&](EncoderBackend::Output output) {
                                    std::lock_guard lock(mutex);
                                    EXPECT_TRUE(output.sample) << output.status;
                                    keys.push_back(output.sample && !output.sample->notSync);
                                    sizes.push_back(output.sample ? output.sample->data.size() : 0);
                                });
            ASSERT_EQ(status, 0);
        }
        session->completeFrames();
    };
    auto keyFrames = [&] {
        std::lock_guard lock(mutex);
        std::vector<int> at;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i]) {
                at.push_back(static_cast<int>(i));
            }
        }
        return at;
    };
    auto averageSize = [&](std::size_t from, std::size_t to) {
        std::lock_guard lock(mutex);
        double total = 0;
        for (std::size_t i = from; i < to; ++i) {
            total += double(sizes.at(i));
        }
        return total / double(to - from);
    };

    encode(20);
    ASSERT_TRUE(setRate(200000, 51));  // a tenfold cut, with the quantiser cap lifted
    encode(20);
    ASSERT_TRUE(setRate(250000, 51));  // cuts and raises in between, as the link estimate moves
    encode(5);
    ASSERT_TRUE(setRate(150000, 51));
    encode(5);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0}));
    EXPECT_LT(averageSize(25, 40), 0.35 * averageSize(10, 20));
    ASSERT_TRUE(setRate(2000000, 35));  // back at the opening rate
    // The quantiser climbs a few steps a frame, learning of each frame's size one or two frames
    // late while the library holds two: a second after the raise the frames are large again.
    encode(30);
    EXPECT_GT(averageSize(70, 80), 2 * averageSize(30, 40));
    encode(5, true);
    EXPECT_EQ(keyFrames(), (std::vector<int>{0, 80}));
}

// With threads for two pictures at once, x265 puts a picture out on a later call: every
// submission is still answered in its turn, also one answered without the library while pictures
// before it are inside, the last without a newer one behind it, and each decodes to its source.
TEST(X265BackendInFlight, TwoPicturesAtOnceAreAnsweredInTurnAndDecodeToTheirSources) {
    if (X265Backend::framesInFlight(
            X265Backend::poolThreads(usableCores(), X265Backend::liveEncoders() + 1)) < 2) {
        GTEST_SKIP() << "too few cores for two pictures at once";
    }
    constexpr int width = 320, height = 240;
    auto session = x265Session(width, height, 60);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->prepare());

    std::mutex mutex;
    std::vector<std::pair<int, EncoderBackend::Output>> answers;
    const auto answer = [&](int index) {
        return [&, index](EncoderBackend::Output output) {
            std::lock_guard lock(mutex);
            answers.emplace_back(index, std::move(output));
        };
    };
    std::vector<PixelBuffer> sources;
    I420Converter converter(width, height);
    std::vector<PixelBuffer> pictures;
    for (int i = 0; i < 5; ++i) {
        pictures.push_back(movingPicture(width, height, i * 3));
        sources.push_back(converter.convert(pictures.back()));
    }
    // The first submission holds the worker until the rest are queued behind it, so that the
    // library gets them in quick succession.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const auto pts = [](int i) { return i * 1000000LL / 60; };
    ASSERT_EQ(session->encodeIfWanted(pictures[0], pts(0), answer(0),
                                      [released] {
                                          released.wait();
                                          return true;
                                      }),
              0);
    ASSERT_EQ(session->encode(pictures[1], pts(1), false, answer(1)), 0);
    ASSERT_EQ(session->encodeIfWanted(pictures[2], pts(2), answer(2), [] { return false; }), 0);
    ASSERT_EQ(session->encode(pictures[3], pts(3), false, answer(3)), 0);
    ASSERT_EQ(session->encode(pictures[4], pts(4), false, answer(4)), 0);
    release.set_value();
    session->completeFrames();

    std::lock_guard lock(mutex);
    std::vector<std::string> got;
    for (const auto& [index, output] : answers) {
        got.push_back(std::to_string(index) + (output.sample    ? " encoded"
                                               : output.dropped ? " dropped"
                                                                : " failed"));
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"0 encoded", "1 encoded", "2 dropped", "3 encoded", "4 encoded"}));
    Decoder decoder(Codec::hevc);
    for (const auto& [index, output] : answers) {
        if (!output.sample) {
            continue;
        }
        SCOPED_TRACE("picture " + std::to_string(index));
        const EncoderBackend::Sample& sample = *output.sample;
        Encoded encoded{std::nullopt, sample.data, !sample.notSync};
        if (!sample.notSync && sample.parameterSets) {
            encoded.config = VideoConfig{.codec = Codec::hevc,
                                         .nalLengthSize = sample.nalLengthSize,
                                         .width = sample.width,
                                         .height = sample.height,
                                         .parameterSets = *sample.parameterSets};
        }
        const auto decoded = decoder.decode(encoded);
        ASSERT_EQ(decoded.size(), 1u) << "one picture per frame, none held back";
        std::size_t best = 0;
        for (std::size_t s = 1; s < sources.size(); ++s) {
            if (lumaPSNR(decoded[0].first, sources[s]) > lumaPSNR(decoded[0].first, sources[best])) {
                best = s;
            }
        }
        EXPECT_EQ(best, static_cast<std::size_t>(index));
        EXPECT_GT(lumaPSNR(decoded[0].first, sources[static_cast<std::size_t>(index)]), 32.0);
    }
}

// x265 analyses every block of every frame, changed or not, at what a whole frame costs: a
// refinement that could come out no finer than the frame it refines is answered as dropped rather
// than encoded. A plain picture comes out at the finest quantiser at once; a new picture after it
// is encoded as always.
TEST(X265BackendRefinement, ARefinementNoFinerThanItsFrameIsNotEncoded) {
    using Property = EncoderBackend::Property;
    constexpr int width = 320, height = 240;
    auto session = x265Session(width, height, 30);
    ASSERT_TRUE(session);
    session->setProperty(Property::averageBitRate, std::int64_t{2000000});
    ASSERT_TRUE(session->prepare());
    PixelBuffer plain = PixelBuffer::make(PixelFormat::bgra, width, height);
    std::memset(plain.plane(0), 0x80, std::size_t(plain.stride(0)) * height);
    std::mutex mutex;
    std::vector<std::string> answers;
    const auto record = [&](EncoderBackend::Output output) {
        std::lock_guard lock(mutex);
        answers.push_back(output.sample ? "encoded" : output.dropped ? "dropped" : "failed");
    };
    ASSERT_EQ(session->encode(plain, 1000, true, record), 0);
    // The same pixels again, as a refinement sends them.
    ASSERT_EQ(session->encode(plain, 2000, false, record), 0);
    ASSERT_EQ(session->encode(movingPicture(width, height, 1), 3000, false, record), 0);
    session->completeFrames();
    std::lock_guard lock(mutex);
    EXPECT_EQ(answers, (std::vector<std::string>{"encoded", "dropped", "encoded"}));
}

// A whole screen of text through an x265 session, `motionFirst`: in quick succession after the
// picture before, so that it switches the library into the analysis for motion; otherwise after a
// still spell. Then its refinements, each as the encoder sends them. The luma PSNR of every picture the
// stream shows of the text, each output decoded as a viewer decodes it.
std::vector<double> textAfter(bool motionFirst) {
    using Property = EncoderBackend::Property;
    constexpr int width = 640, height = 360;
    auto session = x265Session(width, height, 30);
    if (!session) {
        ADD_FAILURE() << "no session";
        return {};
    }
    session->setProperty(Property::averageBitRate, std::int64_t{3000000});
    session->setProperty(Property::dataRateLimits, EncoderBackend::DataRateLimit{1000000, 1});
    session->setProperty(Property::maxAllowedFrameQP, std::int64_t{35});
    if (!session->prepare()) {
        ADD_FAILURE() << "no session";
        return {};
    }
    std::mutex mutex;
    std::vector<std::optional<Encoded>> answers;  // none: dropped
    const auto record = [&](EncoderBackend::Output output) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(output.status, 0);
        if (!output.sample) {
            answers.emplace_back();
            return;
        }
        std::optional<VideoConfig> config;
        if (!output.sample->notSync && output.sample->parameterSets) {
            config = VideoConfig{.codec = Codec::hevc,
                                 .nalLengthSize = output.sample->nalLengthSize,
                                 .width = output.sample->width,
                                 .height = output.sample->height,
                                 .parameterSets = *output.sample->parameterSets};
        }
        answers.push_back(
            Encoded{std::move(config), std::move(output.sample->data), !output.sample->notSync});
    };
    constexpr std::int64_t frame = 1000000 / 30;
    std::int64_t pts = 0;
    EXPECT_EQ(session->encode(movingPicture(width, height, 0), pts, true, record), 0);
    const PixelBuffer text = textPicture(width, height, 0);
    EXPECT_EQ(session->encode(text, pts += motionFirst ? frame : 1000000, false, record), 0);
    // Its refinements: the same pixels again, 0.1, 0.25 and 0.5 s after.
    for (const std::int64_t after : {100000, 250000, 500000}) {
        EXPECT_EQ(session->encode(text, pts += after, false, record), 0);
    }
    session->completeFrames();
    const PixelBuffer source = I420Converter(width, height).convert(text);
    Decoder decoder(Codec::hevc);
    std::vector<double> shown;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i]) {
            continue;
        }
        const auto pictures = decoder.decode(*answers[i]);
        EXPECT_EQ(pictures.size(), 1u) << "output " << i;
        if (i >= 1 && !pictures.empty()) {
            shown.push_back(lumaPSNR(pictures[0].first, source));
        }
    }
    return shown;
}

std::string described(const std::vector<double>& shown) {
    std::string text;
    for (const double psnr : shown) {
        text += std::to_string(psnr) + " dB ";
    }
    return text;
}

// Pictures in quick succession are analysed as motion, and a picture that stays as one that stays;
// the library takes a switch only a frame after the one before. Text that comes right after the
// switch into motion still decodes picture for picture, its refinements still come, and they
// bring it to what the same text reaches after a still spell.
TEST(X265BackendMotion, TextRightAfterMotionIsRefinedAsAfterAStillSpell) {
    const std::vector<double> afterMotion = textAfter(true);
    const std::vector<double> afterStill = textAfter(false);
    SCOPED_TRACE("after motion: " + described(afterMotion) +
                 "; after a still spell: " + described(afterStill));
    ASSERT_GE(afterMotion.size(), 2u) << "no refinement after motion";
    ASSERT_FALSE(afterStill.empty());
    EXPECT_GT(afterMotion.back(), afterMotion.front());
    EXPECT_GE(afterMotion.back(), afterStill.back() - 0.5);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderLibraryRate, ::testing::Values(Codec::h264, Codec::hevc),
                         [](const auto& info) { return std::string(codecName(info.param)); });

INSTANTIATE_TEST_SUITE_P(Codecs, VideoEncoderLibraryLimits, ::testing::Values(Codec::h264, Codec::hevc),
                         [](const auto& info) { return std::string(codecName(info.param)); });

}  // namespace
}  // namespace Pravio
