#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/PixelBuffer.h"
#include "host/catalog/AppScan.h"
#include "shared/base/Bytes.h"
#include "shared/base/Executor.h"
#include "shared/messages/AppInfo.h"

namespace Pravio {

// The applications a client may launch on this host and their icons. The catalog owns one,
// calls loadApps each time it starts polling and appIcon when icons are sent. Everything but the
// folder scan and the drawing of icons runs on the main queue; apps, the icons and the callbacks
// are touched only there.
class Applications : public std::enable_shared_from_this<Applications> {
public:
    struct Options {
        // Lowest precedence first; applicationFolders() in the program, fixtures in tests.
        std::vector<std::filesystem::path> folders = applicationFolders();
        // Icon theme name; IconTheme::userThemeName() when empty.
        std::string iconTheme{};
        // Where icon themes and pixmaps live; IconTheme::standardFolders() when absent.
        std::optional<std::vector<std::filesystem::path>> iconBases{};
        std::optional<std::vector<std::filesystem::path>> pixmapFolders{};
        // What is running; runningPrograms() when unset. Called on a global queue.
        std::function<std::set<std::filesystem::path>()> runningPrograms{};
    };

    // A desktop's own list and icons, used in place of the file system.
    struct Given {
        std::function<std::vector<AppInfo>()> apps{};
        std::function<std::optional<Bytes>(std::string_view id)> appIcon{};
    };

    // `global` runs the folder scans; they need no order among themselves.
    static std::shared_ptr<Applications> make(Executor& main, Executor& global, Options options);
    static std::shared_ptr<Applications> makeGiven(Executor& main, Given given);

    // Main queue. Given: publishes at once, inside the call. Otherwise scans on a global
    // queue and publishes later on the main queue. The scan holds this object only weakly: once it
    // is gone, the scan posts nothing, so a host may end (and its main queue with it) mid-scan.
    void loadApps();

    // Main queue. The icon as a 128 × 128 PNG once it has been drawn, and then kept. Until then
    // nothing: the icons asked for in one turn are drawn together on a global queue (finding them
    // reads folders, drawing them is seconds of work for a long list), and onIconsDrawn follows
    // once some came. Nothing, and nothing kept, for an id that isn't installed or can't be drawn,
    // so a later call tries again. A given desktop's icons come at once.
    std::optional<Bytes> appIcon(std::string_view id);

    // The list of the last load, sorted by name; empty until then.
    const std::vector<AppInfo>& apps() const { return apps_; }

    // Main queue, after every load, whether or not the list changed.
    std::function<void()> onAppsChanged;
    // Main queue, when icons asked for have come: asking again gives them.
    std::function<void()> onIconsDrawn;

    // For tests: how many icons were set to be drawn (not taken from the cache), and how many of
    // them are still on their way.
    int iconsDrawn() const { return iconsDrawn_; }
    std::size_t iconsPending() const { return drawing_.size(); }

    static constexpr int iconSize = 128;

    Applications(Executor& main, Executor* global, Options options, std::optional<Given> given);
    ~Applications();
    Applications(const Applications&) = delete;
    Applications& operator=(const Applications&) = delete;

private:
    struct WayBack;

    void publishApps(const AppScan& scan, const std::set<std::filesystem::path>& running);
    std::optional<std::filesystem::path> desktopFileFor(std::string_view id) const;
    void drawAsked();
    void iconsCame(std::vector<std::pair<std::string, std::optional<Bytes>>> drawn);

    Executor& main_;
    Executor* global_;  // none for a given list, which scans nothing
    // The global queue's way to the main queue, closed when this object ends.
    std::shared_ptr<WayBack> wayBack_;
    Options options_;
    std::optional<Given> given_;
    std::vector<AppInfo> apps_;
    std::map<std::string, Bytes, std::less<>> iconCache_;
    std::set<std::string, std::less<>> drawing_;  // asked for and not yet come
    std::vector<std::string> asked_;              // to be drawn in the next batch
    int iconsDrawn_ = 0;
};

// An installed application's own icon drawn at `size`, found as the catalog finds it; nothing
// when `id` names no installed desktop file or its icon can't be found or drawn.
std::optional<PixelBuffer> installedAppPicture(std::string_view id, int size);

// One AppInfo per scanned entry, running when its program is among `running`.
std::vector<AppInfo> markRunning(const AppScan& scan, const std::set<std::filesystem::path>& running);

// Stable sort by name, compared case-insensitively in the user's locale.
void sortByName(std::vector<AppInfo>& apps);

}  // namespace Pravio
