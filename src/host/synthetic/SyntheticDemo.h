#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pravio {

// A demo desktop described by a JSON file with pictures beside it. Decoding is strict: a missing
// required key or one of the wrong type rejects the whole file; keys not listed here are ignored.
struct SyntheticDemo {
    struct Display {
        std::string name;
        std::string image;  // picture of the whole display
        long long width = 0;
        long long height = 0;
        std::optional<double> scale;  // backing scale; 1 when absent
    };
    struct Win {
        std::string title;
        std::string app;     // application name
        std::string bundle;  // application id
        std::string image;
        std::optional<std::string> icon;
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };

    std::string name;  // becomes the host's name
    Display display;
    std::vector<Win> windows;  // front first

    static std::optional<SyntheticDemo> decode(std::string_view json);
};

}  // namespace Pravio
