#include <gtest/gtest.h>

#include <memory>

#include "host/encode/EncoderBudget.h"
#include "host/encode/VideoEncoder.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;

// A session's places draw on its device's, and the device's on the host's: the host's weight bound
// holds over every device, a device's share of it over its own sessions, and a place given back is
// given back everywhere.
TEST(EncoderBudget, TheHostsWeightBoundsEveryDeviceAndADeviceHalfOfIt) {
    const auto host = std::make_shared<EncoderBudget>(1000, nullptr, 20);
    const auto deviceA = std::make_shared<EncoderBudget>(20, host, 12);
    const auto deviceB = std::make_shared<EncoderBudget>(20, host, 12);
    const auto sessionA = std::make_shared<EncoderBudget>(10, deviceA);
    const auto sessionB = std::make_shared<EncoderBudget>(10, deviceB);
    EXPECT_TRUE(sessionA->tryAcquire(5));
    EXPECT_TRUE(sessionA->tryAcquire(5));
    EXPECT_FALSE(sessionA->tryAcquire(5)) << "past the device's share";
    EXPECT_TRUE(sessionA->tryAcquire(2));
    EXPECT_EQ(sessionA->taken(), 3);
    EXPECT_EQ(deviceA->unitsTaken(), 12);
    EXPECT_TRUE(sessionB->tryAcquire(8)) << "the other device still has room";
    EXPECT_FALSE(sessionB->tryAcquire(1)) << "past the host's bound";
    EXPECT_EQ(host->unitsTaken(), 20);
    EXPECT_FALSE(sessionB->acquire(20ms, 1));
    EXPECT_EQ(sessionB->taken(), 1) << "a refused place leaves nothing taken";
    EXPECT_EQ(deviceB->unitsTaken(), 8);
    sessionA->release(5);
    EXPECT_TRUE(sessionB->tryAcquire(3));
    EXPECT_EQ(host->unitsTaken(), 18);
    // More than a bound allows counts as the whole bound: it can be had alone.
    const auto small = std::make_shared<EncoderBudget>(4, nullptr, 6);
    EXPECT_TRUE(small->tryAcquire(50));
    EXPECT_FALSE(small->tryAcquire(1));
    small->release(50);
    EXPECT_EQ(small->unitsTaken(), 0);
}

TEST(EncoderBudget, AnEncodersWeightFollowsItsCodecAndSize) {
    const struct {
        int width, height;
        Codec codec;
        int weight;
    } cases[] = {
        {320, 180, Codec::h264, 1},    {1280, 720, Codec::h264, 2},   {1920, 1080, Codec::h264, 4},
        {3840, 2160, Codec::h264, 12}, {320, 180, Codec::hevc, 4},    {1280, 720, Codec::hevc, 5},
        {1920, 1080, Codec::hevc, 8},  {3840, 2160, Codec::hevc, 29},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VideoEncoder::weightOf(c.width, c.height, c.codec), c.weight) << c.width << "x" << c.height;
    }
    const std::pair<std::uint64_t, int> machines[] = {{std::uint64_t{2} << 30, 64},
                                                      {std::uint64_t{8} << 30, 64},
                                                      {std::uint64_t{24} << 30, 96},
                                                      {std::uint64_t{256} << 30, 256}};
    for (const auto& [memory, units] : machines) {
        EXPECT_EQ(EncoderBudget::hostUnits(memory), units) << memory;
    }
}

}  // namespace
}  // namespace Pravio
