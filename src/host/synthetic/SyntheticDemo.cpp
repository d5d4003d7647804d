/*
 * Decodes the JSON text of a demo desktop into plain structs, or gives nothing at all. decode()
 * parses the text, then hands the display and each window to their own decoders, which pull out
 * fields through small typed readers. A reader reports failure by returning false, and one failure
 * anywhere ends the whole decode, so a caller never sees a half-filled demo.
 */
#include "host/synthetic/SyntheticDemo.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace Pravio {
namespace {

using nlohmann::json;

bool readText(const json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    out = found->get<std::string>();
    return true;
}

// `out` may already hold a non-finite value when this returns false, so callers must drop the
// result on failure.
bool readNumber(const json& object, const char* key, double& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return false;
    }
    out = found->get<double>();
    return std::isfinite(out);
}

// An integer may be written as 1920 or 1920.0, but not as 1920.5.
bool readInteger(const json& object, const char* key, long long& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) {
        return false;
    }
    if (found->is_number_integer()) {
        // The parser stores non-negative integers as unsigned, so a value such as
        // 9223372036854775808 has to be refused before the conversion to signed would wrap it.
        if (found->is_number_unsigned() &&
            found->get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            return false;
        }
        out = found->get<long long>();
        return true;
    }
    const double value = found->get<double>();
    // Below 9.0e15 a double still holds every whole number exactly, so the cast loses nothing:
    // 1920.0 becomes 1920, while 1920.5 differs from its floor and fails.
    if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 9.0e15) {
        return false;
    }
    out = static_cast<long long>(value);
    return true;
}

// Optional keys: absent and null both mean "not given"; any other wrong type rejects the file.
template <class T, class Read>
bool readOptional(const json& object, const char* key, std::optional<T>& out, Read read) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        out.reset();
        return true;
    }
    // Read into a temporary first, so a value of the wrong type leaves `out` as it was.
    T value{};
    if (!read(object, key, value)) {
        return false;
    }
    out = std::move(value);
    return true;
}

// Width and height must be whole numbers from 1 to 16384; the host later uses them as the size of
// its desktop.
std::optional<SyntheticDemo::Display> decodeDisplay(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    SyntheticDemo::Display display;
    if (!readText(object, "name", display.name) || !readText(object, "image", display.image) ||
        !readInteger(object, "width", display.width) || !readInteger(object, "height", display.height) ||
        !readOptional(object, "scale", display.scale, readNumber)) {
        return std::nullopt;
    }
    // The largest picture the rest of the system takes on a side; a display of no points (or of
    // more than any screen has) draws nothing and streams nothing.
    constexpr long long largestSide = 16384;
    if (display.width < 1 || display.width > largestSide || display.height < 1 ||
        display.height > largestSide) {
        return std::nullopt;
    }
    return display;
}

// Position and size only need to be finite here. No range is checked, so code that divides by a
// window's size has to test it first, as SyntheticHost::windowPicture does.
std::optional<SyntheticDemo::Win> decodeWin(const json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    SyntheticDemo::Win win;
    if (!readText(object, "title", win.title) || !readText(object, "app", win.app) ||
        !readText(object, "bundle", win.bundle) || !readText(object, "image", win.image) ||
        !readOptional(object, "icon", win.icon, readText) || !readNumber(object, "x", win.x) ||
        !readNumber(object, "y", win.y) || !readNumber(object, "width", win.width) ||
        !readNumber(object, "height", win.height)) {
        return std::nullopt;
    }
    return win;
}

}  // namespace

std::optional<SyntheticDemo> SyntheticDemo::decode(std::string_view text) {
    // No exceptions: a parse error, invalid UTF-8 included, gives a discarded value.
    const json root = json::parse(text, nullptr, false);
    // The root must be an object before any key is looked up.
    if (root.is_discarded() || !root.is_object()) {
        return std::nullopt;
    }
    SyntheticDemo demo;
    if (!readText(root, "name", demo.name)) {
        return std::nullopt;
    }
    const auto display = root.find("display");
    if (display == root.end()) {
        return std::nullopt;
    }
    auto decodedDisplay = decodeDisplay(*display);
    if (!decodedDisplay) {
        return std::nullopt;
    }
    demo.display = std::move(*decodedDisplay);
    const auto windows = root.find("windows");
    if (windows == root.end() || !windows->is_array()) {
        return std::nullopt;
    }
    // Order is kept, since it is the stacking order. An empty array is accepted and gives a
    // desktop without windows; one bad entry rejects them all.
    for (const json& entry : *windows) {
        auto win = decodeWin(entry);
        if (!win) {
            return std::nullopt;
        }
        demo.windows.push_back(std::move(*win));
    }
    return demo;
}

}  // namespace Pravio
