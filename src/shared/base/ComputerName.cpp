/*
 * Finds a name for the computer by asking hostnamed over D-Bus and the kernel, then choosing
 * between the answers. Both are asked on each call, even when the first has a name. A source that
 * fails gives no value rather than an error, and the choice itself works on plain values without
 * touching the system.
 */
#include "shared/base/ComputerName.h"

#include <gio/gio.h>
#include <unistd.h>

#include <climits>

#include "shared/base/BlockingCall.h"

namespace Pravio {
namespace {

std::optional<std::string> prettyHostName() {
    PRAVIO_BLOCKING_CALL("asking hostnamed over D-Bus");
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // hostnamed is usually started on demand by the bus; the time-out bounds that wait too.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.hostname1", "/org/freedesktop/hostname1", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.hostname1", "PrettyHostname"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &error);
    // Gives back only this call's reference; GLib shares the bus connection within the process.
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The reply is a tuple around a variant, and unpacking it yields a separate reference to the
    // inner value, released apart from the reply.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> name;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        name = g_variant_get_string(value, nullptr);
    }
    if (value) {
        g_variant_unref(value);
    }
    g_variant_unref(reply);
    return name;
}

std::optional<std::string> kernelHostName() {
    // Zero-filled, with the last byte kept out of the call, so the text is terminated even if the
    // name fills the rest.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

std::optional<std::string> computerName() {
    return chosenComputerName(prettyHostName(), kernelHostName());
}

std::optional<std::string> chosenComputerName(std::optional<std::string> pretty,
                                              std::optional<std::string> kernel) {
    // hostnamed reports an unset pretty name as an empty string, so empty has to count as none
    // here.
    if (pretty && !pretty->empty()) {
        return pretty;
    }
    if (kernel && !kernel->empty()) {
        return kernel;
    }
    return std::nullopt;
}

}  // namespace Pravio
