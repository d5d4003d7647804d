/*
 * Finds the element that has the keyboard focus, and whether it takes text, through blocking D-Bus
 * calls on the accessibility bus. connect() works out the bus's address and opens a private
 * connection, which the object owns until it is destroyed. followFocus() then reports changes from
 * signals, while findFocused() searches from the registry's applications through their active
 * windows. An element is just a bus name and a path, so it may be gone by the time inspect() or
 * describe() asks about it. A failed call gives an empty reply, which the helpers turn into none,
 * an empty list or false.
 */
#include "host/x11/AtspiDesktop.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "host/base/GLibHandles.h"
#include "host/x11/X11Connection.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* desktopPath = "/org/a11y/atspi/accessible/root";
// The path AT-SPI uses for "no object"; childrenOf() drops it so that no caller goes on to
// question it.
constexpr const char* nullPath = "/org/a11y/atspi/null";
// The registry's spelling of the event. The signal match in followFocus() names the same event in
// D-Bus terms (StateChanged with "focused" as its first argument), so the two must change
// together.
constexpr const char* focusEvent = "object:state-changed:focused";
// Bounds the walk through a window that offers no search of its own.
constexpr int maxVisited = 4000;
// Asking the session bus may start the accessibility bus first.
constexpr int launchTimeoutMs = 5000;

// unique_ptr skips its deleter for null, so an empty Variant needs no special case.
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, GVariantDeleter>;

// For xcb replies, which are allocated with malloc and belong to the caller.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The reply of type `reply`, none on any failure (an error, the timeout, another shape).
Variant call(GDBusConnection* connection, const std::string& bus, const std::string& path,
             const char* interface, const char* method, GVariant* arguments, const char* reply,
             int timeoutMs = AtspiDesktop::callTimeoutMs,
             GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
    GError* error = nullptr;
    // A floating `arguments`, as g_variant_new returns it, is consumed here, so callers neither
    // keep nor release it. GLib also checks the answer against `reply` and turns a mismatch into
    // an error; that is why callers may unpack a non-null reply with the matching format and no
    // further type test.
    GVariant* result =
        g_dbus_connection_call_sync(connection, bus.c_str(), path.c_str(), interface, method, arguments,
                                    G_VARIANT_TYPE(reply), flags, timeoutMs, nullptr, &error);
    if (error) {
        g_error_free(error);
    }
    return Variant(result);
}

// The address the accessibility bus launcher put on the root window, as it does on X.
std::optional<std::string> addressOnRootWindow(const std::string& display) {
    // Through X11Connection, which connects one at a time: libXau builds the authority file's name
    // in a buffer every caller shares.
    const auto x = X11::X11Connection::open(display.empty() ? nullptr : display.c_str());
    if (!x) {
        return std::nullopt;
    }
    const char name[] = "AT_SPI_BUS";
    // The 1 asks only for an existing atom: when no client has ever used the name, the answer is
    // XCB_ATOM_NONE and the server creates nothing. The length leaves out the closing NUL, 10
    // bytes here.
    std::unique_ptr<xcb_intern_atom_reply_t, FreeDeleter> atom(
        xcb_intern_atom_reply(x->get(), xcb_intern_atom(x->get(), 1, sizeof name - 1, name), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // The length limit counts 32-bit units, so 1024 allows up to 4096 bytes. The 0 after the
    // connection leaves the property in place for other clients.
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> property(xcb_get_property_reply(
        x->get(), xcb_get_property(x->get(), 0, x->root(), atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr));
    // A missing property arrives as a valid reply with format 0, so a non-null reply alone doesn't
    // prove there is an address.
    if (!property || property->format != 8 || xcb_get_property_value_length(property.get()) <= 0) {
        return std::nullopt;
    }
    // The property's bytes carry no closing NUL, so the length has to be given.
    return std::string(static_cast<const char*>(xcb_get_property_value(property.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(property.get())));
}

std::optional<std::string> addressFromSessionBus() {
    GError* error = nullptr;
    GText session(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!session) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // A connection of its own rather than GLib's shared one, so that it can be closed below
    // without cutting off other users of the session bus in this process.
    GObjectRef<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        session.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!connection) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // Passes no flags in place of the default NO_AUTO_START, so the bus may start the launcher,
    // and waits longer to give it time to come up.
    const Variant reply = call(connection.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                               "GetAddress", nullptr, "(s)", launchTimeoutMs, G_DBUS_CALL_FLAGS_NONE);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply) {
        return std::nullopt;
    }
    const char* address = nullptr;
    // `address` points into `reply`; the return copies it into a string before the reply is
    // released.
    g_variant_get(reply.get(), "(&s)", &address);
    return address && *address ? std::optional<std::string>(address) : std::nullopt;
}

// Tries the sources in order: the environment variable, where an empty value counts as unset, then
// the X root window, then the session bus. The root window is skipped when WAYLAND_DISPLAY is set,
// or when there is neither a `display` nor DISPLAY. With `display` ":1" and no WAYLAND_DISPLAY,
// the property on :1 is read first, and the session bus is asked if that gives nothing.
std::optional<std::string> busAddress(const std::string& display) {
    if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); set && *set) {
        return set;
    }
    if (!std::getenv("WAYLAND_DISPLAY") && (!display.empty() || std::getenv("DISPLAY"))) {
        if (auto address = addressOnRootWindow(display)) {
            return address;
        }
    }
    return addressFromSessionBus();
}

