#include "shared/base/AccessibleRegistration.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace Pravio {
namespace {

// A synchronous D-Bus call's reply; none on any failure.
GVariant* callSync(GDBusConnection* connection, const char* bus, const char* path, const char* interface,
                   const char* method, GVariant* arguments, const char* reply) {
    GError* error = nullptr;
    GVariant* result =
        g_dbus_connection_call_sync(connection, bus, path, interface, method, arguments,
                                    G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    g_clear_error(&error);
    return result;
}

GDBusConnection* connectTo(const char* address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    return connection;
}

// Whether this process's application is on the accessibility bus, as Qt finds that bus: through
// the session bus. Every call waits, so only a thread of its own asks.
std::optional<std::string> notRegistered() {
    GError* error = nullptr;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!session) {
        return "no session bus";
    }
    GDBusConnection* sessionBus = connectTo(session);
    g_free(session);
    if (!sessionBus) {
        return "the session bus doesn't answer";
    }
    GVariant* address =
        callSync(sessionBus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
    g_dbus_connection_close_sync(sessionBus, nullptr, nullptr);
    g_object_unref(sessionBus);
    if (!address) {
        return "no accessibility bus on the session bus";
    }
    const char* text = nullptr;
    g_variant_get(address, "(&s)", &text);
    GDBusConnection* bus = connectTo(text);
    g_variant_unref(address);
    if (!bus) {
        return "the accessibility bus doesn't answer";
    }
    std::optional<std::string> missing = "this process's application isn't on the accessibility bus";
    if (GVariant* children = callSync(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                      "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))")) {
        GVariantIter* list = nullptr;
        g_variant_get(children, "(a(so))", &list);
        const char* name = nullptr;
        const char* path = nullptr;
        while (g_variant_iter_loop(list, "(&s&o)", &name, &path)) {
            if (GVariant* pid =
                    callSync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)")) {
                guint32 value = 0;
                g_variant_get(pid, "(u)", &value);
                g_variant_unref(pid);
                if (value == static_cast<guint32>(::getpid())) {
                    missing.reset();
                }
            }
        }
        g_variant_iter_free(list);
        g_variant_unref(children);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return missing;
}

}  // namespace

void noteAccessibleRegistration(std::filesystem::path folder) {
    const auto note = folder / ("accessibility-" + std::to_string(::getpid()) + ".txt");
    if (!std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON")) {
        std::ofstream(note) << "not forced on: QT_LINUX_ACCESSIBILITY_ALWAYS_ON is not set\n";
        return;
    }
    std::thread([note] {
        using namespace std::chrono_literals;
        const auto start = std::chrono::steady_clock::now();
        bool noted = false;
        while (std::chrono::steady_clock::now() - start < 30s) {
            const auto missing = notRegistered();
            if (!missing) {
                std::ofstream(note) << "registered\n";
                return;
            }
            // A few seconds is long for the toolkit's first words with the bus; a process that
            // ends sooner goes unjudged.
            if (!noted && std::chrono::steady_clock::now() - start > 5s) {
                std::ofstream(note) << "not on the accessibility bus after 5 s: " << *missing << "\n";
                noted = true;
            }
            std::this_thread::sleep_for(250ms);
        }
    }).detach();
}

}  // namespace Pravio
