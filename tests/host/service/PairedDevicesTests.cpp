/*
 * Checks how PairedDevices turns a list of devices into JSON stored as data under a key in
 * Defaults, and back again. The fixture's open() builds a new Defaults over the same scratch file
 * each time, so a save and the load that follows share no object. Valid lists must come back
 * unchanged, while a list with one bad part must load as empty without being overwritten.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/service/PairedDevices.h"
#include "shared/base/Defaults.h"
#include "support/ScratchDirectory.h"

namespace Pravio {
namespace {

using nlohmann::json;
using Date = PairedDevice::Date;

// 1 January 2001 UTC, the stored dates' epoch.
const Date reference = Date(std::chrono::seconds(978307200));

class PairedDevicesStore : public ::testing::Test {
protected:
    std::shared_ptr<Defaults> open() { return std::make_shared<Defaults>(scratch.path() / "defaults.json"); }

    // Writes past PairedDevices::save, so tests can store lists that it would not produce.
    void storeJSON(const json& value) {
        const auto text = value.dump();
        open()->setData("pairedDevices", asBytes(text));
    }

    Testing::ScratchDirectory scratch;
};

TEST_F(PairedDevicesStore, KeepsTheListInOrderAcrossRuns) {
    // The values are chosen to be easy to lose: 1500000 microseconds is 1.5 s, the second name
    // holds a non-ASCII letter and a control character that JSON must escape, and its dates lie
    // some 9000 days after the epoch.
    const std::vector<PairedDevice> devices{
        {"AAAA", "iPad", "ipados", reference + std::chrono::microseconds(1500000),
         reference + std::chrono::hours(1)},
        {"BBBB", "Caf\u00e9 \x01", "web", reference + std::chrono::hours(24 * 9000),
         reference + std::chrono::hours(24 * 9001)},
    };
    PairedDevices(open(), "pairedDevices").save(devices);
    EXPECT_EQ(PairedDevices(open(), "pairedDevices").load(), devices);
    EXPECT_TRUE(PairedDevices(open(), "pairedDevicesSynthetic").load().empty());
}

TEST_F(PairedDevicesStore, StoresSecondsSince2001AsData) {
    PairedDevices(open(), "pairedDevices")
        .save({{"AAAA", "Mac", "macos", reference + std::chrono::milliseconds(2500), reference}});
    const auto data = open()->data("pairedDevices");
    ASSERT_TRUE(data);
    const auto stored = json::parse(asText(*data));
    // Comparing parsed values leaves key order and spacing open. 2500 ms after the epoch is stored
    // as 2.5, and the epoch itself as 0.
    EXPECT_EQ(stored,
              json::parse(
                  R"([{"fingerprint":"AAAA","name":"Mac","platform":"macos","pairedAt":2.5,"lastSeen":0}])"));
}

TEST_F(PairedDevicesStore, ReadsAListWrittenElsewhereWithExtraKeys) {
    // A negative number is a date before the epoch, so -3 means three seconds before 2001 began.
    storeJSON(json::parse(
        R"([{"lastSeen":1.25,"pairedAt":-3,"platform":"ios","name":"Phone","fingerprint":"F","extra":[1]}])"));
    const auto devices = PairedDevices(open(), "pairedDevices").load();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].pairedAt, reference - std::chrono::seconds(3));
    EXPECT_EQ(devices[0].lastSeen, reference + std::chrono::milliseconds(1250));
}

TEST_F(PairedDevicesStore, ADamagedListLoadsEmptyAndStaysUntilTheNextChange) {
    const json good = {
        {"fingerprint", "F"}, {"name", "N"}, {"platform", "P"}, {"pairedAt", 1}, {"lastSeen", 2}};
    std::vector<json> damaged;
    // Each key gives three lists: the key missing, of the wrong type, and null. In the first two a
    // valid entry comes before the bad one, so a loader that merely skipped bad entries would
    // fail.
    for (const char* key : {"fingerprint", "name", "platform", "pairedAt", "lastSeen"}) {
        json missing = good;
        missing.erase(key);
        damaged.push_back(json::array({good, missing}));
        json wrong = good;
        // Dates get text and the other keys a number. "lastSeen" is named separately because it
        // does not contain "At".
        wrong[key] = std::string(key).find("At") != std::string::npos || std::string(key) == "lastSeen"
                         ? json("1")
                         : json(1);
        damaged.push_back(json::array({good, wrong}));
        json null = good;
        null[key] = nullptr;
        damaged.push_back(json::array({null}));
    }
    damaged.push_back(json::array({good, 7}));
    damaged.push_back(good);
    // 1e300 is a valid JSON number, but as seconds it is far beyond what a 64-bit tick count can
    // hold.
    damaged.push_back(json::array(
        {{{"fingerprint", "F"}, {"name", "N"}, {"platform", "P"}, {"pairedAt", 1e300}, {"lastSeen", 2}}}));
    for (const auto& value : damaged) {
        storeJSON(value);
        EXPECT_TRUE(PairedDevices(open(), "pairedDevices").load().empty()) << value.dump();
        const auto text = value.dump();
        EXPECT_EQ(open()->data("pairedDevices"), Bytes(text.begin(), text.end())) << "the stored value stays";
    }
    // These values are stored as plain JSON and not as data, so even the text "[]" must not be
    // taken for a list.
    for (const auto& [kind, value] : std::vector<std::pair<std::string, json>>{
             {"text", json("[]")}, {"number", json(3)}, {"array", json::array()}, {"bool", json(true)}}) {
        open()->setValue("pairedDevices", value);
        EXPECT_TRUE(PairedDevices(open(), "pairedDevices").load().empty()) << kind;
    }
    // The byte 0xff cannot occur in UTF-8, so parsing fails at the first byte.
    open()->setData("pairedDevices", asBytes("\xff not json"));
    EXPECT_TRUE(PairedDevices(open(), "pairedDevices").load().empty());
}

}  // namespace
}  // namespace Pravio
