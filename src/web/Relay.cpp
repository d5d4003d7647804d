/*
 * Joins a browser's WebSocket link to a TLS connection dialled to another host and pumps bytes
 * both ways until either side ends. start makes the relay and dials; ready stores the connection
 * and starts two independent loops, each of which reads a chunk, writes it to the other side and
 * reads again once that write has finished. Both loops and the link's close handler lead to end,
 * and done_, once set, tells late handlers to do nothing more.
 */
#include "web/Relay.h"

#include "shared/base/Log.h"
#include "shared/base/QueueCheck.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "web/WebSocketFrame.h"

namespace Pravio {
namespace {

// The settings of a native client, with a key and certificate that exist for this connection only.
std::shared_ptr<TLSContext> throwawayTLS() {
    auto key = P256Key::generate();
    if (!key) {
        return nullptr;
    }
    auto identity = Identity::make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
    if (!identity) {
        return nullptr;
    }
    return TCPLink::tlsOptions(identity->tls, std::nullopt, false, nullptr);
}

// Failures of reaching the host at all, as opposed to failures of the TLS handshake with it.
bool isWaiting(std::error_code error) {
    // Decides only whether ready logs the error; the relay ends on any error.
    return error == std::errc::connection_refused || error == std::errc::host_unreachable ||
           error == std::errc::network_unreachable || error == std::errc::timed_out;
}

}  // namespace

Relay::Relay(Passkey, std::shared_ptr<WebSocketLink> link) : link_(std::move(link)) {}

void Relay::start(SerialQueue& queue, std::shared_ptr<WebSocketLink> link,
                  const HostDirectory::Host& target) {
    PRAVIO_DCHECK_ON(queue);
    auto relay = std::make_shared<Relay>(Passkey{}, std::move(link));
    log("Web: relaying a browser to \"" + escapedForLog(target.name) + "\"");
    // Registered before dialling, so a browser that leaves meanwhile sets done_ and ready finds it
    // set.
    relay->link_->addOnClose([relay] { relay->end(); });
    TCPLink::dial(queue, target.endpoint, throwawayTLS(),
                  [relay](std::shared_ptr<TCPLink> connection, std::error_code error) {
                      relay->ready(std::move(connection), error);
                  });
}

void Relay::ready(std::shared_ptr<TCPLink> target, std::error_code error) {
    if (error) {
        if (isWaiting(error)) {
            log("Web: relay waiting: " + error.message());
        }
        end();
        return;
    }
    target_ = std::move(target);
    // The browser left during the dial. end had no target_ to close at that time, so the new
    // connection is closed here.
    if (done_) {
        target_->close();
        return;
    }
    browserToHost();
    hostToBrowser();
}

void Relay::browserToHost() {
    link_->receive(1, chunkSize,
                   [self = shared_from_this()](Bytes data, bool isComplete, std::error_code error) {
                       if (self->done_) {
                           return;
                       }
                       // A last read can bring data and the end together: 100 bytes with
                       // isComplete set are sent first, then end runs, and the send's handler sees
                       // `ending` and doesn't read again.
                       const bool ending = isComplete || error;
                       const bool carried = !data.empty();
                       if (carried) {
                           self->target_->send(std::move(data), [self, ending](std::error_code sendError) {
                               if (sendError) {
                                   self->end();
                               } else if (!ending && !self->done_) {
                                   self->browserToHost();
                               }
                           });
                       }
                       if (ending) {
                           self->end();
                       } else if (!carried) {
                           // An empty chunk starts no send whose handler could go on reading, so
                           // the next read starts here.
                           self->browserToHost();
                       }
                   });
}

void Relay::hostToBrowser() {
    target_->receive(1, chunkSize,
                     [self = shared_from_this()](Bytes data, bool isComplete, std::error_code error) {
                         if (self->done_) {
                             return;
                         }
                         const bool ending = isComplete || error;
                         const bool carried = !data.empty();
                         if (carried) {
                             // A failed write doesn't end the relay here; the link's closing does,
                             // through the handler added in start.
                             self->link_->writeFrame(WebSocketFrame::binary, std::move(data),
                                                     [self, ending](std::error_code) {
                                                         if (!ending && !self->done_) {
                                                             self->hostToBrowser();
                                                         }
                                                     });
                         }
                         if (ending) {
                             self->end();
                         } else if (!carried) {
                             self->hostToBrowser();
                         }
                     });
}

void Relay::end() {
    if (done_) {
        return;
    }
    // Set before anything is closed, because closing the link can run the handler from start,
    // which calls end again.
    done_ = true;
    if (target_) {
        target_->close();
    }
    link_->sendClose(WebSocketLink::normalClosure);
    link_->markClosed();
}

}  // namespace Pravio
