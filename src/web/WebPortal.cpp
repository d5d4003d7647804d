/*
 * Serves the web client over HTTPS and turns some connections into WebSocket links for local
 * sessions or relays. A socket goes from acceptHTTPS through its TLS handshake to receiveHeader
 * and on to route, which answers once and closes, or hands it to upgradeLink; port-80 sockets take
 * their own path to a redirect. Until its request arrives, a connection is tracked under one ID in
 * both waiting_ and shares_, which have to change together. The work runs on the portal's queue,
 * and network handlers hold the portal weakly, so pending operations don't keep it alive.
 */
#include "web/WebPortal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <vector>

#include "shared/base/Base64.h"
#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/base/UTF8.h"
#include "shared/identity/Digest.h"
#include "shared/identity/HostID.h"
#include "shared/wire/JSONWriter.h"
#include "shared/wire/Protocol.h"
#include "web/ClientFiles.h"
#include "web/HTTPResponse.h"
#include "web/Relay.h"

namespace Pravio {

namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;

// Fixed by the WebSocket standard. The browser appends the same text to its key, so any other
// value makes it reject the 101 answer.
constexpr std::string_view webSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// An accept that fails for want of descriptors or memory is tried again after this.
constexpr std::chrono::milliseconds acceptRetry{100};

// Both members are views: the text that clientFiles() gives must outlive the table in staticFile.
struct StaticFile {
    std::string_view contentType;
    std::string_view text;
};

// Looks a name up in a table that is built on the first call and not changed afterwards, so the
// returned pointer stays valid. Only client files named in `types` get in; for any other name the
// result is null, which route answers with 404.
const StaticFile* staticFile(std::string_view name) {
    static const auto table = [] {
        std::vector<std::pair<std::string_view, StaticFile>> files;
        const std::array<std::pair<std::string_view, std::string_view>, 3> types{{
            {"index.html", "text/html; charset=utf-8"},
            {"app.css", "text/css; charset=utf-8"},
            {"app.js", "text/javascript; charset=utf-8"},
        }};
        for (const auto& file : clientFiles()) {
            for (const auto& [fileName, type] : types) {
                if (file.name == fileName) {
                    files.push_back({fileName, StaticFile{type, file.text}});
                }
            }
        }
        return files;
    }();
    for (const auto& [fileName, file] : table) {
        if (fileName == name) {
            return &file;
        }
    }
    return nullptr;
}

// Where the blank line that ends a header starts, searching from `from`.
std::optional<std::size_t> headerEnd(const Bytes& bytes, std::size_t from) {
    static constexpr std::string_view blank = "\r\n\r\n";
    const std::string_view text = asText(bytes);
    // The blank line may straddle two reads, so the search backs up three bytes. With 10 bytes
    // there before and "\r\n\r" at 7 to 9, a new "\n" completes it: the search starts at 7 and
    // finds it there.
    const auto at = text.find(blank, from >= 3 ? from - 3 : 0);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return at;
}

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        // std::tolower is undefined for negative values, which a plain char above 127 can be,
        // hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

bool offersProtocol(std::string_view header, std::string_view wanted) {
    std::size_t start = 0;
    // Goes through the comma-separated list, trimming each piece and comparing it
    // case-sensitively. For "a, b" and wanted "b", the first piece "a" fails, start becomes 2, and
    // " b" trims to a match. start may equal the size after a trailing comma; substr then gives an
    // empty piece, which is skipped.
    while (start <= header.size()) {
        const auto comma = header.find(',', start);
        std::string_view piece =
            header.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto first = piece.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            piece = piece.substr(first, piece.find_last_not_of(" \t") - first + 1);
            if (piece == wanted) {
                return true;
            }
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return false;
}

// The host part of a Host line, its port cut off, or none when it holds anything a host name or
// address literal can't (so nothing from it can end up as extra header lines).
std::optional<std::string> hostWithoutPort(std::string host) {
    // A bracketed address is cut after its "]", so the colons inside stay: "[::1]:8443" gives
    // "[::1]". Otherwise the last colon starts the port: "pc.local:8080" gives "pc.local".
    if (!host.empty() && host.front() == '[' && host.find(']') != std::string::npos) {
        host = host.substr(0, host.find(']') + 1);
    } else if (host.find(':') != std::string::npos && host.find(']') == std::string::npos) {
        host = host.substr(0, host.rfind(':'));
    }
    const bool usable = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view(".-_:[]%").find(c) != std::string_view::npos;
    });
    // A line such as ":80" is empty once its port is cut, so it counts as no host.
    if (host.empty() || !usable) {
        return std::nullopt;
    }
    return host;
}

