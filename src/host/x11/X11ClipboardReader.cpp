/*
 * Reads the X clipboard's text away from the main queue and posts the answer back to it. A read
 * goes onto the serial queue, where the session opens its connection if need be and asks the owner
 * for one target after another until one yields text. A refusal moves on to the next target, while
 * a failure ends the read. The reader and its queued reads share the session, and after
 * construction only the stop flag and its eventfd are touched from outside the queue's thread.
 */
#include "host/x11/X11ClipboardReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "host/x11/X11Connection.h"
#include "shared/base/SerialQueue.h"

namespace Pravio::X11 {
namespace {

using Clock = std::chrono::steady_clock;

// Latin-1, as the STRING target is, into UTF-8.
std::string utf8OfLatin1(std::string_view latin1) {
    // The reserve fits plain ASCII exactly; each byte from 0x80 up becomes two, so other text
    // grows past it.
    std::string out;
    out.reserve(latin1.size());
    for (const char c : latin1) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
        } else {
            // Two bytes are enough, as Latin-1 ends at U+00FF: 0xE9 gives 0xC0 | 3 = 0xC3, then
            // 0x80 | 0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return out;
}

}  // namespace

// The connection, the window the owner converts for, and the wait for the owner's answers. Made
// and used on the reader's thread, but for interrupt().
class X11ClipboardReader::Session {
public:
    Session(std::string display, std::chrono::milliseconds patience)
        : display_(std::move(display)),
          patience_(patience),
          stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Session() {
        if (stop_ >= 0) {
            ::close(stop_);
        }
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::optional<std::string> read(std::size_t atMost) {
        if (stopped_ || !ready()) {
            return std::nullopt;
        }
        // UTF-8 under its ICCCM name and its MIME one, then Latin-1.
        const std::array<xcb_atom_t, 3> targets{utf8_, mimeUTF8_, XCB_ATOM_STRING};
        for (const xcb_atom_t target : targets) {
            // An atom the server didn't give can't name a target; the others still get their turn.
            if (target == XCB_ATOM_NONE) {
                continue;
            }
            std::string text;
            switch (convert(target, atMost, text)) {
                case Outcome::text:
                    return target == XCB_ATOM_STRING ? utf8OfLatin1(text) : text;
                case Outcome::refused:
                    continue;
                // A failure may already have cost the whole patience. Asking a silent owner for
                // all three targets would make that 15 seconds at the default 5.
                case Outcome::failed:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // Any thread: the read under way gives up, and every later one answers none at once.
    void interrupt() {
        // The flag goes before the write: awaitEvent() looks at it after waking, and would go back
        // to its poll if it weren't set yet.
        stopped_ = true;
        if (stop_ >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        }
    }

private:
    enum class Outcome { text, refused, failed };

    bool ready() {
        // The window and the atoms belong to one connection, so a broken one is dropped and all of
        // them are made anew below.
        if (x_ && xcb_connection_has_error(x_->get())) {
            x_.reset();
        }
        if (x_) {
            return true;
        }
        x_ = X11Connection::open(display_.empty() ? nullptr : display_.c_str());
        if (!x_) {
            return false;
        }
        xcb_connection_t* c = x_->get();
        window_ = xcb_generate_id(c);
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        // Never mapped: it only holds the property and receives events. Property changes are
        // selected from the start because incremental() learns of each piece through them.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, x_->root(), -10, -10, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        clipboard_ = x_->atom("CLIPBOARD");
        utf8_ = x_->atom("UTF8_STRING");
        mimeUTF8_ = x_->atom("text/plain;charset=utf-8");
        incr_ = x_->atom("INCR");
        property_ = x_->atom("PRAVIO_CLIPBOARD");
        if (clipboard_ == XCB_ATOM_NONE || property_ == XCB_ATOM_NONE) {
            // Dropping the connection also drops its cached atoms, so the next read asks again. A
            // missing UTF-8 or INCR atom is no reason to give up, as read() and convert() check
            // for those.
            x_.reset();
            return false;
        }
        return true;
    }

    Outcome convert(xcb_atom_t target, std::size_t atMost, std::string& text) {
        xcb_connection_t* c = x_->get();
        // Clears what an earlier, abandoned conversion may have left, which could otherwise pass
        // for this answer.
        xcb_delete_property(c, window_, property_);
        xcb_convert_selection(c, window_, clipboard_, target, property_, XCB_CURRENT_TIME);
        x_->flush();
        const auto notify = awaitEvent([&](const xcb_generic_event_t& event) {
            // The top bit marks an event sent by another client, as an owner's answer is: 31
            // arrives as 159, and the mask brings it back to 31.
            if ((event.response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            const auto& n = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
            return n.requestor == window_ && n.selection == clipboard_ && n.target == target;
        });
        if (!notify) {
            return Outcome::failed;
        }
        // The owner can't convert to this target, or the selection has no owner and the server
        // answered itself.
        if (reinterpret_cast<const xcb_selection_notify_event_t*>(notify.get())->property == XCB_ATOM_NONE) {
            return Outcome::refused;
        }
        // Read without removing it: if this is the INCR marker, its deletion tells the owner to
        // begin, and that is left to incremental().
        const auto value = property(false, atMost);
        if (!value) {
            return Outcome::failed;
        }
        // A missing property has type XCB_ATOM_NONE, which would equal incr_ if that atom couldn't
        // be interned; hence the second test.
        if (value->type == incr_ && incr_ != XCB_ATOM_NONE) {
            return incremental(atMost, text);
        }
        xcb_delete_property(c, window_, property_);
        x_->flush();
        if (value->type == XCB_ATOM_NONE) {
            return Outcome::refused;
        }
        if (value->format != 8 || value->bytes_after > 0) {
            return Outcome::failed;
        }
        text.assign(static_cast<const char*>(xcb_get_property_value(value.get())),
                    static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
        return text.size() <= atMost ? Outcome::text : Outcome::failed;
    }

    // The owner puts the text in pieces, each once we deleted the one before; an empty piece ends it.
    Outcome incremental(std::size_t atMost, std::string& text) {
        xcb_connection_t* c = x_->get();
        // Flushed before the wait, as the owner sends nothing until it sees the marker deleted.
        xcb_delete_property(c, window_, property_);
        x_->flush();
        for (;;) {
            const auto piece = awaitEvent([&](const xcb_generic_event_t& event) {
                if ((event.response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto& p = reinterpret_cast<const xcb_property_notify_event_t&>(event);
                // Our own deletions raise this event too, with another state, and must not be
                // taken for a piece.
                return p.window == window_ && p.atom == property_ && p.state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!piece) {
                return Outcome::failed;
            }
            // Can't wrap below zero, since a piece longer than the room left is turned down before
            // it is appended. With no room left a read still asks for four bytes, so the closing
            // empty piece gets through.
            const std::size_t room = atMost - text.size();
            const auto value = property(true, room);
            x_->flush();
            if (!value || value->bytes_after > 0) {
                return Outcome::failed;
            }
            const auto length = static_cast<std::size_t>(xcb_get_property_value_length(value.get()));
            if (length == 0) {
                return Outcome::text;
            }
            if (value->format != 8 || length > room) {
                return Outcome::failed;
            }
            text.append(static_cast<const char*>(xcb_get_property_value(value.get())), length);
        }
    }

    // Our property as the owner put it, read up to `bytes` and a little more, so that a longer
    // text shows as longer; taken off the window with `remove` once it was read whole.
    Reply<xcb_get_property_reply_t> property(bool remove, std::size_t bytes) {
        xcb_connection_t* c = x_->get();
        // The length is asked for in 4-byte words, one to four bytes beyond the limit: for 10
        // bytes it is 3 words, so 11 bytes come back whole and too long, and 13 leave bytes_after
        // at 1.
        const auto words = static_cast<std::uint32_t>(bytes / 4 + 1);
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            c, xcb_get_property(c, remove ? 1 : 0, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, words),
            nullptr));
    }

    // The first event `wanted` takes, waiting at most the patience; none once the connection broke
    // or the reader was interrupted.
    template <class Wanted>
    Reply<xcb_generic_event_t> awaitEvent(const Wanted& wanted) {
        xcb_connection_t* c = x_->get();
        // The deadline is set anew on each call, so every piece of a long text has the full
        // patience to itself.
        const auto until = Clock::now() + patience_;
        for (;;) {
            // xcb may already hold events it read while waiting for a reply. Polling the socket
            // first would sleep through them, so its queue is emptied before each poll.
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
                Reply<xcb_generic_event_t> event(raw);
                if (wanted(*event)) {
                    return event;
                }
            }
            if (stopped_ || xcb_connection_has_error(c)) {
                return nullptr;
            }
            // Rounded up, so that a last 0.3 ms polls for 1 ms instead of ending the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                return nullptr;
            }
            std::array<pollfd, 2> waits{pollfd{xcb_get_file_descriptor(c), POLLIN, 0},
                                        pollfd{stop_, POLLIN, 0}};
            ::poll(waits.data(), stop_ >= 0 ? 2 : 1, static_cast<int>(left));
        }
    }

    const std::string display_;
    const std::chrono::milliseconds patience_;
    // Turned readable by interrupt() and never read back, so every later poll returns at once. It
    // is -1 when eventfd failed; a waiting read then sees the flag only when its poll ends for
    // another reason.
    const int stop_;
    std::atomic<bool> stopped_{false};
    std::unique_ptr<X11Connection> x_;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    xcb_atom_t utf8_ = XCB_ATOM_NONE;
    xcb_atom_t mimeUTF8_ = XCB_ATOM_NONE;
    xcb_atom_t incr_ = XCB_ATOM_NONE;
    xcb_atom_t property_ = XCB_ATOM_NONE;
};

std::shared_ptr<X11ClipboardReader> X11ClipboardReader::make(std::shared_ptr<Executor> main,
                                                             std::string display,
                                                             std::chrono::milliseconds patience) {
    return std::make_shared<X11ClipboardReader>(Passkey{}, std::move(main), std::move(display), patience);
}

X11ClipboardReader::X11ClipboardReader(Passkey, std::shared_ptr<Executor> main, std::string display,
                                       std::chrono::milliseconds patience)
    : main_(std::move(main)),
      session_(std::make_shared<Session>(std::move(display), patience)),
      queue_(std::make_unique<SerialQueue>("pravio.clipboard")) {}

X11ClipboardReader::~X11ClipboardReader() {
    // An owner that never answers mustn't hold the quit: the read under way ends now.
    session_->interrupt();
    queue_.reset();
}

void X11ClipboardReader::read(std::size_t atMost, Answer answer) {
    // Takes shares of the session and the executor instead of `this`, so a queued read doesn't
    // depend on the reader's lifetime.
    queue_->post([session = session_, main = main_, atMost, answer = std::move(answer)]() mutable {
        auto text = session->read(atMost);
        main->post(
            [answer = std::move(answer), text = std::move(text)]() mutable { answer(std::move(text)); });
    });
}

}  // namespace Pravio::X11
