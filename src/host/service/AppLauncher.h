#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// Starts an installed application by its desktop-file id: the entry the catalog's scan of the XDG
// application folders lists under that id, whose own command line GIO runs without a shell. The caller
// decides which ids may be started at all (the ones the catalog lists); this only refuses ids that could name
// anything but a desktop file of those folders. Any thread but the main queue's: GIO reaches the
// session bus before it spawns, and waits for as long as the bus takes to answer.
class AppLauncher {
public:
    // "name.desktop" made of letters, digits and ". _ + -", never starting with a dot or a dash.
    static bool isDesktopFileID(std::string_view id);

    struct Result {
        bool found = false;                // an installed application has this id
        std::optional<std::string> error;  // why it did not start, when found
    };
    // Starts the application and returns once its process is spawned (or failed to be).
    static Result launch(std::string_view id);
};

}  // namespace Pravio
