#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/service/PairedDevice.h"
#include "shared/base/Bytes.h"

namespace Pravio {

class Defaults;

// The paired-device list in the user defaults: one JSON array of objects with the keys
// "fingerprint", "name", "platform", "pairedAt" and "lastSeen" (dates as seconds, with fraction,
// since 1 January 2001 UTC), stored as a data value under one key. Other hosts of this program
// read the same form, so it stays as it is.
class PairedDevices {
public:
    PairedDevices(std::shared_ptr<Defaults> defaults, std::string key);

    // The stored list; empty when nothing is stored or what is stored can't be read whole (a
    // damaged list is left where it is until the next change replaces it).
    std::vector<PairedDevice> load() const;
    void save(const std::vector<PairedDevice>& devices);

    const std::string& key() const { return key_; }

    static Bytes encode(const std::vector<PairedDevice>& devices);
    // None unless every object holds the five keys with their types.
    static std::optional<std::vector<PairedDevice>> decode(ByteView data);

private:
    std::shared_ptr<Defaults> defaults_;
    std::string key_;
};

}  // namespace Pravio
