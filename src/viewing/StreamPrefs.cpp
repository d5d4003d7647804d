/*
 * Loads and stores the viewer's stream settings as one JSON record under a single defaults key.
 * Loading decodes the record, then looks at the raw JSON again to tell an optional field that was
 * stored from one that merely kept its default.
 */
#include "viewing/StreamPrefs.h"

#include <nlohmann/json.hpp>

#include "shared/base/Defaults.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

StreamPrefs StreamPrefs::load(const Defaults& defaults) {
    const auto data = defaults.data(defaultsKey);
    if (!data) {
        return {};
    }
    auto stored = decodeJSON<StreamPrefs>(ByteView(*data));
    if (!stored) {
        return {};
    }
    // The record starts from the defaults; an optional key that is not stored reads as none, not
    // as its default.
    const auto json = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    // A stored null counts as not stored.
    const auto absent = [&](const char* key) {
        const auto found = json.find(key);
        return found == json.end() || found->is_null();
    };
    const auto clear = [&](const char* key, auto& field) {
        if (absent(key)) {
            field.reset();
        }
    };
    // A record without "picture" loads as none here, not 0. Each optional field needs its own
    // line, or a missing key would load as the field's default.
    clear("picture", stored->picture);
    clear("loupe", stored->loupe);
    clear("loupeSize", stored->loupeSize);
    clear("loupeZoom", stored->loupeZoom);
    clear("loupeOnPointer", stored->loupeOnPointer);
    clear("autoKeyboard", stored->autoKeyboard);
    clear("trackpadSpeed", stored->trackpadSpeed);
    return *stored;
}

void StreamPrefs::save(Defaults& defaults) const {
    JSONWriter writer;
    JSONRecordCoder::writeRecord(writer, *this);
    if (writer.failed()) {
        defaults.remove(defaultsKey);
        return;
    }
    const std::string text = std::move(writer).finish();
    defaults.setData(defaultsKey, asBytes(text));
}

}  // namespace Pravio
