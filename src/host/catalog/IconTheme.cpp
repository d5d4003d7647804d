/*
 * Resolves an icon name to a file on disk in two stages. The constructor reads the index.theme
 * files once and settles the search order in chain_; after that, find only walks this list and
 * tests which files exist, so later edits to an index go unnoticed while newly added icon files
 * are found. Within a theme the folder nearest in size wins, but an earlier theme beats a later
 * one even when its size fits worse. The two static methods supply the usual arguments for the
 * constructor.
 */
#include "host/catalog/IconTheme.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <system_error>

#include "host/base/GLibHandles.h"
#include "shared/base/XDGDirectories.h"

namespace Pravio {
namespace {

namespace fs = std::filesystem;

constexpr const char* extensions[] = {".png", ".svg"};
constexpr std::size_t maxThemes = 32;  // inheritance chains are short; this bounds a cycle

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A missing group or key gives an empty list. Empty items are skipped, so a stray comma adds no
// nameless theme or folder.
std::vector<std::string> listOf(GKeyFile* keys, const char* group, const char* key) {
    std::vector<std::string> out;
    GTextList values(g_key_file_get_string_list(keys, group, key, nullptr, nullptr));
    if (values) {
        for (char** v = values.get(); *v; ++v) {
            if (**v) {
                out.emplace_back(*v);
            }
        }
    }
    return out;
}

// GLib returns 0 on failure, which could also be a real value, so the error decides. A missing key
// and a malformed number both give `fallback`.
int integer(GKeyFile* keys, const char* group, const char* key, int fallback) {
    GError* error = nullptr;
    const int value = g_key_file_get_integer(keys, group, key, &error);
    if (error) {
        g_error_free(error);
        return fallback;
    }
    return value;
}

// Theme and folder names come from files anyone may write; keep them to one path component.
bool isPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos;
}

// Folder names may have several parts, such as "48x48/apps", but ".." is refused anywhere, even in
// "a/../b", which would end up inside again.
bool isRelativeInside(std::string_view path) {
    if (path.empty() || path.front() == '/') {
        return false;
    }
    for (const auto& part : fs::path(path)) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

}  // namespace

// The order of the bases is their priority: a theme's index in the home folder hides one of the
// same name in the system folders. A home or data folder that can't be determined is left out.
IconTheme::Folders IconTheme::standardFolders() {
    Folders folders;
    if (const auto home = XDGDirectories::home()) {
        folders.bases.push_back(*home / ".icons");
    }
    if (const auto data = XDGDirectories::dataHome()) {
        folders.bases.push_back(*data / "icons");
    }
    for (const auto& dir : XDGDirectories::dataDirs()) {
        folders.bases.push_back(dir / "icons");
        folders.pixmaps.push_back(dir / "pixmaps");
    }
    return folders;
}

std::string IconTheme::userThemeName() {
    const auto config = XDGDirectories::configHome();
    GKeyFileHandle keys(g_key_file_new());
    const auto file = config ? *config / "gtk-3.0/settings.ini" : fs::path();
    // A missing file, a missing key or an unusable name falls through to the next source.
    if (config && g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        GText name(g_key_file_get_string(keys.get(), "Settings", "gtk-icon-theme-name", nullptr));
        if (name && isPlainComponent(name.get())) {
            return name.get();
        }
    }
    // GNOME keeps it in its settings rather than in GTK's file.
    if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
        GSettingsSchemaHandle schema(
            g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE));
        // GSettings aborts the whole program when asked for a schema or key that isn't installed,
        // so both are checked before the setting is read.
        if (schema && g_settings_schema_has_key(schema.get(), "icon-theme")) {
            GObjectRef<GSettings> settings(g_settings_new_full(schema.get(), nullptr, nullptr));
            GText name(g_settings_get_string(settings.get(), "icon-theme"));
            if (name && isPlainComponent(name.get())) {
                return name.get();
            }
        }
    }
    return "hicolor";
}

// How many pixels `wanted` lies from what the folder serves, 0 being a match. Sizes are multiplied
// by the scale because `wanted` counts real pixels: size 24 at scale 2 serves 48.
int IconTheme::Directory::distance(int wanted) const {
    switch (type) {
        case Type::fixed:
            return std::abs(size * scale - wanted);
        // With sizes 16 to 256 at scale 1, 48 gives 0 and 300 gives 44.
        case Type::scalable:
            if (wanted < minSize * scale) {
                return minSize * scale - wanted;
            }
            return wanted > maxSize * scale ? wanted - maxSize * scale : 0;
        // Size 48 with threshold 2 matches 46 to 50. Outside that range the distance counts from
        // minSize or maxSize, so with both at their default of 48, 40 gives 8.
        case Type::threshold:
            if (wanted < (size - threshold) * scale) {
                return minSize * scale - wanted;
            }
            return wanted > (size + threshold) * scale ? wanted - maxSize * scale : 0;
    }
    return INT_MAX;
}

