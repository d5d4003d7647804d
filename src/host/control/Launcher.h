#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// Starts an application of the desktop by the id the catalog lists it under. The caller decides
// which ids may be started at all (the listed ones). Main queue.
class Launcher {
public:
    struct Result {
        bool found = false;                // the desktop has an application of this id
        std::optional<std::string> error;  // why it did not start, when found
        // The new window is there when the launch is answered, so one refresh of the catalog shows
        // it; otherwise the catalog looks a few times while the application comes up.
        bool settled = false;
    };
    using Answer = std::function<void(Result)>;

    virtual ~Launcher() = default;
    // `answer` runs on the main queue once the launch was made (or refused), possibly before this
    // returns; never when the launch was dropped.
    virtual void launch(std::string_view appID, Answer answer) = 0;
};

}  // namespace Pravio
