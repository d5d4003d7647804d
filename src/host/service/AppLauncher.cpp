#include "host/service/AppLauncher.h"

#include <gio/gdesktopappinfo.h>

#include <system_error>

#include "host/base/GLibHandles.h"
#include "host/catalog/AppScan.h"
#include "shared/base/BlockingCall.h"

namespace Pravio {
namespace {

// The entry of that id in the folder of highest precedence, as the catalog's scan finds it. GIO's
// own lookup by id reads the XDG folders once per process, so it could start another entry than
// the one listed, or none.
std::optional<std::filesystem::path> entryFile(const std::string& id) {
    const auto folders = applicationFolders();
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        std::error_code error;
        const auto file = *folder / id;
        if (std::filesystem::is_regular_file(file, error)) {
            return file;
        }
    }
    return std::nullopt;
}

}  // namespace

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
    const auto file = entryFile(std::string(id));
    if (!file) {
        return {};
    }
    GObjectRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(file->c_str()));
    if (!info) {
        return {};
    }
    GObjectRef<GAppLaunchContext> context(g_app_launch_context_new());
    GError* error = nullptr;
    PRAVIO_BLOCKING_CALL("g_app_info_launch");
    if (!g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), &error)) {
        GErrorHandle owned(error);
        return {true, owned ? std::string(owned->message) : std::string("unknown error")};
    }
    return {true, std::nullopt};
}

}  // namespace Pravio