// A failed call and an element without children both give an empty list, so a walk just passes
// over an application that doesn't answer.
std::vector<AtspiDesktop::Element> childrenOf(GDBusConnection* connection,
                                              const AtspiDesktop::Element& element) {
    std::vector<AtspiDesktop::Element> children;
    const Variant reply =
        call(connection, element.bus, element.path, accessibleInterface, "GetChildren", nullptr, "(a(so))");
    if (!reply) {
        return children;
    }
    GVariantIter* list = nullptr;
    g_variant_get(reply.get(), "(a(so))", &list);
    const char* bus = nullptr;
    const char* path = nullptr;
    // The & formats lend pointers into the reply, valid only while it lives; push_back copies them
    // into the element's strings.
    while (g_variant_iter_loop(list, "(&s&o)", &bus, &path)) {
        if (std::string_view(path) != nullPath) {
            children.push_back({bus, path});
        }
    }
    g_variant_iter_free(list);
    return children;
}

// The element's states as one bit each; none when it can't be asked.
std::optional<std::uint64_t> statesOf(GDBusConnection* connection, const AtspiDesktop::Element& element) {
    const Variant reply =
        call(connection, element.bus, element.path, accessibleInterface, "GetState", nullptr, "(au)");
    if (!reply) {
        return std::nullopt;
    }
    GVariantIter* words = nullptr;
    g_variant_get(reply.get(), "(au)", &words);
    std::uint64_t states = 0;
    guint32 word = 0;
    // The low word comes first: the words 4096 and 1 set bits 12 and 32. The shift is tested
    // before the next word is read, so a third word is never shifted past the 64 bits.
    for (int shift = 0; shift < 64 && g_variant_iter_next(words, "u", &word); shift += 32) {
        states |= static_cast<std::uint64_t>(word) << shift;
    }
    g_variant_iter_free(words);
    return states;
}

bool has(std::uint64_t states, AtspiStateType state) {
    return ((states >> static_cast<unsigned>(state)) & 1u) != 0;
}

bool offersText(GDBusConnection* connection, const AtspiDesktop::Element& element) {
    const Variant reply =
        call(connection, element.bus, element.path, accessibleInterface, "GetInterfaces", nullptr, "(as)");
    if (!reply) {
        return false;
    }
    GVariantIter* names = nullptr;
    g_variant_get(reply.get(), "(as)", &names);
    bool found = false;
    const char* name = nullptr;
    while (g_variant_iter_loop(names, "&s", &name)) {
        found = found || std::string_view(name) == "org.a11y.atspi.Text";
    }
    g_variant_iter_free(names);
    return found;
}

// None means the call failed, while an empty string is a real answer; describe() treats both as an
// unknown role.
std::optional<std::string> textOf(const Variant& reply) {
    if (!reply) {
        return std::nullopt;
    }
    const char* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text ? text : "");
}

void onStateChanged(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
                    GVariant* parameters, gpointer data) {
    // Object events are (kind, detail1, detail2, any data, properties); the match already chose the
    // focus ones, and detail1 says whether the element gained it.
    if (!sender || !path || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) ||
        g_variant_n_children(parameters) < 2) {
        return;
    }
    const Variant detail(g_variant_get_child_value(parameters, 1));
    if (!g_variant_is_of_type(detail.get(), G_VARIANT_TYPE_INT32)) {
        return;
    }
    // `data` is the address of the object's `changed_`, so an event reaches whichever function
    // followFocus() stored last.
    auto& changed = *static_cast<std::function<void(const AtspiDesktop::Element&, bool)>*>(data);
    if (changed) {
        changed({sender, path}, g_variant_get_int32(detail.get()) != 0);
    }
}

}  // namespace

// Null when no address is found or the connection fails. The message bus flag makes GLib register
// with the bus, which calls by bus name depend on.
std::unique_ptr<AtspiDesktop> AtspiDesktop::connect(const std::string& display) {
    const auto address = busAddress(display);
    if (!address) {
        return nullptr;
    }
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return nullptr;
    }
    // Losing the accessibility bus must not end the process; later calls simply fail and give
    // empty replies.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return std::unique_ptr<AtspiDesktop>(new AtspiDesktop(connection));
}

