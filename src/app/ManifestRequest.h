#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

class QSslSocket;
class QTimer;

namespace Pravio {

// One GET of a small document over HTTPS in which everything the server controls is bounded: the
// whole exchange, redirects included, has one deadline (a server that trickles a byte now and then
// can't keep it going), the response head and the body each have a byte cap, and so has the whole
// response, interim answers included (a server that never stops sending headers, or "continue",
// can't grow memory or hold the check), and a redirect is followed only to https.
//
// Threads: main thread only; `done` runs there, once, and never from inside `start`.
class ManifestRequest : public QObject {
public:
    struct Options {
        QUrl url;
        std::string userAgent;
        std::chrono::milliseconds deadline{15000};
        std::int64_t maxBodyBytes = 64 * 1024;
        // Every byte of one response counts toward this: its interim (1xx) answers, its head and
        // its body, so a server that answers "continue" without end is cut off as soon as one
        // that sends an endless body is.
        std::int64_t maxResponseBytes = 64 * 1024;
        // Certificates trusted besides the system's own.
        QList<QSslCertificate> extraAuthorities;
    };

    struct Result {
        bool complete = false;  // a whole response arrived within the bounds
        int status = 0;
        QByteArray body;
        QUrl url;  // where the response came from, after redirects
    };

    // The status line with every header is at most this long.
    static constexpr std::int64_t maxHeadBytes = 16 * 1024;
    static constexpr int maxRedirects = 5;

    ManifestRequest(Options options, std::function<void(Result)> done);
    ~ManifestRequest() override;

    void start();

private:
    enum class Framing { length, chunked, close };
    enum class Stage { head, body, chunkSize, chunkData, chunkEnd, done };

    void connectTo(const QUrl& url);
    void read();
    // Moves what the socket holds into the buffer; false once the response is over its bound.
    bool take();
    // Takes what it can from the buffer; false when the response broke a rule.
    bool consume();
    bool parseHead(const QByteArray& head);
    void ended();
    void succeed();
    void fail();
    void finish(Result result);

    Options options_;
    std::function<void(Result)> done_;
    QTimer* deadline_;
    QSslSocket* socket_ = nullptr;
    QUrl url_;
    int redirects_ = 0;
    QByteArray buffer_;
    std::int64_t received_ = 0;  // of the response now being read
    Stage stage_ = Stage::head;
    Framing framing_ = Framing::close;
    std::int64_t remaining_ = 0;
    int status_ = 0;
    QUrl location_;
    QByteArray body_;
    bool finished_ = false;
};

}  // namespace Pravio
