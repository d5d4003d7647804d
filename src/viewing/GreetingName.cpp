#include "viewing/GreetingName.h"

#include <gio/gio.h>
#include <limits.h>
#include <unistd.h>

#include <memory>

#include "shared/base/NoDestructor.h"

namespace Pravio {
namespace {

std::string prettyHostname() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return {};
    }
    // hostnamed is usually started on demand by the bus; the time-out bounds that wait too.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return {};
    }
    std::string name;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        name = g_variant_get_string(value, nullptr);
    }
    if (value) {
        g_variant_unref(value);
    }
    g_variant_unref(reply);
    return name;
}

}  // namespace

std::string greetingName() {
    static NoDestructor<std::string> name([] {
        if (std::string pretty = prettyHostname(); !pretty.empty()) {
            return pretty;
        }
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
            return std::string(host);
        }
        return std::string("Linux");
    }());
    return *name;
}

}  // namespace Pravio
