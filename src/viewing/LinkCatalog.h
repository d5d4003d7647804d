#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/base/Bytes.h"
#include "shared/messages/AppInfo.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Source.h"
#include "shared/messages/WindowInfo.h"
#include "shared/wire/MessageType.h"
#include "viewing/EarlyThumbnails.h"
#include "viewing/PictureBudget.h"

namespace Pravio {

// What a host shows of itself to one link: its displays, windows and applications with their
// thumbnails and icons, its cursor and whether it edits text. Each message replaces what it
// carries; the state survives a redial until the host sends again. Pictures are kept only for ids
// of the host's latest lists, and all of them within one byte budget (the oldest the interface
// doesn't show go first), so a host can't fill memory with ids or with large pictures. A thumbnail
// that comes before the list naming its id waits, bounded, for the next list of its kind.
//
// Main thread only.
class LinkCatalog {
public:
    using LogLine = std::function<void(const std::string& text)>;

    // Bytes of thumbnails and icons together: room for over a thousand ordinary thumbnails, and a
    // dozen of the largest a message can carry.
    static constexpr std::size_t pictureBudget = 48 * 1024 * 1024;

    // Whether the message is one of the catalog's.
    static bool takes(MessageType type);

    // Applies one of the catalog's messages; whether the link should announce a change. `log` is
    // told what was dropped and why.
    bool apply(MessageType type, const Bytes& body, const LogLine& log);

    // Whether a stream of the source may take input: a display the host marks as taking none
    // doesn't; every other source does.
    bool inputAllowed(const Source& source) const;

    const std::vector<DisplayInfo>& displays() const { return displays_; }
    const std::vector<WindowInfo>& windows() const { return windows_; }
    const std::vector<AppInfo>& apps() const { return apps_; }
    const std::map<std::uint32_t, Bytes>& thumbnails() const { return thumbnails_; }
    const std::map<std::uint32_t, Bytes>& displayThumbnails() const { return displayThumbnails_; }
    const std::map<std::string, Bytes>& icons() const { return icons_; }
    const std::optional<CursorShape>& cursorShape() const { return cursorShape_; }
    bool textEditing() const { return textEditing_; }

    // The pictures the interface shows now: kept before the others while over the budget.
    void setShownPictures(std::set<PictureBudget::Key> shown) { budget_.setShown(std::move(shown)); }
    std::size_t pictureBytes() const { return budget_.bytes(); }
    // The thumbnails waiting for a list that names their ids.
    const EarlyThumbnails& earlyThumbnails() const { return early_; }

private:
    bool applyThumbnail(MessageType type, const Bytes& body, const LogLine& log);
    bool applyIcon(const Bytes& body, const LogLine& log);
    // Keeps a picture within the budget, dropping others as the budget says; false when the
    // picture itself is not kept.
    bool keep(const PictureBudget::Key& key, std::size_t bytes);
    void store(bool isWindow, std::uint32_t id, Bytes image);
    // A new list of the kind came: what waited for it is shown or dropped.
    void showEarlyThumbnails(EarlyThumbnails::Kind kind, const LogLine& log);
    void drop(const PictureBudget::Key& key);
    void pruneThumbnails();
    void pruneIcons();

    std::vector<DisplayInfo> displays_;
    std::vector<WindowInfo> windows_;
    std::vector<AppInfo> apps_;
    std::map<std::uint32_t, Bytes> thumbnails_;
    std::map<std::uint32_t, Bytes> displayThumbnails_;
    std::map<std::string, Bytes> icons_;
    // The ids of the latest lists, for the pictures' checks: a host may list thousands.
    std::set<std::uint32_t> windowIDs_;
    std::set<std::uint32_t> displayIDs_;
    std::set<std::string> appIDs_;  // of applications and of windows' applications
    PictureBudget budget_{pictureBudget};
    EarlyThumbnails early_;
    std::optional<CursorShape> cursorShape_;
    bool textEditing_ = false;
};

}  // namespace Pravio
