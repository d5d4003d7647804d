#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pravio {

// Finds icon files by name the way XDG icon themes say: the chosen theme, the themes it
// inherits, then "hicolor", then the plain pixmap folders. Only PNG and SVG files are found,
// which are the formats we can draw.
class IconTheme {
public:
    struct Folders {
        std::vector<std::filesystem::path> bases;    // each holds theme folders, first wins
        std::vector<std::filesystem::path> pixmaps;  // searched last, by file name only
    };

    // ~/.icons, ${XDG_DATA_HOME:-~/.local/share}/icons, $XDG_DATA_DIRS/icons; then the pixmaps
    // folder of each data folder.
    static Folders standardFolders();
    // The user's icon theme: GTK's settings file, else GNOME's setting, else "hicolor".
    static std::string userThemeName();

    IconTheme(std::string themeName, Folders folders);

    // An absolute file path is taken as it is when it exists. Otherwise the file whose size is
    // closest to `size` pixels.
    std::optional<std::filesystem::path> find(std::string_view icon, int size) const;

private:
    struct Directory {
        std::string path;
        int size = 0;
        int minSize = 0;
        int maxSize = 0;
        int threshold = 2;
        int scale = 1;
        enum class Type { fixed, scalable, threshold } type = Type::threshold;
        int distance(int wanted) const;
    };
    struct Theme {
        std::string name;
        std::vector<Directory> directories;
        std::vector<std::string> inherits;
    };

    std::optional<Theme> loadTheme(const std::string& name) const;
    std::optional<std::filesystem::path> findInTheme(const Theme& theme, std::string_view icon,
                                                     int size) const;

    std::vector<Theme> chain_;  // the theme, what it inherits (depth first, once each), hicolor
    Folders folders_;
};

}  // namespace Pravio
