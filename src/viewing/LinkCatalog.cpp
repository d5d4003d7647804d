/*
 * Turns a host's list, picture, cursor and text focus messages into the state the interface reads.
 * apply picks the handler by type: a list replaces its predecessor, then pictures whose id is gone
 * are pruned and waiting thumbnails are tried against the new ids. A picture has to get past keep,
 * which asks the budget, before it lands in its map. The maps and budget_ describe the same
 * pictures, so whatever leaves a map has to leave the budget too, under a key that writes numeric
 * ids as decimal text.
 */
#include "viewing/LinkCatalog.h"

#include <algorithm>
#include <charconv>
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

using Key = PictureBudget::Key;
using Kind = PictureBudget::Kind;

}  // namespace

// Has to name the same types as the switch in apply: one named only here would end in apply's
// default and change nothing.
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
            // A body that doesn't decode leaves the former list, its ids and its pictures as they
            // were.
            if (auto list = decodeJSON<Displays>(ByteView(body))) {
                displays_ = std::move(list->displays);
                displayIDs_.clear();
                for (const DisplayInfo& display : displays_) {
                    displayIDs_.insert(display.id);
                }
                // Both calls check against the id set, so it has to be rebuilt first. Pruning
                // before showing frees the budget of pictures whose display is gone, so they don't
                // count against the ones that waited.
                pruneThumbnails();
                showEarlyThumbnails(EarlyThumbnails::Kind::display, log);
            } else {
                undecodable(log, "displays");
            }
            return true;
        case MessageType::windows:
            if (auto list = decodeJSON<Windows>(ByteView(body))) {
                windows_ = std::move(list->windows);
                windowIDs_.clear();
                for (const WindowInfo& window : windows_) {
                    windowIDs_.insert(window.id);
                }
                pruneThumbnails();
                // Windows name applications too, so a new window list can orphan icons or make new
                // ones welcome.
                pruneIcons();
                showEarlyThumbnails(EarlyThumbnails::Kind::window, log);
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
                // The same shape sent again is no change, so nothing is announced for it.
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
    if (!(isWindow ? windowIDs_ : displayIDs_).contains(thumbnail->id)) {
        // The list that names it may still be on its way; it waits for that list.
        const auto early = isWindow ? EarlyThumbnails::Kind::window : EarlyThumbnails::Kind::display;
        // put may hand back keys that had to give way. They are only logged: waiting pictures are
        // in no map and not counted in budget_, so there is nothing else to undo.
        for (const EarlyThumbnails::Key& dropped :
             early_.put({early, thumbnail->id}, std::move(thumbnail->image))) {
            log(std::string(dropped.kind == EarlyThumbnails::Kind::window ? "window" : "display") +
                " thumbnail for unlisted id " + std::to_string(dropped.id) +
                "; too many wait for a list, dropped");
        }
        return false;
    }
    store(isWindow, thumbnail->id, std::move(thumbnail->image));
    return true;
}

// keep runs while the image still has its size, before the move. If it answers false, drop has
// already erased any older picture of this id, so a refused thumbnail leaves the id with none
// rather than with a stale one.
void LinkCatalog::store(bool isWindow, std::uint32_t id, Bytes image) {
    if (keep({isWindow ? Kind::window : Kind::display, std::to_string(id)}, image.size())) {
        (isWindow ? thumbnails_ : displayThumbnails_)[id] = std::move(image);
    }
}

// Expects the id set of this kind to be rebuilt already, since that decides between storing an
// image and letting it go.
void LinkCatalog::showEarlyThumbnails(EarlyThumbnails::Kind kind, const LogLine& log) {
    const bool isWindow = kind == EarlyThumbnails::Kind::window;
    for (auto& [id, image] : early_.take(kind)) {
        if ((isWindow ? windowIDs_ : displayIDs_).contains(id)) {
            store(isWindow, id, std::move(image));
        } else {
            log(std::string(isWindow ? "window" : "display") + " thumbnail for unlisted id " +
                std::to_string(id) + "; dropped");
        }
    }
}

