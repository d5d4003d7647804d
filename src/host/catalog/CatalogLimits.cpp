#include "host/catalog/CatalogLimits.h"

#include "shared/base/UTF8.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Windows.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Protocol.h"

namespace Pravio {
namespace {

// Binary search for the longest prefix whose body fits: one encoding per step, and none at all
// for the usual list that fits whole.
template <class Message, class Item>
std::size_t fitMessage(std::vector<Item>& items, std::vector<Item> Message::*field) {
    auto fits = [&](std::size_t count) {
        Message message;
        message.*field = std::vector<Item>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
        return encodeJSON(message).size() <= static_cast<std::size_t>(maxMessageBody);
    };
    if (fits(items.size())) {
        return 0;
    }
    std::size_t low = 0;              // fits
    std::size_t high = items.size();  // does not fit
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        (fits(middle) ? low : high) = middle;
    }
    const std::size_t dropped = items.size() - low;
    items.resize(low);
    return dropped;
}

}  // namespace

std::string cappedCatalogText(std::string_view text) {
    std::string valid = isValidUTF8(text) ? std::string(text) : replacingInvalidUTF8(text);
    std::size_t points = 0;
    for (std::size_t at = 0; at < valid.size(); ++at) {
        // Each byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(valid[at]) & 0xC0) != 0x80 && ++points > maxCatalogTextLength) {
            valid.resize(at);
            break;
        }
    }
    return valid;
}

std::size_t fitAppsMessage(std::vector<AppInfo>& apps) {
    return fitMessage(apps, &Apps::apps);
}

std::size_t fitWindowsMessage(std::vector<WindowInfo>& windows) {
    return fitMessage(windows, &Windows::windows);
}

}  // namespace Pravio
