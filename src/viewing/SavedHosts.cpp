/*
 * Loads two lists from the defaults at construction and afterwards answers from memory, rewriting
 * a whole list in the defaults on a change. The paired hosts are stored as JSON text in a data
 * value, the forgotten IDs as an array value.
 */
#include "viewing/SavedHosts.h"

#include <algorithm>

#include "shared/base/Defaults.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

SavedHosts::SavedHosts(Defaults& defaults) : defaults_(defaults) {
    if (const auto data = defaults.data(savedKey)) {
        // With exceptions turned off, broken JSON gives a discarded value, which is not an array
        // and so fails the check below.
        const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
        std::vector<SavedHost> stored;
        // One bad record makes the whole list unreadable.
        const bool readable =
            json.is_array() && std::all_of(json.begin(), json.end(), [&](const nlohmann::json& item) {
                // The dumped text lives only for this statement, which is enough because SavedHost
                // owns its strings.
                auto host = decodeJSON<SavedHost>(std::string_view(item.dump()));
                if (host) {
                    stored.push_back(std::move(*host));
                }
                return host.has_value();
            });
        if (readable) {
            saved_ = std::move(stored);
        }
    }
    if (const auto array = defaults.array(forgottenKey)) {
        std::set<std::string> ids;
        const bool allText = std::all_of(array->begin(), array->end(), [&](const nlohmann::json& id) {
            if (!id.is_string()) {
                return false;
            }
            ids.insert(id.get<std::string>());
            return true;
        });
        // One entry that isn't text leaves the set empty, even if IDs before it were already
        // collected in the local copy.
        if (allText) {
            forgotten_ = std::move(ids);
        }
    }
}

void SavedHosts::save(const SavedHost& host) {
    std::erase_if(saved_, [&](const SavedHost& old) { return old.hostID == host.hostID; });
    saved_.push_back(host);
    storeSaved();
    markForgotten(host.hostID, false);
}

void SavedHosts::remove(std::string_view hostID) {
    std::erase_if(saved_, [&](const SavedHost& old) { return old.hostID == hostID; });
    storeSaved();
}

void SavedHosts::markForgotten(std::string_view hostID, bool forgotten) {
    if (isForgotten(hostID) == forgotten) {
        return;
    }
    if (forgotten) {
        forgotten_.insert(std::string(hostID));
    } else {
        forgotten_.erase(std::string(hostID));
    }
    defaults_.setValue(forgottenKey,
                       nlohmann::json(std::vector<std::string>(forgotten_.begin(), forgotten_.end())));
}

void SavedHosts::storeSaved() {
    JSONWriter writer;
    JSONRecordCoder::write(writer, saved_);
    // The list in memory stays as it is, but with the key removed the next start finds no paired
    // hosts.
    if (writer.failed()) {
        defaults_.remove(savedKey);
        return;
    }
    const std::string text = std::move(writer).finish();
    defaults_.setData(savedKey, asBytes(text));
}

}  // namespace Pravio
