/*
 * Fetches one HTTPS resource over a TLS socket with a small HTTP/1.1 client of its own, and
 * reports once through a callback. start() opens the connection, and arriving bytes pass through
 * take(), which counts them, to consume(), a state machine that moves from the head to a plain or
 * chunked body. A redirect starts the same path again on a new socket. Each outcome, the deadline
 * included, goes through finish(), which lets the first one win. Head, body and whole response
 * have size limits, so a server cannot make the buffers grow without end.
 */
#include "app/ManifestRequest.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <optional>

namespace Pravio {

namespace {

// A chunk-size line is a few hex digits and perhaps an extension; anything longer is not one.
constexpr qsizetype maxChunkLine = 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The whole trimmed text must be the number: in base 16 "1a" gives 26, while "1ag", "0x1a", an
// empty text, a negative value or one too big for 64 bits gives none.
std::optional<std::int64_t> parseNumber(const QByteArray& text, int base) {
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = trimmed.constData() + trimmed.size();
    const auto [stop, error] = std::from_chars(trimmed.constData(), end, value, base);
    if (error != std::errc() || stop != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ManifestRequest::ManifestRequest(Options options, std::function<void(Result)> done)
    : options_(std::move(options)), done_(std::move(done)), deadline_(new QTimer(this)) {
    deadline_->setSingleShot(true);
    connect(deadline_, &QTimer::timeout, this, [this] { fail(); });
}

ManifestRequest::~ManifestRequest() {
    if (socket_) {
        // Signals are cut before the abort, which could otherwise call back into an object being
        // destroyed.
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }
}

void ManifestRequest::start() {
    // Started once for the whole exchange; connectTo() does not restart it, so redirects share the
    // same time.
    deadline_->start(options_.deadline);
    if (options_.url.scheme() != QLatin1String("https") || options_.url.host().isEmpty()) {
        // Put off to the event loop, so that a bad URL does not run `done` inside start().
        QTimer::singleShot(0, this, [this] { fail(); });
        return;
    }
    connectTo(options_.url);
}

// Everything read from an earlier connection is reset here, so the response limit counts per
// connection. redirects_ is left alone, since its limit covers the whole chain.
void ManifestRequest::connectTo(const QUrl& url) {
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        // Not deleted at once, because a redirect gets here from inside one of this socket's own
        // signals.
        socket_->deleteLater();
    }
    url_ = url;
    buffer_.clear();
    received_ = 0;
    body_.clear();
    stage_ = Stage::head;
    framing_ = Framing::close;
    remaining_ = 0;
    status_ = 0;
    location_ = QUrl();

    socket_ = new QSslSocket(this);
    // Qt's own buffer stays small too: what is not yet read waits in the kernel.
    socket_->setReadBufferSize(64 * 1024);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!options_.extraAuthorities.isEmpty()) {
        tls.addCaCertificates(options_.extraAuthorities);
    }
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket_->setSslConfiguration(tls);
    connect(socket_, &QSslSocket::encrypted, this, [this] {
        QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
        if (target.isEmpty()) {
            target = "/";
        }
        if (url_.hasQuery()) {
            target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
        }
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        // An IPv6 address needs brackets, or its colons would run into the port's: ::1 becomes
        // [::1].
        if (host.contains(':')) {
            host = '[' + host + ']';
        }
        // port() is -1 when the URL names none; the header then omits it and the connection uses
        // 443.
        if (url_.port() != -1) {
            host += ':' + QByteArray::number(url_.port());
        }
        const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                   "\r\nUser-Agent: " + QByteArray::fromStdString(options_.userAgent) +
                                   "\r\nAccept: application/json\r\nAccept-Encoding: identity"
                                   "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
        socket_->write(request);
    });
    connect(socket_, &QSslSocket::readyRead, this, [this] { read(); });
    connect(socket_, &QSslSocket::disconnected, this, [this] { ended(); });
    // Certificate errors are never ignored: the socket refuses the connection and reports here.
    connect(socket_, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            // The peer's close is a normal way for a body to end, so ended() judges whether the
            // answer was whole.
            ended();
        } else {
            fail();
        }
    });
    socket_->connectToHostEncrypted(url.host(), static_cast<quint16>(url.port(443)));
}

