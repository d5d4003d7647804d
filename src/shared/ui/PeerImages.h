#pragma once

#include <QImage>
#include <QSize>
#include <cstddef>
#include <map>
#include <string>

#include "shared/base/Bytes.h"

namespace Pravio {

// Pictures a host sent (display and window thumbnails, application icons), decoded once for each id
// and its bytes. The bytes are a peer's: only JPEG and PNG are read, the size the header states is
// checked before anything is decoded, the reader works under a small allocation limit and decodes
// straight to the size the interface shows, so a hostile header can't make us allocate much.
//
// Main thread only. Entries not asked for since the last sweep are dropped by it.
class PeerImages {
public:
    // Larger pictures are scaled down to fit `box`; smaller ones are kept as they are.
    explicit PeerImages(QSize box) : box_(box) {}

    // The picture of `bytes`, cached under `id`; null when the bytes make no image we accept.
    QImage image(const std::string& id, ByteView bytes);
    // Drops what was not asked for since the previous sweep.
    void sweep();

    std::size_t size() const { return entries_.size(); }
    // How many times bytes were handed to the decoder, for tests of the cache.
    int decodes() const { return decodes_; }

    // The decoder behind the cache: none (a null image) for anything but a JPEG or PNG whose stated
    // size is within 16384 on each side and within the allocation limit.
    static QImage decode(ByteView bytes, QSize box);

    // Megabytes a picture may take at its full size (a 4K screen in 32-bit colour fits).
    static constexpr int allocationLimitMB = 64;
    static constexpr int largestSide = 16384;

private:
    struct Entry {
        std::size_t length = 0;
        std::size_t hash = 0;
        QImage image;
        bool used = true;
    };

    QSize box_;
    std::map<std::string, Entry> entries_;
    int decodes_ = 0;
};

}  // namespace Pravio
