#include "host/x11/AtspiTextFocusProbe.h"

#include <atspi/atspi.h>

#include <optional>

#include "host/base/GLibHandles.h"
#include "shared/base/Log.h"

namespace Pravio {
namespace {

// A hung application stalls only one check, not the main thread for D-Bus's default 25 s.
constexpr int callTimeoutMs = 300;
// Bounds the walk through a window that offers no search of its own.
constexpr int maxVisited = 4000;

bool hasState(AtspiAccessible* element, AtspiStateType state) {
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(element));
    return states && atspi_state_set_contains(states.get(), state);
}

GObjectRef<AtspiAccessible> focusedByWalk(AtspiAccessible* root, int& visited) {
    if (++visited > maxVisited) {
        return nullptr;
    }
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count && visited <= maxVisited; ++i) {
        GObjectRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(root, i, nullptr));
        if (!child) {
            continue;
        }
        if (hasState(child.get(), ATSPI_STATE_FOCUSED)) {
            return child;
        }
        if (auto found = focusedByWalk(child.get(), visited)) {
            return found;
        }
    }
    return nullptr;
}

GObjectRef<AtspiAccessible> focusedIn(AtspiAccessible* window) {
    if (GObjectRef<AtspiCollection> collection{atspi_accessible_get_collection_iface(window)}) {
        GObjectRef<AtspiStateSet> states(atspi_state_set_new(nullptr));
        atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
        GObjectRef<AtspiMatchRule> rule(atspi_match_rule_new(
            states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_NONE, nullptr,
            ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE, FALSE));
        GError* error = nullptr;
        GArray* matches = atspi_collection_get_matches(
            collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
        if (matches) {
            GObjectRef<AtspiAccessible> found;
            if (matches->len > 0) {
                found.reset(
                    static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0))));
            }
            for (guint i = 0; i < matches->len; ++i) {
                g_object_unref(g_array_index(matches, AtspiAccessible*, i));
            }
            g_array_free(matches, TRUE);
            return found;
        }
        g_clear_error(&error);
    }
    int visited = 0;
    return focusedByWalk(window, visited);
}

// The focused element of the active window of any application; none when nothing has the focus.
GObjectRef<AtspiAccessible> focusedElement() {
    GObjectRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        return nullptr;
    }
    // Cached children and states are kept current only by signals; ask afresh each time.
    atspi_accessible_clear_cache(desktop.get());
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int a = 0; a < apps; ++a) {
        GObjectRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!app) {
            continue;
        }
        const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int w = 0; w < windows; ++w) {
            GObjectRef<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE)) {
                continue;
            }
            if (hasState(window.get(), ATSPI_STATE_FOCUSED)) {
                return window;
            }
            if (auto focused = focusedIn(window.get())) {
                return focused;
            }
        }
    }
    return nullptr;
}

bool takesText(AtspiAccessible* element) {
    switch (atspi_accessible_get_role(element, nullptr)) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_PASSWORD_TEXT:
        case ATSPI_ROLE_COMBO_BOX:
        case ATSPI_ROLE_EDITBAR:
            return true;
        default:
            break;
    }
    // Anything else that is editable and offers its text (a rich editor, a terminal) takes text.
    if (!hasState(element, ATSPI_STATE_EDITABLE)) {
        return false;
    }
    GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(element));
    return text != nullptr;
}

// AT-SPI's connection is one per process and lives until the process ends, and so does the
// context it is dispatched on. Main thread only.
GMainContext* atspiContext() {
    static GMainContext* const context = g_main_context_new();
    return context;
}

bool connectOnce() {
    static std::optional<bool> connected;
    if (!connected) {
        // 0 on success, 1 when already set up in this process; either way a bus must be there.
        const int status = atspi_init();
        connected = status <= 1 && atspi_get_a11y_bus() != nullptr;
        if (*connected) {
            // Our calls run on a context of their own, so the signals they bring are dispatched by
            // our checks, not by whichever loop owns the default context.
            atspi_set_main_context(atspiContext());
            atspi_set_timeout(callTimeoutMs, 2000);
        } else {
            log("Text focus: no accessibility bus, so text focus reads false");
        }
    }
    return *connected;
}

constexpr const char* focusEvent = "object:state-changed:focused";

}  // namespace

// The focus is followed through focus events between checks; a walk of the desktop finds it
// only at the start and when the element we followed has gone.
struct AtspiTextFocusProbe::State {
    GObjectRef<AtspiEventListener> listener;
    GObjectRef<AtspiAccessible> focused;
    bool focusKnown = false;

    static void onFocusEvent(AtspiEvent* event, void* data) {
        auto& state = *static_cast<State*>(data);
        if (event->detail1 != 0 && event->source) {
            state.focused.reset(static_cast<AtspiAccessible*>(g_object_ref(event->source)));
            state.focusKnown = true;
        } else if (event->source == state.focused.get()) {
            state.focused.reset();
            state.focusKnown = true;
        }
        g_boxed_free(atspi_event_get_type(), event);
    }
};

AtspiTextFocusProbe::AtspiTextFocusProbe() : state_(std::make_unique<State>()) {}

AtspiTextFocusProbe::~AtspiTextFocusProbe() {
    if (state_->listener) {
        atspi_event_listener_deregister(state_->listener.get(), focusEvent, nullptr);
    }
}

bool AtspiTextFocusProbe::isEditingText() {
    if (!connectOnce()) {
        return false;
    }
    if (!state_->listener) {
        state_->listener.reset(atspi_event_listener_new(&State::onFocusEvent, state_.get(), nullptr));
        GError* error = nullptr;
        if (!atspi_event_listener_register(state_->listener.get(), focusEvent, &error)) {
            g_clear_error(&error);
        }
    }
    while (g_main_context_iteration(atspiContext(), FALSE)) {
    }
    if (!state_->focusKnown) {
        state_->focused = focusedElement();
        state_->focusKnown = true;
    }
    if (!state_->focused) {
        return false;
    }
    GObjectRef<AtspiStateSet> states(atspi_accessible_get_state_set(state_->focused.get()));
    if (!states || atspi_state_set_contains(states.get(), ATSPI_STATE_DEFUNCT)) {
        // The application went away with the focus and told nobody; look afresh next time.
        state_->focused.reset();
        state_->focusKnown = false;
        return false;
    }
    return takesText(state_->focused.get());
}

std::string AtspiTextFocusProbe::focusedElementDescription() {
    if (!connectOnce()) {
        return "none";
    }
    while (g_main_context_iteration(atspiContext(), FALSE)) {
    }
    GObjectRef<AtspiAccessible> element =
        state_->focused
            ? GObjectRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(state_->focused.get())))
            : focusedElement();
    if (!element) {
        return "none";
    }
    const guint pid = atspi_accessible_get_process_id(element.get(), nullptr);
    std::string application = "pid " + std::to_string(pid);
    if (GObjectRef<AtspiAccessible> app{atspi_accessible_get_application(element.get(), nullptr)}) {
        if (GText name{atspi_accessible_get_name(app.get(), nullptr)}; name && *name.get()) {
            application = escapedForLog(name.get());
        }
    }
    GText role(atspi_accessible_get_role_name(element.get(), nullptr));
    return application + " " + (role && *role.get() ? escapedForLog(role.get()) : std::string("?"));
}

}  // namespace Pravio
