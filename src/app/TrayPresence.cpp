#include "app/TrayPresence.h"

#include <xcb/xfixes.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <string>

#include "host/x11/X11Connection.h"

namespace Pravio {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
// An answer that takes longer counts as no host; a later change of the name asks again.
constexpr int watcherPatience = 3000;

// The number of the connection's screen, which names its tray selection.
int screenNumber(const X11::X11Connection& x) {
    int number = 0;
    for (auto roots = xcb_setup_roots_iterator(xcb_get_setup(x.get())); roots.rem; xcb_screen_next(&roots)) {
        if (roots.data->root == x.root()) {
            return number;
        }
        ++number;
    }
    return 0;
}

}  // namespace

TrayPresence::TrayPresence() {
    watchXEmbed();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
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
    askWatcher();
}

TrayPresence::~TrayPresence() = default;

std::optional<bool> TrayPresence::present() const {
    if (xembed_ || (statusNotifier_ && *statusNotifier_)) {
        return true;
    }
    return statusNotifier_ ? std::optional<bool>(false) : std::nullopt;
}

void TrayPresence::hostRegistered() {
    askWatcher();
}

void TrayPresence::watchXEmbed() {
    // Only a program on X has XEmbed trays.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    x_ = X11::X11Connection::open();
    if (!x_ || !x_->hasExtension(&xcb_xfixes_id)) {
        x_.reset();
        return;
    }
    xcb_connection_t* c = x_->get();
    X11::Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    selection_ = x_->atom("_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber(*x_)));
    if (!version || selection_ == XCB_ATOM_NONE) {
        x_.reset();
        return;
    }
    xfixesEvent_ = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;
    // Every change of owner from here on comes as an event: a new tray, one that quit or crashed.
    xcb_xfixes_select_selection_input(c, x_->root(), selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    X11::Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection_), nullptr));
    xembed_ = owner && owner->owner != XCB_WINDOW_NONE;
    xReadable_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    connect(xReadable_.get(), &QSocketNotifier::activated, this, [this] { readX(); });
    // What came with the replies waits in the connection's queue, not on the socket.
    readX();
}

void TrayPresence::readX() {
    xcb_connection_t* c = x_->get();
    bool owned = xembed_;
    while (X11::Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if ((event->response_type & 0x7F) == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event.get());
            if (notify->selection == selection_) {
                owned = notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                        notify->owner != XCB_WINDOW_NONE;
            }
        }
    }
    if (xcb_connection_has_error(c)) {
        // The server went away: no tray of its any more, and nothing more to read.
        xReadable_.reset();
        owned = false;
    }
    update([this, owned] { xembed_ = owned; });
    if (!xReadable_) {
        x_.reset();
    }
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
                call->deleteLater();
                if (question != asked_) {
                    return;
                }
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // No watcher on the bus, or one that can't say, is no tray.
                const bool registered = !reply.isError() && reply.value().variant().toBool();
                update([this, registered] { statusNotifier_ = registered; });
            });
}

void TrayPresence::update(const std::function<void()>& change) {
    const std::optional<bool> before = present();
    change();
    if (present() != before && onChange) {
        onChange();
    }
}

}  // namespace Pravio