void ManifestRequest::read() {
    if (finished_ || !socket_) {
        return;
    }
    if (!take() || !consume()) {
        fail();
    }
}

bool ManifestRequest::take() {
    const QByteArray more = socket_->readAll();
    // Counts all received bytes, including heads and chunk framing, which the body limit does not
    // see.
    received_ += more.size();
    buffer_ += more;
    return received_ <= options_.maxResponseBytes;
}

// Runs as many stages as the buffer allows. False means the answer is unacceptable and the caller
// must fail; true means it is finished, redirected or waiting for more bytes. A `continue` goes
// round to the next stage with what is left in the buffer.
bool ManifestRequest::consume() {
    while (!finished_) {
        switch (stage_) {
            case Stage::head: {
                const qsizetype end = buffer_.indexOf("\r\n\r\n");
                if (end < 0) {
                    // An unfinished head is held to the same limit as a whole one, so a head that
                    // never ends is refused.
                    return buffer_.size() <= maxHeadBytes;
                }
                if (end + 4 > maxHeadBytes) {
                    return false;
                }
                const QByteArray head = buffer_.left(end);
                buffer_.remove(0, end + 4);
                if (!parseHead(head)) {
                    return false;
                }
                if (status_ >= 100 && status_ < 200) {
                    continue;  // an interim answer; the real one follows
                }
                if (isRedirect(status_) && location_.isValid()) {
                    // A relative Location is resolved against the current URL: from /x/a.json,
                    // "b.json" leads to /x/b.json. The result must be https again, so no hop can
                    // drop to plain HTTP.
                    const QUrl next = url_.resolved(location_);
                    if (next.scheme() != QLatin1String("https") || next.host().isEmpty() ||
                        ++redirects_ > maxRedirects) {
                        return false;
                    }
                    connectTo(next);
                    // connectTo() has emptied the buffer, so parsing resumes when the new socket
                    // delivers.
                    return true;
                }
                if (status_ != 200) {
                    // Nothing but a 200 makes a usable answer: its body is not worth reading.
                    succeed();
                    return true;
                }
                if (framing_ == Framing::chunked) {
                    stage_ = Stage::chunkSize;
                } else if (framing_ == Framing::length && remaining_ == 0) {
                    // Finished here because no further bytes need arrive to trigger another read.
                    succeed();
                    return true;
                } else {
                    stage_ = Stage::body;
                }
                continue;
            }
            case Stage::body: {
                // With 10 bytes remaining and 4 buffered, takes 4 and leaves 6 to wait for.
                // Without a length, everything buffered belongs to the body.
                const qsizetype take =
                    framing_ == Framing::length
                        ? static_cast<qsizetype>(std::min<std::int64_t>(remaining_, buffer_.size()))
                        : buffer_.size();
                body_ += buffer_.left(take);
                buffer_.remove(0, take);
                // Matters for a body that runs until the close; an announced length was already
                // checked with the head.
                if (body_.size() > options_.maxBodyBytes) {
                    return false;
                }
                if (framing_ == Framing::length) {
                    remaining_ -= take;
                    if (remaining_ == 0) {
                        succeed();
                    }
                }
                return true;
            }
            case Stage::chunkSize: {
                const qsizetype end = buffer_.indexOf("\r\n");
                if (end < 0) {
                    return buffer_.size() <= maxChunkLine;
                }
                QByteArray line = buffer_.left(end);
                buffer_.remove(0, end + 2);
                // An extension after the size is dropped: "1a;x=y" is read as "1a", 26 bytes.
                if (const qsizetype extension = line.indexOf(';'); extension >= 0) {
                    line.truncate(extension);
                }
                const auto size = parseNumber(line, 16);
                // Checked before the data is read, by subtracting so that a huge size cannot
                // overflow a sum. With a limit of 100 and 60 bytes held, 41 is refused and 40
                // taken.
                if (!size || *size > options_.maxBodyBytes - body_.size()) {
                    return false;
                }
                if (*size == 0) {
                    succeed();  // trailers, if any, are of no interest
                    return true;
                }
                remaining_ = *size;
                stage_ = Stage::chunkData;
                continue;
            }
            case Stage::chunkData: {
                const auto take = static_cast<qsizetype>(std::min<std::int64_t>(remaining_, buffer_.size()));
                body_ += buffer_.left(take);
                buffer_.remove(0, take);
                remaining_ -= take;
                if (remaining_ > 0) {
                    return true;
                }
                stage_ = Stage::chunkEnd;
                continue;
            }
            case Stage::chunkEnd:
                // The line break that closes a chunk may itself arrive in two pieces.
                if (buffer_.size() < 2) {
                    return true;
                }
                if (!buffer_.startsWith("\r\n")) {
                    return false;
                }
                buffer_.remove(0, 2);
                stage_ = Stage::chunkSize;
                continue;
            case Stage::done:
                return true;
        }
    }
    return true;
}