// Takes over the reference that connect() got; the destructor releases it.
AtspiDesktop::AtspiDesktop(GDBusConnection* connection) : connection_(connection) {}

AtspiDesktop::~AtspiDesktop() {
    // The subscription holds the address of `changed_`, so it has to go before the members do.
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(connection_, subscription_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

void AtspiDesktop::followFocus(std::function<void(const Element&, bool gained)> changed) {
    // A second call only replaces the function: the existing subscription already points at this
    // member, and subscribing again would deliver each event twice.
    changed_ = std::move(changed);
    if (subscription_ == 0) {
        // No sender is named, so events from every application match, with "focused" compared to
        // the signal's first argument. GLib delivers them to the main context that is the calling
        // thread's default at this moment, so it must be pushed beforehand.
        subscription_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
            G_DBUS_SIGNAL_FLAGS_NONE, onStateChanged, &changed_, nullptr);
    }
    // Applications send the events someone registered for with the registry. Its method took more
    // arguments over the years; the oldest form is the last try.
    const std::string registry = "/org/a11y/atspi/registry";
    const char* method = "RegisterEvent";
    // Each form is tried only when the one before it failed, with newly built arguments because a
    // call consumes them. The last result is ignored: if the registry accepts none of them,
    // findFocused() still works.
    if (!call(
            connection_, registryName, registry, "org.a11y.atspi.Registry", method,
            g_variant_new("(s@ass)", focusEvent, g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0), ""),
            "()") &&
        !call(connection_, registryName, registry, "org.a11y.atspi.Registry", method,
              g_variant_new("(s@as)", focusEvent, g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0)),
              "()")) {
        call(connection_, registryName, registry, "org.a11y.atspi.Registry", method,
             g_variant_new("(s)", focusEvent), "()");
    }
}

// The children of the registry's root are the applications, and theirs are the windows. An active
// window without a focused element doesn't end the search; the next one is tried.
std::optional<AtspiDesktop::Element> AtspiDesktop::findFocused() {
    for (const auto& application : childrenOf(connection_, {registryName, desktopPath})) {
        if (isOurs(application.bus)) {
            continue;
        }
        for (const auto& window : childrenOf(connection_, application)) {
            const auto states = statesOf(connection_, window);
            if (!states || !has(*states, ATSPI_STATE_ACTIVE)) {
                continue;
            }
            // The window may hold the focus itself, and searching its descendants would not show
            // that.
            if (has(*states, ATSPI_STATE_FOCUSED)) {
                return window;
            }
            if (auto focused = focusedIn(window)) {
                return focused;
            }
        }
    }
    return std::nullopt;
}

std::optional<AtspiDesktop::Element> AtspiDesktop::focusedIn(const Element& window) {
    // One match: the first focused element, by the window's own search where it has one.
    const std::uint64_t focused = std::uint64_t{1} << static_cast<unsigned>(ATSPI_STATE_FOCUSED);
    // The rule carries states as two 32-bit words, low word first, the same layout statesOf()
    // reads. For state 12 they would be 4096 and 0.
    GVariant* words[] = {g_variant_new_int32(static_cast<gint32>(focused & 0xffffffffu)),
                         g_variant_new_int32(static_cast<gint32>(focused >> 32))};
    // The states must all match, here just the focused one. The empty lists with MATCH_NONE
    // exclude nothing by attribute, role or interface, and the final FALSE leaves the rule
    // uninverted.
    GVariant* rule =
        g_variant_new("(@aii@a{ss}i@aii@asib)", g_variant_new_array(G_VARIANT_TYPE_INT32, words, 2),
                      static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
                      g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0),
                      static_cast<gint32>(ATSPI_Collection_MATCH_NONE),
                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                      static_cast<gint32>(ATSPI_Collection_MATCH_NONE),
                      g_variant_new_array(G_VARIANT_TYPE_STRING, nullptr, 0),
                      static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE);
    // The 1 limits the answer to one match, and TRUE asks for the whole tree below the window
    // rather than its direct children.
    const Variant matches =
        call(connection_, window.bus, window.path, "org.a11y.atspi.Collection", "GetMatches",
             g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                           static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
             "(a(so))");
    // An empty match list is a full answer, none focused, and returns without a walk. Only a
    // failed call, such as from a window without the Collection interface, leads to the slow walk
    // below.
    if (matches) {
        GVariantIter* list = nullptr;
        g_variant_get(matches.get(), "(a(so))", &list);
        std::optional<Element> found;
        const char* bus = nullptr;
        const char* path = nullptr;
        if (g_variant_iter_loop(list, "(&s&o)", &bus, &path)) {
            found = Element{bus, path};
        }
        g_variant_iter_free(list);
        return found;
    }
    int visited = 0;
    return focusedByWalk(window, visited);
}

