#include "host/catalog/Applications.h"

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include "host/base/GLibHandles.h"
#include "host/base/PNG.h"
#include "host/catalog/CatalogLimits.h"
#include "host/catalog/IconRenderer.h"
#include "host/catalog/IconTheme.h"
#include "host/catalog/RunningPrograms.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

// What a file manager shows for a program without an icon of its own.
constexpr const char* genericIcon = "application-x-executable";

// Ids come from peers on their way to icon requests: only a plain desktop-file name may reach the
// file system.
bool isDesktopFileId(std::string_view id) {
    return id.size() > 8 && id.ends_with(".desktop") && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos && id.front() != '.';
}

std::string iconKey(const fs::path& desktopFile) {
    std::error_code error;
    const auto size = fs::file_size(desktopFile, error);
    if (error || size > maxDesktopEntrySize) {
        return {};
    }
    GKeyFileHandle keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), desktopFile.c_str(), G_KEY_FILE_NONE, nullptr)) {
        return {};
    }
    GText icon(g_key_file_get_locale_string(keys.get(), G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON,
                                            nullptr, nullptr));
    return icon ? std::string(icon.get()) : std::string();
}

// The later folder wins, as the scan's precedence has it.
std::optional<fs::path> desktopFileIn(const std::vector<fs::path>& folders, std::string_view id) {
    if (!isDesktopFileId(id)) {
        return std::nullopt;
    }
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const auto file = *folder / id;
        std::error_code error;
        if (fs::is_regular_file(file, error)) {
            return file;
        }
    }
    return std::nullopt;
}

IconTheme themeFor(const Applications::Options& options) {
    auto folders = IconTheme::standardFolders();
    if (options.iconBases) {
        folders.bases = *options.iconBases;
    }
    if (options.pixmapFolders) {
        folders.pixmaps = *options.pixmapFolders;
    }
    return IconTheme(options.iconTheme.empty() ? IconTheme::userThemeName() : options.iconTheme,
                     std::move(folders));
}

// The application's own icon, without the generic fallback.
std::optional<PixelBuffer> ownIcon(const IconTheme& theme, const fs::path& desktopFile, int size) {
    if (const auto file = theme.find(iconKey(desktopFile), size)) {
        return renderIcon(*file, size);
    }
    return std::nullopt;
}

void fitApps(std::vector<AppInfo>& apps) {
    if (const std::size_t dropped = fitAppsMessage(apps)) {
        log("Catalog: " + std::to_string(dropped) + " applications left out of a list too long to send");
    }
}

}  // namespace

std::vector<AppInfo> markRunning(const AppScan& scan, const std::set<fs::path>& running) {
    std::vector<AppInfo> apps;
    apps.reserve(scan.size());
    for (const auto& [id, app] : scan) {
        const bool isRunning = !app.executable.empty() && running.contains(app.executable);
        apps.push_back(AppInfo{.id = id, .name = cappedCatalogText(app.name), .running = isRunning});
    }
    return apps;
}

