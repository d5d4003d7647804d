#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "shared/messages/AppInfo.h"
#include "shared/messages/WindowInfo.h"

namespace Pravio {

// Names and titles the catalog lists come from other programs (desktop entries, window titles)
// and are sent to every paired client, so each is kept to a length a list can show.
inline constexpr std::size_t maxCatalogTextLength = 256;  // code points

// `text` as valid UTF-8 of at most `maxCatalogTextLength` code points, cut at a code point.
std::string cappedCatalogText(std::string_view text);

// Drops entries from the end until the list's message body fits the wire's message limit, so a
// client never loses the whole list to one message it must refuse. Returns how many it dropped.
std::size_t fitAppsMessage(std::vector<AppInfo>& apps);
std::size_t fitWindowsMessage(std::vector<WindowInfo>& windows);

}  // namespace Pravio