// If A inherits B and C, and B inherits D, the chain becomes A, B, D, C, hicolor. Themes that
// can't be loaded are passed over.
IconTheme::IconTheme(std::string themeName, Folders folders) : folders_(std::move(folders)) {
    std::set<std::string> seen;
    std::vector<std::string> pending{std::move(themeName)};
    while (!pending.empty() && chain_.size() < maxThemes) {
        std::string name = std::move(pending.front());
        pending.erase(pending.begin());
        // `seen` stops themes that inherit each other from being loaded again. hicolor is held
        // back wherever it is listed, so that it can come last.
        if (!isPlainComponent(name) || !seen.insert(name).second || name == "hicolor") {
            continue;
        }
        if (auto theme = loadTheme(name)) {
            // Depth first: a theme's parents come before its siblings.
            pending.insert(pending.begin(), theme->inherits.begin(), theme->inherits.end());
            // Moved only now, because `pending` had to copy the inherited names out of it first.
            chain_.push_back(std::move(*theme));
        }
    }
    // Added outside the loop, so the fallback theme gets its place even when maxThemes is reached.
    if (auto hicolor = loadTheme("hicolor")) {
        chain_.push_back(std::move(*hicolor));
    }
}

// The first base with a usable index.theme defines the theme; an index that is missing, over 1 MiB
// or unparsable sends the search on to the next base. findInTheme still looks for the icons in
// every base, so a theme's files may be spread over several.
std::optional<IconTheme::Theme> IconTheme::loadTheme(const std::string& name) const {
    for (const auto& base : folders_.bases) {
        const auto index = base / name / "index.theme";
        std::error_code error;
        const auto size = fs::file_size(index, error);
        if (error || size > (1u << 20)) {
            continue;
        }
        GKeyFileHandle keys(g_key_file_new());
        if (!g_key_file_load_from_file(keys.get(), index.c_str(), G_KEY_FILE_NONE, nullptr)) {
            continue;
        }
        // Icon themes separate list items with commas, not the key-file default of semicolons.
        g_key_file_set_list_separator(keys.get(), ',');
        Theme theme;
        theme.name = name;
        theme.inherits = listOf(keys.get(), "Icon Theme", "Inherits");
        auto names = listOf(keys.get(), "Icon Theme", "Directories");
        for (auto& scaled : listOf(keys.get(), "Icon Theme", "ScaledDirectories")) {
            names.push_back(std::move(scaled));
        }
        for (const auto& dirName : names) {
            const char* group = dirName.c_str();
            // Each listed folder is described by a group of the same name; without that group
            // there is no size to compare.
            if (!isRelativeInside(dirName) || !g_key_file_has_group(keys.get(), group)) {
                continue;
            }
            Directory dir;
            dir.path = dirName;
            dir.size = integer(keys.get(), group, "Size", 0);
            if (dir.size <= 0) {
                continue;
            }
            dir.scale = std::max(1, integer(keys.get(), group, "Scale", 1));
            dir.minSize = integer(keys.get(), group, "MinSize", dir.size);
            dir.maxSize = integer(keys.get(), group, "MaxSize", dir.size);
            dir.threshold = integer(keys.get(), group, "Threshold", 2);
            GText type(g_key_file_get_string(keys.get(), group, "Type", nullptr));
            // `kind` only views the text that `type` owns, so `type` must outlive the comparisons.
            // A missing or unknown Type counts as Threshold.
            const std::string_view kind = type ? type.get() : "Threshold";
            dir.type = kind == "Fixed"      ? Directory::Type::fixed
                       : kind == "Scalable" ? Directory::Type::scalable
                                            : Directory::Type::threshold;
            theme.directories.push_back(std::move(dir));
        }
        return theme;
    }
    return std::nullopt;
}

std::optional<fs::path> IconTheme::findInTheme(const Theme& theme, std::string_view icon, int size) const {
    // Bases outrank extensions: an .svg in an earlier base beats a .png in a later one.
    const auto fileIn = [&](const Directory& dir) -> std::optional<fs::path> {
        for (const auto& base : folders_.bases) {
            for (const char* extension : extensions) {
                auto file = base / theme.name / dir.path / (std::string(icon) + extension);
                if (isFile(file)) {
                    return file;
                }
            }
        }
        return std::nullopt;
    };
    std::optional<fs::path> closest;
    int closestDistance = INT_MAX;
    for (const auto& dir : theme.directories) {
        const int distance = dir.distance(size);
        // Folders that can't improve the result are skipped before the disk is touched. Ties keep
        // the folder listed first: for 48, fixed sizes 32 and 64 are both 16 away.
        if (closest && distance >= closestDistance) {
            continue;
        }
        if (auto file = fileIn(dir)) {
            if (distance == 0) {
                return file;
            }
            closest = std::move(file);
            closestDistance = distance;
        }
    }
    return closest;
}

std::optional<fs::path> IconTheme::find(std::string_view icon, int size) const {
    if (icon.empty()) {
        return std::nullopt;
    }
    if (icon.front() == '/') {
        return isFile(icon) ? std::optional<fs::path>(icon) : std::nullopt;
    }
    // Older entries name the file ("foo.png"); themes hold it without the extension.
    std::string name(icon);
    // At most one suffix is removed. Since the search adds its own extensions, "foo.xpm" can find
    // foo.png.
    for (const char* extension : {".png", ".svg", ".xpm"}) {
        if (name.size() > 4 && name.ends_with(extension)) {
            name.resize(name.size() - 4);
            break;
        }
    }
    if (!isPlainComponent(name) || name.find('/') != std::string::npos) {
        return std::nullopt;
    }
    for (const auto& theme : chain_) {
        if (auto file = findInTheme(theme, name, size)) {
            return file;
        }
    }
    // These folders carry no size information, so `size` plays no part and the first existing file
    // wins.
    for (const auto& folder : folders_.pixmaps) {
        for (const char* extension : extensions) {
            auto file = folder / (name + extension);
            if (isFile(file)) {
                return file;
            }
        }
    }
    return std::nullopt;
}

}  // namespace Pravio
