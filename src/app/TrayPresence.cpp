/*
 * Combines two independent sources into one answer of yes, no or not yet known: the owners of the
 * X tray selections and the StatusNotifier host flag on the session bus. The constructor reads the
 * selections at once and asks the bus without waiting; from then on XFixes events and D-Bus
 * signals or replies drive everything. Each of these later changes goes through update(), which
 * compares present() before and after and calls onChange only when the answer differs. Questions
 * to the bus are numbered, so a reply overtaken by a newer question or by the watcher's departure
 * is dropped.
 */
#include "app/TrayPresence.h"

#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <memory>
#include <string>

namespace Pravio {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// An answer that takes longer counts as no host; a later change of the name asks again.
constexpr int watcherPatience = 3000;

// xcb hands over replies allocated with malloc, so the caller must release them with free, on
// early returns too.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The 0 lets the server create the atom if nobody has used the name yet. A selection can so be
// followed before the first tray has ever started.
xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

TrayPresence::TrayPresence() {
    // Goes before the bus, whose answer comes later: a tray found here makes present() true
    // straight away.
    watchXEmbed();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        // Without a bus no reply will ever come, so this must be a definite no; left unset,
        // present() could stay undecided for good.
        statusNotifier_ = false;
        return;
    }
    watcherName_ =
        new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcherName_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty()) {
                    ++asked_;  // what is under way answers for the one that left
                    update([this] { statusNotifier_ = false; });
                } else {
                    askWatcher();
                }
            });
    // A watcher that gains its host later says so.
    bus.connect(watcherService, watcherPath, watcherService, QStringLiteral("StatusNotifierHostRegistered"),
                this, SLOT(hostRegistered()));
    // Asked only after both subscriptions are in place, so a host that registers in between isn't
    // missed.
    askWatcher();
}

TrayPresence::~TrayPresence() {
    // xfixesEvent_ is still 0 when watchXEmbed() gave up before installing the filter, as X
    // numbers extension events from 64. The application may already be gone at this point, hence
    // the check.
    if (QCoreApplication* application = QCoreApplication::instance(); application && xfixesEvent_) {
        application->removeNativeEventFilter(this);
    }
}

// One yes is enough, but a no needs the bus to have answered. With the selection of screen 0
// unowned and the bus silent the result is none; after a reply of false it is false; once a tray
// takes the selection it is true, whatever the bus said.
std::optional<bool> TrayPresence::present() const {
    bool xembed = false;
    for (const auto& [selection, owned] : owned_) {
        xembed = xembed || owned;
    }
    if (xembed || (statusNotifier_ && *statusNotifier_)) {
        return true;
    }
    return statusNotifier_ ? std::optional<bool>(false) : std::nullopt;
}

void TrayPresence::hostRegistered() {
    askWatcher();
}

void TrayPresence::watchXEmbed() {
    // Only a program on X has XEmbed trays, and only the toolkit's display holds its icon.
    auto* x11 = QGuiApplication::platformName() == QLatin1String("xcb")
                    ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                    : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c)) {
        return;
    }
    // This reply belongs to xcb's own cache and must not be freed, unlike those held in Reply.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    // XFixes expects a client to state its version before it makes other requests.
    Reply<xcb_xfixes_query_version_reply_t> version(
        xfixes && xfixes->present
            ? xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr)
            : nullptr,
        &std::free);
    if (!version) {
        return;
    }
    xfixesEvent_ = xfixes->first_event;
    QCoreApplication::instance()->installNativeEventFilter(this);
    int number = 0;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(c)); roots.rem;
         xcb_screen_next(&roots), ++number) {
        // One selection for each X screen: _NET_SYSTEM_TRAY_S0, then S1 and so on.
        const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(number));
        if (selection == XCB_ATOM_NONE) {
            continue;
        }
        // Every change of owner from here on comes as an event: a new tray, one that quit or crashed.
        xcb_xfixes_select_selection_input(c, roots.data->root, selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        // The owner is asked after the events are selected: a change before the question shows in
        // the reply, a later one arrives as an event. In the other order a tray starting in
        // between would go unnoticed.
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
        // An unowned selection gets its entry too, since nativeEventFilter() passes over
        // selections that aren't in the map.
        owned_[selection] = owner && owner->owner != XCB_WINDOW_NONE;
    }
}

bool TrayPresence::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off. The server
    // assigns the extension's first event number at run time, so the type is compared with the
    // stored base.
    if ((event->response_type & 0x7F) != xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        return false;
    }
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    const auto found = owned_.find(notify->selection);
    if (found != owned_.end()) {
        // The other two subtypes report that the owner's window or connection is gone, and a new
        // owner of none means the selection was given up.
        const bool owned = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                           notify->owner != XCB_WINDOW_NONE;
        update([&] { found->second = owned; });
    }
    return false;
}

void TrayPresence::askWatcher() {
    const std::uint64_t question = ++asked_;
    QDBusMessage get = QDBusMessage::createMethodCall(watcherService, watcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, watcherPatience), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, question](QDBusPendingCallWatcher* call) {
                // Comes before the check for stale replies so that those are released too; the
                // object stays valid until control returns to the event loop.
                call->deleteLater();
                // If the watcher leaves while question 1 is open, asked_ becomes 2, and a late
                // reply to question 1 can't set the flag again.
                if (question != asked_) {
                    return;
                }
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // No watcher on the bus, or one that can't say, is no tray.
                const bool registered = !reply.isError() && reply.value().variant().toBool();
                update([this, registered] { statusNotifier_ = registered; });
            });
}

// Changes to owned_ or statusNotifier_ after construction belong inside `change`, otherwise
// onChange misses them. Going from unknown to false counts as a change as well. The callback runs
// last and so sees the new state.
void TrayPresence::update(const std::function<void()>& change) {
    const std::optional<bool> before = present();
    change();
    if (present() != before && onChange) {
        onChange();
    }
}

}  // namespace Pravio
