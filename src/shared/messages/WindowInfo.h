#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shared/base/HashCombine.h"
#include "shared/wire/JSONFieldTable.h"

namespace Pravio {

// One on-screen window of the host's catalog.
struct WindowInfo {
    std::uint32_t id = 0;
    std::string title{};  // empty when the window has none
    std::string appID{};  // the id of the owning application's AppInfo and icon
    std::string appName{};
    std::int64_t width = 0;  // points, rounded half away from zero
    std::int64_t height = 0;
    std::optional<std::uint32_t> display{};  // absent when the window lies on no display
    std::optional<bool> focused{};           // the host always writes it
    std::optional<std::string> kind{};       // "window" or "phoneMirror"

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

template <>
struct JSONFields<WindowInfo> {
    static constexpr std::tuple fields{
        jsonField("appID", &WindowInfo::appID),     jsonField("appName", &WindowInfo::appName),
        jsonField("display", &WindowInfo::display), jsonField("focused", &WindowInfo::focused),
        jsonField("height", &WindowInfo::height),   jsonField("id", &WindowInfo::id),
        jsonField("kind", &WindowInfo::kind),       jsonField("title", &WindowInfo::title),
        jsonField("width", &WindowInfo::width)};
    static_assert(keysAscend(fields));
};

}  // namespace Pravio

template <>
struct std::hash<Pravio::WindowInfo> {
    std::size_t operator()(const Pravio::WindowInfo& w) const {
        return Pravio::hashValues(w.id, w.title, w.appID, w.appName, w.width, w.height, w.display, w.focused,
                                  w.kind);
    }
};
