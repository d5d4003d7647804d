#include "viewing/LinkCatalog.h"

#include <algorithm>
#include <set>

#include "shared/base/Log.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/Windows.h"
#include "shared/wire/BinaryBodies.h"
#include "shared/wire/JSONCoding.h"

namespace Pravio {
namespace {

void undecodable(const LinkCatalog::LogLine& log, const char* what) {
    log(std::string(what) + " body does not decode; dropped");
}

}  // namespace

bool LinkCatalog::takes(MessageType type) {
    switch (type) {
        case MessageType::displays:
        case MessageType::windows:
        case MessageType::apps:
        case MessageType::thumbnail:
        case MessageType::displayThumbnail:
        case MessageType::appIcon:
        case MessageType::cursorShape:
        case MessageType::textFocus:
            return true;
        default:
            return false;
    }
}

bool LinkCatalog::apply(MessageType type, const Bytes& body, const LogLine& log) {
    switch (type) {
        case MessageType::displays:
            if (auto list = decodeJSON<Displays>(ByteView(body))) {
                displays_ = std::move(list->displays);
                pruneThumbnails();
            } else {
                undecodable(log, "displays");
            }
            return true;
        case MessageType::windows:
            if (auto list = decodeJSON<Windows>(ByteView(body))) {
                windows_ = std::move(list->windows);
                pruneThumbnails();
                pruneIcons();
                return true;
            }
            undecodable(log, "windows");
            return false;
        case MessageType::apps:
            if (auto list = decodeJSON<Apps>(ByteView(body))) {
                apps_ = std::move(list->apps);
                pruneIcons();
                return true;
            }
            undecodable(log, "apps");
            return false;
        case MessageType::thumbnail:
        case MessageType::displayThumbnail:
            return applyThumbnail(type, body, log);
        case MessageType::appIcon:
            return applyIcon(body, log);
        case MessageType::cursorShape:
            if (auto shape = decodeJSON<CursorShape>(ByteView(body))) {
                if (cursorShape_ != shape) {
                    cursorShape_ = std::move(shape);
                    return true;
                }
            } else {
                undecodable(log, "cursor shape");
            }
            return false;
        case MessageType::textFocus:
            if (auto focus = decodeJSON<TextFocus>(ByteView(body))) {
                log(focus->editing ? "text focus in editable text" : "text focus not in text");
                if (focus->editing != textEditing_) {
                    textEditing_ = focus->editing;
                    return true;
                }
            } else {
                undecodable(log, "text focus");
            }
            return false;
        default:
            return false;
    }
}

bool LinkCatalog::applyThumbnail(MessageType type, const Bytes& body, const LogLine& log) {
    auto thumbnail = parseThumbnail(body);
    if (!thumbnail) {
        undecodable(log, "thumbnail");
        return false;
    }
    const bool isWindow = type == MessageType::thumbnail;
    const bool listed = isWindow ? std::any_of(windows_.begin(), windows_.end(),
                                               [&](const WindowInfo& w) { return w.id == thumbnail->id; })
                                 : std::any_of(displays_.begin(), displays_.end(),
                                               [&](const DisplayInfo& d) { return d.id == thumbnail->id; });
    if (!listed) {
        log(std::string(isWindow ? "window" : "display") + " thumbnail for unlisted id " +
            std::to_string(thumbnail->id) + "; dropped");
        return false;
    }
    (isWindow ? thumbnails_ : displayThumbnails_)[thumbnail->id] = std::move(thumbnail->image);
    return true;
}

bool LinkCatalog::applyIcon(const Bytes& body, const LogLine& log) {
    auto icon = parseAppIcon(body);
    if (!icon) {
        undecodable(log, "application icon");
        return false;
    }
    const bool listed =
        std::any_of(apps_.begin(), apps_.end(), [&](const AppInfo& a) { return a.id == icon->appID; }) ||
        std::any_of(windows_.begin(), windows_.end(),
                    [&](const WindowInfo& w) { return w.appID == icon->appID; });
    if (!listed) {
        log("icon for unlisted application " + escapedForLog(icon->appID) + "; dropped");
        return false;
    }
    icons_[icon->appID] = std::move(icon->image);
    return true;
}

bool LinkCatalog::inputAllowed(const Source& source) const {
    if (source.kind != "display") {
        return true;
    }
    const auto match = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayInfo& display) {
        if (!source.display) {
            return display.id == 0 || display.primary;
        }
        return display.id == *source.display || (*source.display == 0 && display.primary);
    });
    return match == displays_.end() || match->input.value_or(true);
}

void LinkCatalog::pruneThumbnails() {
    std::erase_if(thumbnails_, [&](const auto& entry) {
        return std::none_of(windows_.begin(), windows_.end(),
                            [&](const WindowInfo& w) { return w.id == entry.first; });
    });
    std::erase_if(displayThumbnails_, [&](const auto& entry) {
        return std::none_of(displays_.begin(), displays_.end(),
                            [&](const DisplayInfo& d) { return d.id == entry.first; });
    });
}

void LinkCatalog::pruneIcons() {
    std::set<std::string> listed;
    for (const auto& app : apps_) {
        listed.insert(app.id);
    }
    for (const auto& window : windows_) {
        listed.insert(window.appID);
    }
    std::erase_if(icons_, [&](const auto& entry) { return !listed.contains(entry.first); });
}

}  // namespace Pravio