bool LinkCatalog::applyIcon(const Bytes& body, const LogLine& log) {
    auto icon = parseAppIcon(body);
    if (!icon) {
        undecodable(log, "application icon");
        return false;
    }
    // Icons don't wait as thumbnails do: one that comes before the list naming its application is
    // dropped. The id is text from the host, so it is escaped for the log.
    if (!appIDs_.contains(icon->appID)) {
        log("icon for unlisted application " + escapedForLog(icon->appID) + "; dropped");
        return false;
    }
    // A refused icon still counts as a change, because keep has by then erased any older icon of
    // this application and perhaps other pictures.
    if (!keep({Kind::icon, icon->appID}, icon->image.size())) {
        return true;
    }
    icons_[icon->appID] = std::move(icon->image);
    return true;
}

// The budget answers with the keys to give up, and the new key can be among them. If it names
// window 3 and the new key, both are dropped and the result is false. Callers store the image only
// on true; otherwise a map would hold bytes the budget doesn't count.
bool LinkCatalog::keep(const Key& key, std::size_t bytes) {
    bool kept = true;
    for (const Key& dropped : budget_.add(key, bytes)) {
        if (dropped == key) {
            kept = false;
        }
        drop(dropped);
    }
    return kept;
}

void LinkCatalog::drop(const Key& key) {
    budget_.remove(key);
    if (key.kind == Kind::icon) {
        icons_.erase(key.id);
        return;
    }
    // Reverses the std::to_string of store: "42" parses to 42 with nothing left over. Text with a
    // remainder, or a number beyond 32 bits, erases nothing.
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(key.id.data(), key.id.data() + key.id.size(), id);
    if (error == std::errc() && end == key.id.data() + key.id.size()) {
        (key.kind == Kind::window ? thumbnails_ : displayThumbnails_).erase(id);
    }
}

bool LinkCatalog::inputAllowed(const Source& source) const {
    if (source.kind != "display") {
        return true;
    }
    // The first display that matches decides. A source with no display, or with display 0, matches
    // id 0 or the primary one: with displays 3 and 5, where 5 is primary, it is judged by the flag
    // of 5. A source naming 3 is judged by 3 alone.
    const auto match = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayInfo& display) {
        if (!source.display) {
            return display.id == 0 || display.primary;
        }
        return display.id == *source.display || (*source.display == 0 && display.primary);
    });
    // Only an explicit false forbids input. An unknown display, a display without the flag, or an
    // empty list allows it.
    return match == displays_.end() || match->input.value_or(true);
}

void LinkCatalog::pruneThumbnails() {
    for (auto* pictures : {&thumbnails_, &displayThumbnails_}) {
        const bool windows = pictures == &thumbnails_;
        const auto& listed = windows ? windowIDs_ : displayIDs_;
        for (auto entry = pictures->begin(); entry != pictures->end();) {
            if (listed.contains(entry->first)) {
                ++entry;
                continue;
            }
            // The budget key is built from the entry, so this has to come before the erase that
            // ends it.
            budget_.remove({windows ? Kind::window : Kind::display, std::to_string(entry->first)});
            entry = pictures->erase(entry);
        }
    }
}

// An application counts as listed when either list names it, so an icon outlives its entry in
// apps_ while a window still carries the id. Has to run after a change of either list, as
// applyIcon relies on appIDs_.
void LinkCatalog::pruneIcons() {
    appIDs_.clear();
    for (const auto& app : apps_) {
        appIDs_.insert(app.id);
    }
    for (const auto& window : windows_) {
        appIDs_.insert(window.appID);
    }
    for (auto entry = icons_.begin(); entry != icons_.end();) {
        if (appIDs_.contains(entry->first)) {
            ++entry;
            continue;
        }
        budget_.remove({Kind::icon, entry->first});
        entry = icons_.erase(entry);
    }
}

}  // namespace Pravio
