/*
 * Turns the paired-device list into JSON bytes and back, and keeps those bytes in the defaults
 * under the key given at construction. A save writes the whole list anew. A load decodes all of it
 * or gives an empty list, so callers can't tell damaged data from none. Dates shift between the
 * 1970 and 2001 epochs on the way out and back by the same constant.
 */
#include "host/service/PairedDevices.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "shared/base/Defaults.h"

namespace Pravio {
namespace {

using Date = PairedDevice::Date;

// 1 January 2001 00:00:00 UTC in seconds since 1970: the epoch of the stored dates.
constexpr double referenceEpoch = 978307200;

// A date 978307260 s after 1970 is stored as 60; dates before 2001 come out negative.
double storedDate(Date date) {
    return std::chrono::duration<double>(date.time_since_epoch()).count() - referenceEpoch;
}

// Takes integer and floating JSON numbers alike: 60 becomes 978307260 s after 1970. What is finer
// than the clock's tick is cut off by the cast.
std::optional<Date> dateFromStored(const nlohmann::json& value) {
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double seconds = value.get<double>() + referenceEpoch;
    // Beyond a few centuries either way the clock's range would overflow; no real date is there.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e10) {
        return std::nullopt;
    }
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds)));
}

// A missing key and a value of another type both give none, so get runs only on a string and can't
// throw a type error.
std::optional<std::string> text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

PairedDevices::PairedDevices(std::shared_ptr<Defaults> defaults, std::string key)
    : defaults_(std::move(defaults)), key_(std::move(key)) {}

std::vector<PairedDevice> PairedDevices::load() const {
    const auto data = defaults_->data(key_);
    if (!data) {
        return {};
    }
    return decode(*data).value_or(std::vector<PairedDevice>{});
}

void PairedDevices::save(const std::vector<PairedDevice>& devices) {
    defaults_->setData(key_, encode(devices));
}

Bytes PairedDevices::encode(const std::vector<PairedDevice>& devices) {
    auto array = nlohmann::json::array();
    for (const auto& device : devices) {
        array.push_back({{"fingerprint", device.fingerprint},
                         {"name", device.name},
                         {"platform", device.platform},
                         {"pairedAt", storedDate(device.pairedAt)},
                         {"lastSeen", storedDate(device.lastSeen)}});
    }
    // Names come from peers: invalid UTF-8 is replaced rather than refused.
    const auto text = array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

std::optional<std::vector<PairedDevice>> PairedDevices::decode(ByteView data) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // check catches.
    const auto parsed = nlohmann::json::parse(asText(data), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array()) {
        return std::nullopt;
    }
    std::vector<PairedDevice> devices;
    for (const auto& object : parsed) {
        // The date keys must be known to exist before the lookups below, since operator[] on a
        // const object doesn't insert a missing key. The text fields go through find and need no
        // such check.
        if (!object.is_object() || !object.contains("pairedAt") || !object.contains("lastSeen")) {
            return std::nullopt;
        }
        auto fingerprint = text(object, "fingerprint");
        auto name = text(object, "name");
        auto platform = text(object, "platform");
        const auto pairedAt = dateFromStored(object["pairedAt"]);
        const auto lastSeen = dateFromStored(object["lastSeen"]);
        // One bad field fails the whole decode rather than skipping its record, so a partial list
        // is never returned as if complete.
        if (!fingerprint || !name || !platform || !pairedAt || !lastSeen) {
            return std::nullopt;
        }
        devices.push_back(
            {std::move(*fingerprint), std::move(*name), std::move(*platform), *pairedAt, *lastSeen});
    }
    return devices;
}

}  // namespace Pravio
