#include "host/x11/AtspiTextFocusProbe.h"

#include <atspi/atspi.h>

#include <optional>

#include "host/GLibHandles.h"
#include "shared/Log.h"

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

}  // namespace

struct AtspiTextFocusProbe::State {
    // Our accessibility calls run on a context of their own, so the signals they bring are
    // dispatched by our checks, not by whichever loop owns the default context.
    GMainContextHandle context{g_main_context_new()};
    std::optional<bool> connected;  // none until the first check tries the bus
};

AtspiTextFocusProbe::AtspiTextFocusProbe() : state_(std::make_unique<State>()) {}

AtspiTextFocusProbe::~AtspiTextFocusProbe() = default;

bool AtspiTextFocusProbe::isEditingText() {
    if (!state_->connected) {
        // 0 on success, 1 when already set up in this process; either way a bus must be there.
        const int status = atspi_init();
        state_->connected = status <= 1 && atspi_get_a11y_bus() != nullptr;
        if (*state_->connected) {
            atspi_set_main_context(state_->context.get());
            atspi_set_timeout(callTimeoutMs, 2000);
        }
        if (!*state_->connected) {
            log("Text focus: no accessibility bus, so text focus reads false");
        }
    }
    if (!*state_->connected) {
        return false;
    }
    while (g_main_context_iteration(state_->context.get(), FALSE)) {
    }
    auto focused = focusedElement();
    return focused && takesText(focused.get());
}

}  // namespace Pravio