// Text order for names, ignoring case.
bool nameBefore(const std::string& a, const std::string& b) {
    // Compares byte by byte in lower case: "alpha" comes before "Beta", though "B" has the smaller
    // byte value. "PC" and "pc" are equal here, neither before the other.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// A listening socket with the timer that delays its next accept after a failure. Handlers hold it
// by shared_ptr, so it can outlive its slot in the portal; that is why they check that the
// acceptor is still open.
struct WebPortal::Listener {
    enum class Kind { portal, standard, redirect };
    Listener(asio::io_context& context, Kind kind) : acceptor(context), retry(context), kind(kind) {}
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    // Chooses where accepted sockets go: redirect to acceptPlain, the other two to acceptHTTPS.
    Kind kind;
};

// One HTTPS connection while its request header arrives.
struct WebPortal::HeaderRead {
    std::shared_ptr<TCPLink> connection;
    Bytes bytes;
    // The connection's ID in waiting_ and shares_, given up when the header is complete or reading
    // fails.
    std::uint64_t waiting = 0;
};

// One port-80 connection: a plain socket that gets at most a redirect.
struct WebPortal::PlainConnection {
    explicit PlainConnection(tcp::socket socket) : socket(std::move(socket)) {}
    // Before the socket, so it goes after it.
    ConnectionPlaces::Place place;
    tcp::socket socket;
    // Everything read so far. Its size is checked against maxHeader after each read, so it can
    // pass the limit by at most one chunk.
    Bytes bytes;
    std::array<std::uint8_t, maxHeader> chunk;
};

std::shared_ptr<WebPortal> WebPortal::make(Settings settings) {
    return std::make_shared<WebPortal>(Passkey{}, std::move(settings));
}

// hostID_ and tls_ are made from identity_, because settings.identity has been moved from by then.
// Members are initialised in the order of their declaration, so identity_ has to be declared
// before both. tls_ may come out null, which startOnQueue reports as a failure to listen.
WebPortal::WebPortal(Passkey, Settings settings)
    : queue_(std::move(settings.queue)),
      identity_(std::move(settings.identity)),
      name_(std::move(settings.name)),
      platform_(std::move(settings.platform)),
      hostID_(hostID(identity_.fingerprint)),
      directory_(std::move(settings.directory)),
      wantedStandardPorts_(settings.wantedStandardPorts),
      openSession_(std::move(settings.openSession)),
      onReady_(std::move(settings.onReady)),
      address_(settings.address),
      tls_(TLSContext::makeWebServer(identity_.tls)),
      places_(std::move(settings.places)) {}

// The duplicates are bare descriptor numbers that nothing else closes once the portal is gone.
// Handshakes may still be running here, since their handlers hold the portal only weakly.
WebPortal::~WebPortal() {
    for (auto& [id, waiting] : waiting_) {
        if (waiting.handshakeDescriptor >= 0) {
            ::close(waiting.handshakeDescriptor);
        }
    }
}

// dispatch runs the work at once when the caller is already on the queue's context and queues it
// otherwise. The handler's shared pointer keeps the portal alive until then.
void WebPortal::start(std::uint16_t port) {
    asio::dispatch(queue_->context(), [self = shared_from_this(), port] { self->startOnQueue(port); });
}

void WebPortal::stop() {
    asio::dispatch(queue_->context(), [self = shared_from_this()] { self->stopOnQueue(); });
}

std::string WebPortal::publicOrigin(std::string_view host) const {
    std::string origin = "https://";
    origin += host;
    if (!standardPortReady()) {
        origin += ":" + std::to_string(port());
    }
    return origin;
}

// Opens the portal's own port first and the standard ones after it. When a given port can't be
// opened, it calls itself once with 0, which lets the system pick a free one; only if that fails
// too, or there is no TLS context, does it log and give up.
void WebPortal::startOnQueue(std::uint16_t port) {
    PRAVIO_DCHECK_ON(*queue_);
    std::error_code error;
    auto listener = tls_ ? openListener(port, error) : nullptr;
    if (!tls_) {
        error = std::make_error_code(std::errc::invalid_argument);
    }
    if (!listener) {
        if (port != 0 && tls_) {
            startOnQueue(0);
        } else {
            log("Web: can't listen: " + error.message());
        }
        return;
    }
    // An earlier listener is closed only now that its successor is open, so a start that fails
    // leaves it serving. Its pending accept ends with operation_aborted.
    if (listener_) {
        error_code ignored;
        listener_->acceptor.close(ignored);
    }
    listener_ = listener;
    acceptNext(listener);
    // Ready as soon as it listens; reported from the queue, after start returns.
    asio::post(queue_->context(), [weak = weak_from_this(), listener] {
        if (auto self = weak.lock()) {
            self->listenerReady(listener);
        }
    });
    if (directory_) {
        directory_->start();
    }
    openStandardPorts();
}

// Ends listening and browsing only. waiting_ and upgraded_ are left alone, so connections already
// accepted run on to their own end. Emptying the slots also makes listenerReady ignore a report
// that was posted but hasn't run yet.
void WebPortal::stopOnQueue() {
    PRAVIO_DCHECK_ON(*queue_);
    for (auto* listener : {&listener_, &standardListener_, &redirectListener_}) {
        if (*listener) {
            error_code ignored;
            (*listener)->acceptor.close(ignored);
            (*listener)->retry.cancel();
            listener->reset();
        }
    }
    standardPortReady_ = false;
    if (directory_) {
        directory_->stop();
    }
}

// Tries each endpoint in turn and returns the first that listens, or null. `error` keeps the
// latest failure even when a later endpoint then opens, so callers must go by the pointer. With
// address_ set, that address is the only one tried.
std::shared_ptr<WebPortal::Listener> WebPortal::openListener(std::uint16_t port, std::error_code& error) {
    std::vector<tcp::endpoint> endpoints;
    if (address_) {
        endpoints.emplace_back(*address_, port);
    } else {
        endpoints.emplace_back(tcp::v6(), port);
        endpoints.emplace_back(tcp::v4(), port);
    }
    for (const auto& endpoint : endpoints) {
        auto listener = std::make_shared<Listener>(queue_->context(), Listener::Kind::portal);
        error_code failure;
        listener->acceptor.open(endpoint.protocol(), failure);
        if (!failure && endpoint.protocol() == tcp::v6() && !address_) {
            // One socket for both families.
            listener->acceptor.set_option(asio::ip::v6_only(false), failure);
        }
        if (!failure) {
            // This and the IPv6 option have to be set before bind to count for it. On Linux,
            // reuse_address lets a restarted portal bind while old connections of that port are
            // still in TIME_WAIT.
            listener->acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
        }
        if (!failure) {
            listener->acceptor.bind(endpoint, failure);
        }
        if (!failure) {
            listener->acceptor.listen(asio::socket_base::max_listen_connections, failure);
        }
        if (!failure) {
            return listener;
        }
        error = failure;
        // IPv4 alone only where IPv6 is missing: a port taken is taken for both.
        if (failure != std::errc::address_family_not_supported &&
            failure != std::errc::address_not_available) {
            break;
        }
    }
    return nullptr;
}

// Keeps one accept pending per listener: the handler passes the socket on and then asks
// acceptWhenFree for the next accept. An aborted accept or a closed acceptor ends the chain.
void WebPortal::acceptNext(const std::shared_ptr<Listener>& listener) {
    listener->acceptor.async_accept(
        [weak = weak_from_this(), listener](const error_code& error, tcp::socket socket) {
            auto self = weak.lock();
            if (!self || error == asio::error::operation_aborted || !listener->acceptor.is_open()) {
                return;
            }
            if (error) {
                // Out of descriptors or memory for the moment: the listener itself is fine.
                listener->retry.expires_after(acceptRetry);
                // Accepting again at once would probably fail the same way and spin. Cancelling
                // can't take back a handler that is already queued, so the acceptor is checked as
                // well.
                listener->retry.async_wait([weak, listener](const error_code& waited) {
                    auto self = weak.lock();
                    if (self && !waited && listener->acceptor.is_open()) {
                        self->acceptNext(listener);
                    }
                });
                return;
            }
            if (listener->kind == Listener::Kind::redirect) {
                self->acceptPlain(std::move(socket));
            } else {
                self->acceptHTTPS(std::move(socket));
            }
            self->acceptWhenFree(listener);
        });
}

// With every place of the shared descriptors taken, accepting goes on once a socket has closed.
void WebPortal::acceptWhenFree(const std::shared_ptr<Listener>& listener) {
    // Without places_ there is no limit, and accepting goes straight on.
    if (!places_ || !places_->full()) {
        acceptNext(listener);
        return;
    }
    places_->whenFree([weak = weak_from_this(), queue = std::weak_ptr<SerialQueue>(queue_), listener] {
        if (const auto on = queue.lock()) {
            // Moves the work to the portal's queue, whatever thread the callback runs on. By the
            // time it gets there another user may have taken the place, so it goes through the
            // full check again instead of straight to accepting.
            on->post([weak, listener] {
                auto self = weak.lock();
                if (self && listener->acceptor.is_open()) {
                    self->acceptWhenFree(listener);
                }
            });
        }
    });
}

ConnectionPlaces::Place WebPortal::takePlace() {
    // Without a shared limit the place is null, which callers can store and drop like a real one.
    return places_ ? places_->take() : nullptr;
}

// Runs from a posted handler, so the listener may have been replaced or stopped since; comparing
// it with its slot drops such a late report. onReady_ can thus be called twice, for the portal's
// port and for the standard one, with the portal's port both times.
void WebPortal::listenerReady(const std::shared_ptr<Listener>& listener) {
    if (listener->kind == Listener::Kind::portal) {
        if (listener != listener_) {
            return;
        }
        error_code ignored;
        // Asked of the socket, because a listener opened with port 0 learns its number from the
        // system.
        port_ = listener->acceptor.local_endpoint(ignored).port();
        log("Web: https on port " + std::to_string(port_.load()));
    } else {
        if (listener != standardListener_) {
            return;
        }
        // From here on publicOrigin leaves the port out.
        standardPortReady_ = true;
        log("Web: https on port 443 too");
    }
    if (onReady_) {
        onReady_(port_.load());
    }
}

// Either port may fail to open, for instance because another program has it. Its slot then stays
// empty and the portal's own port serves on; without the HTTPS one, publicOrigin keeps naming the
// portal's port.
void WebPortal::openStandardPorts() {
    if (!wantedStandardPorts_) {
        return;
    }
    std::error_code error;
    for (auto* slot : {&standardListener_, &redirectListener_}) {
        if (*slot) {
            error_code ignored;
            (*slot)->acceptor.close(ignored);
            slot->reset();
        }
    }
    standardPortReady_ = false;
    if (auto listener = openListener(standardPort, error)) {
        // openListener makes every listener a portal one. The kind is changed before accepting
        // starts, because the accept handler goes by it.
        listener->kind = Listener::Kind::standard;
        standardListener_ = listener;
        acceptNext(listener);
        asio::post(queue_->context(), [weak = weak_from_this(), listener] {
            if (auto self = weak.lock()) {
                self->listenerReady(listener);
            }
        });
    }
    if (auto listener = openListener(redirectPort, error)) {
        listener->kind = Listener::Kind::redirect;
        redirectListener_ = listener;
        acceptNext(listener);
    }
}

// A connection beyond the places of those waiting ends one of them at once, perhaps itself, by the
// native listener's rule: a flood from other addresses can't push out a slow browser.
void WebPortal::acceptHTTPS(tcp::socket socket) {
    error_code unknown;
    const auto remote = socket.remote_endpoint(unknown);
    // A socket whose remote address can't be read any more is counted under the empty source.
    const std::uint64_t id = shares_.add(unknown ? std::string() : SourceShares::sourceOf(remote.address()));
    // The new ID is already counted, so with maxWaitingConnections waiting before, the size is one
    // over and one connection has to go. The new ID isn't in waiting_ yet, which is why it is
    // removed from shares_ directly; any other goes through endWaiting, which clears both.
    while (shares_.size() > maxWaitingConnections) {
        const std::uint64_t ending = *shares_.toEnd();
        if (ending == id) {
            shares_.remove(id);
            socket.close(unknown);
            return;
        }
        endWaiting(ending);
    }
    auto& waiting = waiting_[id];
    // The socket itself is about to move into the link, so a duplicate is kept to end the
    // handshake with. If duplicating fails, the value is negative: endWaiting then only forgets
    // the ID, and the handshake's handler closes the connection when it finds no entry.
    waiting.handshakeDescriptor = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (waiting.handshakeDescriptor >= 0) {
        // The duplicate is a descriptor of its own, so it takes a second place for as long as it
        // is open.
        waiting.duplicatePlace = takePlace();
    }
    auto place = takePlace();
    // The deadline counts from acceptance and covers the handshake too; it holds the connection
    // weakly and spares it once it has been switched to WebSocket.
    auto deadline = std::make_shared<asio::steady_timer>(queue_->context(), headerDeadline);
    const auto link = TCPLink::accept(
        std::move(socket), tls_,
        [weak = weak_from_this(), deadline, id](std::shared_ptr<TCPLink> connection, std::error_code error) {
            auto self = weak.lock();
            if (self) {
                if (const auto found = self->waiting_.find(id); found != self->waiting_.end()) {
                    // With the handshake over, the link itself can be closed and the duplicate has
                    // done its work. Setting -1 keeps endWaiting and the destructor from closing
                    // the number again after the system has given it to something else.
                    if (found->second.handshakeDescriptor >= 0) {
                        ::close(std::exchange(found->second.handshakeDescriptor, -1));
                        found->second.duplicatePlace.reset();
                    }
                    if (error || !connection) {
                        self->stopWaiting(id, false);
                    } else {
                        found->second.connection = connection;
                    }
                } else if (connection) {
                    // Ended for a newer connection while its handshake ran.
                    connection->close();
                    return;
                }
            }
            if (error || !self) {
                if (connection) {
                    connection->close();
                }
                return;
            }
            // The timer's expiry was set when it was made, so waiting on it only now still counts
            // the handshake: if headerDeadline were 10 seconds, a handshake of 4 would leave 6.
            // The handler holds the timer, which would otherwise be destroyed and the wait
            // cancelled.
            deadline->async_wait(
                [weak, deadline, id, link = std::weak_ptr<TCPLink>(connection)](const error_code& waited) {
                    auto self = weak.lock();
                    auto connection = link.lock();
                    // An answer still being written isn't spared: unless upgraded, a connection
                    // still alive at the deadline is closed.
                    if (!waited && self && connection && !self->upgraded_.contains(connection.get())) {
                        connection->close();
                    }
                    if (!waited && self) {
                        self->stopWaiting(id, false);
                    }
                });
            self->receiveHeader(std::make_shared<HeaderRead>(HeaderRead{std::move(connection), {}, id}));
        },
        headerDeadline);
    // The socket's place goes with the socket, whether a link took it or it was closed at once.
    if (const auto made = link.lock()) {
        made->holdWhileOpen(std::move(place));
    }
}

// Reads until the header is complete, calling itself after each part. The pending read's handler
// holds `read`, and with it the connection.
void WebPortal::receiveHeader(const std::shared_ptr<HeaderRead>& read) {
    read->connection->receive(
        1, maxHeader, [weak = weak_from_this(), read](Bytes data, bool isComplete, std::error_code error) {
            auto self = weak.lock();
            if (!self) {
                read->connection->close();
                return;
            }
            const std::size_t before = read->bytes.size();
            read->bytes.insert(read->bytes.end(), data.begin(), data.end());
            // Looked for before the limit and the error are checked, so a header completed by the
            // last read is still answered, even when the client has finished sending.
            if (const auto end = headerEnd(read->bytes, before)) {
                // A request arrived: the connection is no longer idle, its answer comes at once,
                // and its source has shown it is more than a flood's.
                self->stopWaiting(read->waiting, true);
                std::string text = replacingInvalidUTF8(asText(ByteView(read->bytes).first(*end)));
                // Bytes behind the blank line are kept raw for a WebSocket, whose first frames may
                // arrive with the request. For "GET / HTTP/1.1" and its blank line, *end is 14 and
                // the rest starts at 18.
                Bytes rest(read->bytes.begin() + static_cast<std::ptrdiff_t>(*end + 4), read->bytes.end());
                self->route(read->connection, text, std::move(rest));
                return;
            }
            if (isComplete || error || read->bytes.size() > maxHeader) {
                self->stopWaiting(read->waiting, false);
                read->connection->close();
                return;
            }
            self->receiveHeader(read);
        });
}

// Ends a connection that waits for its handshake or its request. One in its handshake is shut down
// through the duplicate descriptor: the handshake fails and the link ends it.
void WebPortal::endWaiting(std::uint64_t id) {
    const auto found = waiting_.find(id);
    if (found == waiting_.end()) {
        return;
    }
    // shutdown acts on the socket that both descriptors share, while closing the duplicate alone
    // would leave the link's end open. Since the entry goes next, the handshake's handler finds
    // none and doesn't close the duplicate again.
    if (found->second.handshakeDescriptor >= 0) {
        ::shutdown(found->second.handshakeDescriptor, SHUT_RDWR);
        ::close(found->second.handshakeDescriptor);
    } else if (const auto connection = found->second.connection.lock()) {
        connection->close();
    }
    stopWaiting(id, false);
}

// The one place where an ID leaves both waiting_ and shares_; were one left behind, acceptHTTPS
// would count or try to end a connection that no longer waits. `through` is true only when a
// complete header has arrived. Erasing destroys the entry but doesn't close its descriptor, so
// callers close that first.
void WebPortal::stopWaiting(std::uint64_t id, bool through) {
    waiting_.erase(id);
    shares_.remove(id, through);
}

// Picks the answer by exact path: the WebSocket, the host list, then the client's files. Text that
// doesn't parse gets the same 405 as a wrong method. `rest` matters only to the upgrade.
void WebPortal::route(const std::shared_ptr<TCPLink>& connection, const std::string& text, Bytes rest) {
    const auto request = Request::parse(text);
    if (!request || (request->method != "GET" && request->method != "HEAD")) {
        respond(connection, "405 Method Not Allowed", "text/plain", "GET only");
        return;
    }
    if (request->path == "/link") {
        upgradeLink(connection, *request, std::move(rest));
        return;
    }
    if (request->path == "/api/hosts") {
        respond(connection, "200 OK", "application/json", hostsJSON());
        return;
    }
    // Drops the leading slash, so "/app.js" looks up "app.js". The min keeps an empty path from
    // throwing: substr(1) on an empty view is out of range, while substr(0) gives "", which no
    // file has as its name. The view points into `request`, which outlives its use.
    const std::string_view name =
        request->path == "/"
            ? std::string_view("index.html")
            : std::string_view(request->path).substr(std::min<std::size_t>(1, request->path.size()));
    const StaticFile* file = staticFile(name);
    if (!file) {
        respond(connection, "404 Not Found", "text/plain", "Not here");
        return;
    }
    respond(connection, "200 OK", file->contentType,
            request->method == "HEAD" ? std::string_view() : file->text);
}

// Ends the connection whether or not the write succeeded. The handler's shared pointer keeps it
// alive until then.
void WebPortal::respond(const std::shared_ptr<TCPLink>& connection, std::string_view status,
                        std::string_view contentType, std::string_view body) {
    const std::string text = HTTPResponse::bytes(status, contentType, body);
    // The one response; the connection closes (cleanly, with close_notify) once it was written.
    connection->send(Bytes(text.begin(), text.end()), [connection](std::error_code) { connection->close(); });
}

std::size_t WebPortal::upgradedCount() const {
    PRAVIO_DCHECK_ON(*queue_);
    return upgraded_.size();
}

std::size_t WebPortal::waitingCount() const {
    PRAVIO_DCHECK_ON(*queue_);
    return waiting_.size();
}

std::size_t WebPortal::waitingSources() const {
    PRAVIO_DCHECK_ON(*queue_);
    return shares_.sources();
}

// Lists this host first, marked "this", then the others by name. The pointers into the directory's
// map stay valid throughout, because updateHosts runs on the same queue and can't replace the map
// meanwhile.
std::string WebPortal::hostsJSON() const {
    PRAVIO_DCHECK_ON(*queue_);
    std::vector<const HostDirectory::Host*> others;
    if (directory_) {
        for (const auto& [id, host] : directory_->hosts()) {
            others.push_back(&host);
        }
    }
    // The map hands the hosts over in ID order, and the stable sort keeps that order for names
    // that differ only in case, so the list doesn't shuffle between requests.
    std::stable_sort(others.begin(), others.end(),
                     [](const HostDirectory::Host* a, const HostDirectory::Host* b) {
                         return nameBefore(a->name, b->name);
                     });
    JSONWriter json;
    auto entry = [&json](const std::string& id, const std::string& name, const std::string& os, bool isThis) {
        json.beginObject();
        json.key("id");
        json.string(id);
        json.key("name");
        json.string(name);
        json.key("os");
        json.string(os);
        json.key("this");
        json.boolean(isThis);
        json.endObject();
    };
    json.beginObject();
    json.key("hosts");
    json.beginArray();
    entry(hostID_, name_, platform_, true);
    for (const auto* host : others) {
        entry(host->id, host->name, host->os, false);
    }
    json.endArray();
    json.endObject();
    return std::move(json).finish();
}

// Checks the request, answers 101, then gives the link to a relay or to a local session. Refusals
// go through respond and close the connection; after the 101 the connection belongs to the
// WebSocket link.
void WebPortal::upgradeLink(const std::shared_ptr<TCPLink>& connection, const Request& request, Bytes rest) {
    const std::string key = request.header("sec-websocket-key");
    if (lowerCased(request.header("upgrade")) != "websocket" ||
        !request.headers.contains("sec-websocket-key")) {
        respond(connection, "426 Upgrade Required", "text/plain", "WebSocket only");
        return;
    }
    const std::string origin = request.header("origin");
    if (origin.empty() || origin != "https://" + request.header("host")) {
        log("Web: refused a WebSocket from " +
            (origin.empty() ? std::string("no origin") : escapedForLog(origin)));
        respond(connection, "403 Forbidden", "text/plain", "Same origin only");
        return;
    }
    // Proves to the browser that its key was read by a WebSocket server: the 20-byte SHA-1 digest
    // becomes 28 Base64 characters.
    const std::string accept = Base64::encode(sha1(asBytes(key + std::string(webSocketGUID))));
    std::string response =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n";
    // Named only when offered, since a browser drops a connection whose answer picks a protocol it
    // didn't ask for. Without an offer the upgrade still goes ahead.
    if (offersProtocol(request.header("sec-websocket-protocol"), webSocketProtocol)) {
        response += "Sec-WebSocket-Protocol: " + std::string(webSocketProtocol) + "\r\n";
    }
    response += "\r\n";

    // Makes the header deadline, which is still running, spare this connection.
    upgraded_.insert(connection.get());
    auto link = WebSocketLink::make(*queue_, connection, std::move(rest));
    // The address serves only as a key and is never dereferenced, so the handler doesn't hold the
    // connection. Erasing it on close matters, as a later connection could get the same address
    // and would then escape its deadline.
    link->addOnClose([weak = weak_from_this(), id = static_cast<const ByteLink*>(connection.get())] {
        if (auto self = weak.lock()) {
            self->upgraded_.erase(id);
        }
    });
    // Sent before the link is handed on, so that whatever a session or relay writes comes after
    // the 101.
    connection->send(Bytes(response.begin(), response.end()));

    const auto to = request.query.find("to");
    // A missing or empty "to", or this host's own ID, means a session here; any other ID is
    // relayed.
    if (to != request.query.end() && !to->second.empty() && to->second != hostID_) {
        relay(link, to->second);
        return;
    }
    log("Web: browser session from " + connection->description());
    // Without a session handler nobody would take the link, so it is closed.
    if (openSession_) {
        openSession_(std::move(link));
    } else {
        link->close();
    }
}

// The browser supplies only an ID; the endpoint to dial comes from the directory, so it can't have
// an address of its own choosing dialled.
void WebPortal::relay(const std::shared_ptr<WebSocketLink>& link, const std::string& hostID) {
    // The two branches combine into a temporary map, a copy of the hosts or an empty one, which
    // the reference keeps alive to the end of this call.
    const auto& hosts = directory_ ? directory_->hosts() : std::map<std::string, HostDirectory::Host>{};
    const auto found = hosts.find(hostID);
    if (found == hosts.end()) {
        log("Web: relay to " + escapedForLog(hostID) + ": not on the network");
        link->sendClose(relayNotFound, "notFound");
        // Marked closed, so it leaves the upgraded list now rather than never.
        link->markClosed();
        return;
    }
    Relay::start(*queue_, link, found->second);
}

// Plain connections aren't entered in waiting_ or shares_; what bounds them is the deadline, the
// size limit and the shared places.
void WebPortal::acceptPlain(tcp::socket socket) {
    auto connection = std::make_shared<PlainConnection>(std::move(socket));
    connection->place = takePlace();
    auto deadline = std::make_shared<asio::steady_timer>(queue_->context(), redirectDeadline);
    // One deadline covers reading the request and writing the redirect. It holds the connection
    // weakly, so one that finishes early is freed at once and the timer then finds nothing to
    // close.
    deadline->async_wait(
        [deadline, weak = std::weak_ptr<PlainConnection>(connection)](const error_code& waited) {
            if (auto connection = weak.lock(); connection && !waited) {
                error_code ignored;
                connection->socket.close(ignored);
            }
        });
    // Reads until the blank line, the cap or the end; each read holds the connection.
    struct Reader {
        // A static function, because a lambda can't call itself by name. When a handler returns
        // without another read or a write, the last reference goes, and with it the socket and
        // then its place.
        static void next(std::weak_ptr<WebPortal> weak, std::shared_ptr<PlainConnection> connection) {
            auto buffer = asio::buffer(connection->chunk);
            connection->socket.async_read_some(buffer, [weak, connection](const error_code& error,
                                                                          std::size_t length) {
                auto self = weak.lock();
                const std::size_t before = connection->bytes.size();
                connection->bytes.insert(connection->bytes.end(), connection->chunk.begin(),
                                         connection->chunk.begin() + static_cast<std::ptrdiff_t>(length));
                error_code ignored;
                if (!self) {
                    connection->socket.close(ignored);
                    return;
                }
                // Comes before the error check for the same reason as in receiveHeader.
                if (const auto end = headerEnd(connection->bytes, before)) {
                    self->redirectToHTTPS(
                        connection, replacingInvalidUTF8(asText(ByteView(connection->bytes).first(*end))));
                    return;
                }
                // The end of the stream arrives as an error too, so a client that stops before the
                // blank line is closed without an answer.
                if (error || connection->bytes.size() > maxHeader) {
                    connection->socket.close(ignored);
                    return;
                }
                next(weak, connection);
            });
        }
    };
    Reader::next(weak_from_this(), connection);
}

void WebPortal::redirectToHTTPS(const std::shared_ptr<PlainConnection>& connection, const std::string& text) {
    const auto request = Request::parse(text);
    const auto host = hostWithoutPort(request ? request->header("host") : std::string());
    // Also covers text that didn't parse, since that leaves the host empty. Past this point
    // `request` is therefore known to hold a value.
    if (!host) {
        error_code ignored;
        connection->socket.close(ignored);
        return;
    }
    // The path was decoded in parsing, so a "%0D%0A" in the target is a real line break by now.
    // Encoding it again keeps it from starting a header line of its own.
    const std::string path = request->path.empty() ? std::string("/") : percentEncodedPath(request->path);
    auto response = std::make_shared<std::string>(HTTPResponse::redirect(publicOrigin(*host) + path));
    // asio::buffer only points at the text, so the handler holds the string, and the connection
    // too, until the write is done.
    asio::async_write(connection->socket, asio::buffer(*response),
                      [connection, response](const error_code&, std::size_t) {
                          error_code ignored;
                          connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
                          connection->socket.close(ignored);
                      });
}

}  // namespace Pravio
