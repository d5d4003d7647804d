#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "viewing/SavedHost.h"

namespace Pravio {

class Defaults;

// The hosts this device paired with (oldest first) and the host IDs the user forgot, as the viewer
// keeps them in the user's defaults. Main thread only.
class SavedHosts {
public:
    static constexpr const char* savedKey = "viewer.savedHosts";
    static constexpr const char* forgottenKey = "viewer.forgottenHosts";

    // Reads both lists; unreadable stored data gives an empty list and stays until the next save.
    explicit SavedHosts(Defaults& defaults);

    const std::vector<SavedHost>& saved() const { return saved_; }
    const std::set<std::string>& forgotten() const { return forgotten_; }
    bool isForgotten(std::string_view hostID) const { return forgotten_.contains(std::string(hostID)); }

    // Replaces a record with the same host ID and moves it to the end; clears its forgotten mark.
    void save(const SavedHost& host);
    // Drops every record with the host ID and stores the list.
    void remove(std::string_view hostID);
    // Writes only when the mark changes.
    void markForgotten(std::string_view hostID, bool forgotten);

private:
    void storeSaved();

    Defaults& defaults_;
    std::vector<SavedHost> saved_;
    std::set<std::string> forgotten_;
};

}  // namespace Pravio