// Runs for each head, interim ones too, and resets what the previous one set. Splitting at the
// line feed leaves a carriage return on each line, which trimmed() removes.
bool ManifestRequest::parseHead(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray statusLine = lines.front().trimmed();
    // In "HTTP/1.1 200 OK" the space is at index 8 and the status at 9 to 11, hence at least 12
    // characters.
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
        return false;
    }
    const auto status = parseNumber(statusLine.mid(9, 3), 10);
    if (!status || *status < 100 || *status > 599) {
        return false;
    }
    status_ = static_cast<int>(*status);
    framing_ = Framing::close;
    remaining_ = 0;
    location_ = QUrl();
    bool chunked = false;
    std::optional<std::int64_t> length;
    for (qsizetype index = 1; index < lines.size(); ++index) {
        const QByteArray& line = lines[index];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            return false;
        }
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            length = parseNumber(value, 10);
            if (!length) {
                return false;
            }
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().endsWith("chunked");
        } else if (name == "location") {
            location_ = QUrl::fromEncoded(value, QUrl::StrictMode);
        }
    }
    // Chunked framing wins over a Content-Length. Framing is only set for a 200, as no other body
    // is read.
    if (status_ == 200 && chunked) {
        framing_ = Framing::chunked;
    } else if (status_ == 200 && length) {
        // Refuses an oversized body before any of it is collected.
        if (*length > options_.maxBodyBytes) {
            return false;
        }
        framing_ = Framing::length;
        remaining_ = *length;
    }
    return true;
}

void ManifestRequest::ended() {
    if (finished_ || !socket_) {
        return;
    }
    // The last bytes may still sit unread in the socket when the close is reported, so they are
    // taken in first.
    if (!take() || !consume()) {
        fail();
        return;
    }
    // With neither length nor chunks, the close itself marks the body's end; with either, an early
    // close means the body was cut short.
    if (stage_ == Stage::body && framing_ == Framing::close) {
        succeed();
    } else {
        fail();
    }
}

void ManifestRequest::succeed() {
    stage_ = Stage::done;
    // True means an answer was received, not that it was a 200: a 404 also comes this way, with an
    // empty body. The URL is the one reached after redirects.
    finish(Result{true, status_, body_, url_});
}

void ManifestRequest::fail() {
    finish(Result{});
}

void ManifestRequest::finish(Result result) {
    // The deadline, a socket error and a completed body may compete; later calls change nothing.
    if (finished_) {
        return;
    }
    finished_ = true;
    stage_ = Stage::done;
    deadline_->stop();
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        // finish() can run inside a signal of this very socket, so its deletion waits for the
        // event loop.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    buffer_.clear();
    body_.clear();
    // The owner may let go of this request from inside `done`.
    auto done = std::move(done_);
    if (done) {
        done(std::move(result));
    }
}

}  // namespace Pravio
