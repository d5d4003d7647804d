#include "viewing/StreamPrefs.h"

#include "shared/base/Defaults.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

StreamPrefs StreamPrefs::load(const Defaults& defaults) {
    if (const auto data = defaults.data(defaultsKey)) {
        if (auto stored = decodeJSON<StreamPrefs>(ByteView(*data))) {
            return *stored;
        }
    }
    return {};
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