void sortByName(std::vector<AppInfo>& apps) {
    struct Keyed {
        std::string key;
        AppInfo app;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(apps.size());
    for (auto& app : apps) {
        // Names are checked UTF-8 when the list goes out; here an invalid one just sorts as bytes.
        std::string key = app.name;
        if (g_utf8_validate(app.name.data(), static_cast<gssize>(app.name.size()), nullptr)) {
            GText folded(g_utf8_casefold(app.name.data(), static_cast<gssize>(app.name.size())));
            GText collation(g_utf8_collate_key(folded.get(), -1));
            key = collation.get();
        }
        keyed.push_back({std::move(key), std::move(app)});
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    for (std::size_t i = 0; i < apps.size(); ++i) {
        apps[i] = std::move(keyed[i].app);
    }
}

std::shared_ptr<Applications> Applications::make(Executor& main, Executor& global, Options options) {
    return std::make_shared<Applications>(main, &global, std::move(options), std::nullopt);
}

std::shared_ptr<Applications> Applications::makeGiven(Executor& main, Given given) {
    return std::make_shared<Applications>(main, nullptr, Options{}, std::move(given));
}

// Work on the global queue (a scan, a drawing) may outlive the applications, and their main queue
// may end with them (a host that stops mid-scan): it posts back only through this, which the
// applications close as they end, on the main queue. It never holds the applications themselves.
struct Applications::WayBack {
    explicit WayBack(Executor& queue) : main(&queue) {}

    std::mutex lock;
    Executor* main;  // none once the applications have ended

    void post(Executor::Task task) {
        const std::lock_guard guard(lock);
        if (main) {
            main->post(std::move(task));
        }
    }
    void close() {
        const std::lock_guard guard(lock);
        main = nullptr;
    }
};

Applications::Applications(Executor& main, Executor* global, Options options, std::optional<Given> given)
    : main_(main),
      global_(global),
      wayBack_(std::make_shared<WayBack>(main)),
      options_(std::move(options)),
      given_(std::move(given)) {}

Applications::~Applications() {
    wayBack_->close();
}

void Applications::loadApps() {
    PRAVIO_DCHECK_ON(main_);
    if (given_) {
        apps_ = given_->apps ? given_->apps() : std::vector<AppInfo>();
        fitApps(apps_);
        if (onAppsChanged) {
            onAppsChanged();
        }
        return;
    }
    // The scan works from copies and holds us only weakly, as the drawing of icons does.
    global_->post([weak = weak_from_this(), wayBack = wayBack_, folders = options_.folders,
                   listRunning = options_.runningPrograms] {
        if (weak.expired()) {
            return;
        }
        auto scan = scanApplications(folders);
        // Taken with the scan rather than on the main queue: reading /proc is file-system work.
        auto running = listRunning ? listRunning() : runningPrograms();
        wayBack->post([weak, scan = std::move(scan), running = std::move(running)] {
            if (const auto self = weak.lock()) {
                self->publishApps(scan, running);
            }
        });
    });
}

void Applications::publishApps(const AppScan& scan, const std::set<fs::path>& running) {
    PRAVIO_DCHECK_ON(main_);
    auto apps = markRunning(scan, running);
    sortByName(apps);
    fitApps(apps);
    apps_ = std::move(apps);
    if (onAppsChanged) {
        onAppsChanged();
    }
}

std::optional<Bytes> Applications::appIcon(std::string_view id) {
    PRAVIO_DCHECK_ON(main_);
    if (auto cached = iconCache_.find(id); cached != iconCache_.end()) {
        return cached->second;
    }
    if (given_) {
        auto png = given_->appIcon ? given_->appIcon(id) : std::nullopt;
        if (png && !png->empty()) {
            iconCache_.emplace(std::string(id), *png);
            return png;
        }
        return std::nullopt;
    }
    if (!isDesktopFileId(id) || drawing_.contains(id)) {
        return std::nullopt;
    }
    drawing_.emplace(id);
    asked_.emplace_back(id);
    ++iconsDrawn_;
    if (asked_.size() == 1) {
        // After this turn, with whatever else it asks for.
        main_.post(weakly(shared_from_this(), [](Applications& apps) { apps.drawAsked(); }));
    }
    return std::nullopt;
}

void Applications::drawAsked() {
    // The drawing works from copies and holds us only weakly, so a host that ends meanwhile goes
    // with its main queue, which nothing then posts to.
    global_->post(
        [weak = weak_from_this(), wayBack = wayBack_, options = options_, ids = std::exchange(asked_, {})] {
            const IconTheme theme = themeFor(options);
            std::vector<std::pair<std::string, std::optional<Bytes>>> drawn;
            for (const auto& id : ids) {
                std::optional<Bytes> png;
                if (const auto desktopFile = desktopFileIn(options.folders, id)) {
                    std::optional<PixelBuffer> picture = ownIcon(theme, *desktopFile, iconSize);
                    if (!picture) {
                        if (const auto file = theme.find(genericIcon, iconSize)) {
                            picture = renderIcon(*file, iconSize);
                        }
                    }
                    png = picture ? pngData(*picture) : std::nullopt;
                }
                drawn.emplace_back(id, std::move(png));
            }
            wayBack->post([weak, drawn = std::move(drawn)]() mutable {
                if (const auto self = weak.lock()) {
                    self->iconsCame(std::move(drawn));
                }
            });
        });
}

void Applications::iconsCame(std::vector<std::pair<std::string, std::optional<Bytes>>> drawn) {
    PRAVIO_DCHECK_ON(main_);
    bool any = false;
    for (auto& [id, png] : drawn) {
        drawing_.erase(id);
        if (png && !png->empty()) {
            iconCache_.insert_or_assign(id, std::move(*png));
            any = true;
        }
    }
    // Only new icons call back: what couldn't be drawn is asked again on a later occasion, not at once.
    if (any && onIconsDrawn) {
        onIconsDrawn();
    }
}

std::optional<fs::path> Applications::desktopFileFor(std::string_view id) const {
    return desktopFileIn(options_.folders, id);
}

std::optional<PixelBuffer> installedAppPicture(std::string_view id, int size) {
    const Applications::Options options;
    const auto desktopFile = desktopFileIn(options.folders, id);
    if (!desktopFile) {
        return std::nullopt;
    }
    return ownIcon(themeFor(options), *desktopFile, size);
}

}  // namespace Pravio
