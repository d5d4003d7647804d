/*
 * Turns encoded pictures into images and caches them by id. image compares the length and hash of
 * the bytes with the stored entry and calls decode only when they differ, while sweep evicts
 * entries by their `used` flag. decode goes from cheap checks to costly ones: byte count, format,
 * stated size, and only then the pixels.
 */
#include "shared/ui/PeerImages.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <functional>
#include <string_view>

namespace Pravio {

namespace {

// The limit is the reader's process-wide setting; lower it once, never raise what someone set lower.
void lowerAllocationLimit() {
    // A static initialiser runs once, even with several callers. Zero means no limit to Qt, so it
    // is lowered too: 0 and 128 become 64, while 32 stays.
    static const bool done = [] {
        const int current = QImageReader::allocationLimit();
        if (current == 0 || current > PeerImages::allocationLimitMB) {
            QImageReader::setAllocationLimit(PeerImages::allocationLimitMB);
        }
        return true;
    }();
    (void)done;
}

}  // namespace

QImage PeerImages::decode(ByteView bytes, QSize box) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(allocationLimitMB) * 1024 * 1024) {
        return {};
    }
    lowerAllocationLimit();
    // The reader only reads; the raw view saves a copy of the bytes.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    // The buffer and the array under it refer to the caller's bytes, which must stay alive until
    // the read below is done.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return {};
    }
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    if (format != "jpeg" && format != "png") {
        return {};
    }
    const QSize stated = reader.size();
    if (!stated.isValid() || stated.isEmpty() || stated.width() > largestSide ||
        stated.height() > largestSide) {
        return {};
    }
    // Counted in doubles, as an int would overflow: 16384 × 16384 × 4 is 1 GiB and is refused,
    // while 4096 × 4096 × 4 is exactly 64 MiB and passes.
    const double fullBytes = double(stated.width()) * double(stated.height()) * 4.0;
    if (fullBytes > double(allocationLimitMB) * 1024 * 1024) {
        return {};
    }
    // A null or empty box means no scaling. A very flat picture could round to nothing: 1000 × 1
    // in a 100 × 100 box scales to 100 × 0, which is raised to 100 × 1.
    if (box.isValid() && !box.isEmpty() && (stated.width() > box.width() || stated.height() > box.height())) {
        // JPEG decodes straight to the smaller size; PNG is scaled after reading.
        reader.setScaledSize(stated.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return {};
    }
    return image;
}

QImage PeerImages::image(const std::string& id, ByteView bytes) {
    const std::size_t hash = std::hash<std::string_view>{}(asText(bytes));
    auto entry = entries_.find(id);
    if (entry != entries_.end() && entry->second.length == bytes.size() && entry->second.hash == hash) {
        entry->second.used = true;
        return entry->second.image;
    }
    ++decodes_;
    // A failed decode is stored as well, as a null image, so the same bad bytes aren't tried again
    // on each call.
    Entry fresh{bytes.size(), hash, decode(bytes, box_), true};
    if (entry == entries_.end()) {
        entry = entries_.emplace(id, std::move(fresh)).first;
    } else {
        entry->second = std::move(fresh);
    }
    return entry->second.image;
}

// The first sweep after a use only clears the flag; a second one without a request in between
// erases the entry.
void PeerImages::sweep() {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        if (!entry->second.used) {
            entry = entries_.erase(entry);
        } else {
            entry->second.used = false;
            ++entry;
        }
    }
}

}  // namespace Pravio
