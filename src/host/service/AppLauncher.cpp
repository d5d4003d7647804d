#include "host/service/AppLauncher.h"

#include <gio/gdesktopappinfo.h>

#include "host/base/GLibHandles.h"

namespace Pravio {

bool AppLauncher::isDesktopFileID(std::string_view id) {
    constexpr std::string_view suffix = ".desktop";
    if (id.size() <= suffix.size() || !id.ends_with(suffix) || id.front() == '.' || id.front() == '-') {
        return false;
    }
    for (const char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '+' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return id.find("..") == std::string_view::npos;
}

AppLauncher::Result AppLauncher::launch(std::string_view id) {
    if (!isDesktopFileID(id)) {
        return {};
    }
    const std::string name(id);
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new(name.c_str()));
    if (!info) {
        return {};
    }
    GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
    GError* error = nullptr;
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), &error)) {
        GErrorHandle owned(error);
        return {true, owned ? std::string(owned->message) : std::string("unknown error")};
    }
    return {true, std::nullopt};
}

}  // namespace Pravio