// Depth first, with one `visited` count shared by the whole recursion. Each visit asks for an
// element's children, so at most 4000 elements are asked; visit 4001 returns at once and the loops
// above it stop as they unwind.
std::optional<AtspiDesktop::Element> AtspiDesktop::focusedByWalk(const Element& root, int& visited) {
    if (++visited > maxVisited) {
        return std::nullopt;
    }
    for (const auto& child : childrenOf(connection_, root)) {
        if (visited > maxVisited) {
            break;
        }
        // The child's own state is tested before its subtree, so a focused container wins over
        // what it contains. A child that doesn't give its states is still searched.
        const auto states = statesOf(connection_, child);
        if (states && has(*states, ATSPI_STATE_FOCUSED)) {
            return child;
        }
        if (auto found = focusedByWalk(child, visited)) {
            return found;
        }
    }
    return std::nullopt;
}

AtspiDesktop::Focus AtspiDesktop::inspect(const Element& element) {
    const auto states = statesOf(connection_, element);
    // A timeout can't be told from an element that left, so an application that hangs for
    // callTimeoutMs also counts as gone.
    if (!states || has(*states, ATSPI_STATE_DEFUNCT)) {
        return Focus::gone;
    }
    const Variant role =
        call(connection_, element.bus, element.path, accessibleInterface, "GetRole", nullptr, "(u)");
    // A failed role call isn't final; the editable test below still decides.
    if (role) {
        guint32 value = 0;
        g_variant_get(role.get(), "(u)", &value);
        // These roles count as text whatever the editable state says, which saves the extra call
        // in offersText().
        switch (static_cast<AtspiRole>(value)) {
            case ATSPI_ROLE_ENTRY:
            case ATSPI_ROLE_TEXT:
            case ATSPI_ROLE_PASSWORD_TEXT:
            case ATSPI_ROLE_COMBO_BOX:
            case ATSPI_ROLE_EDITBAR:
                return Focus::text;
            default:
                break;
        }
    }
    // Anything else that is editable and offers its text (a rich editor, a terminal) takes text.
    return has(*states, ATSPI_STATE_EDITABLE) && offersText(connection_, element) ? Focus::text
                                                                                  : Focus::other;
}

// Falls back step by step, so it always returns something to log: without a name it uses the
// process number, 0 if even the bus can't tell, and without a role name "?". An element that left
// may read "pid 0 ?".
std::string AtspiDesktop::describe(const Element& element) {
    std::string application;
    if (const Variant app = call(connection_, element.bus, element.path, accessibleInterface,
                                 "GetApplication", nullptr, "((so))")) {
        const char* bus = nullptr;
        const char* path = nullptr;
        g_variant_get(app.get(), "((&s&o))", &bus, &path);
        // `bus` and `path` point into `app`, which stays alive through this block.
        if (const Variant name = call(connection_, bus, path, "org.freedesktop.DBus.Properties", "Get",
                                      g_variant_new("(ss)", accessibleInterface, "Name"), "(v)")) {
            // Properties.Get wraps the value in a variant inside a tuple, so it takes two steps to
            // unwrap, and its type is known only after that.
            const Variant value(g_variant_get_child_value(name.get(), 0));
            const Variant text(g_variant_get_variant(value.get()));
            if (g_variant_is_of_type(text.get(), G_VARIANT_TYPE_STRING)) {
                application = g_variant_get_string(text.get(), nullptr);
            }
        }
    }
    if (application.empty()) {
        const Variant pid =
            call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "GetConnectionUnixProcessID", g_variant_new("(s)", element.bus.c_str()), "(u)");
        guint32 value = 0;
        if (pid) {
            g_variant_get(pid.get(), "(u)", &value);
        }
        application = "pid " + std::to_string(value);
    } else {
        // The name comes from another process, so it is escaped before it reaches the log, as is
        // the role below.
        application = escapedForLog(application);
    }
    const auto role = textOf(
        call(connection_, element.bus, element.path, accessibleInterface, "GetRoleName", nullptr, "(s)"));
    return application + " " + (role && !role->empty() ? escapedForLog(*role) : std::string("?"));
}

bool AtspiDesktop::isOurs(const std::string& bus) {
    // A running bus never gives a unique name to a second connection, so a stored answer stays
    // right and each application costs one call.
    if (const auto known = ours_.find(bus); known != ours_.end()) {
        return known->second;
    }
    // The bus itself answers this, never the application.
    const Variant pid =
        call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), "(u)");
    if (!pid) {
        // Not stored, so a call that failed just this once is tried again next time.
        return false;  // gone; asking it fails at once
    }
    guint32 value = 0;
    g_variant_get(pid.get(), "(u)", &value);
    const bool ours = value == static_cast<guint32>(::getpid());
    ours_.emplace(bus, ours);
    return ours;
}

}  // namespace Pravio
