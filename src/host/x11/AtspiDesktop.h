#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace Pravio {

// The accessibility bus as the text-focus probe asks it: the desktop's applications, their active
// windows, the element that has the focus and what it is. Every call waits for its answer (each
// at most callTimeoutMs), so only the probe's own thread makes them, and the focus events come on
// that thread's default main context. Our own process's application is never asked: its answers
// come from our main thread, which must not be kept waiting for them, nor we for it.
class AtspiDesktop {
public:
    // An accessible object: its application's name on the bus, and its path there.
    struct Element {
        std::string bus;
        std::string path;
        bool operator==(const Element&) const = default;
    };

    enum class Focus {
        gone,  // the element or its application went away
        text,  // it takes text
        other,
    };

    // A hung application holds one call this long, not the probe for D-Bus's default 25 s.
    static constexpr int callTimeoutMs = 300;

    // None without an accessibility bus: found as the environment, the X root window of `display`
    // (the default one when empty) or the session bus tell.
    static std::unique_ptr<AtspiDesktop> connect(const std::string& display);
    ~AtspiDesktop();
    AtspiDesktop(const AtspiDesktop&) = delete;
    AtspiDesktop& operator=(const AtspiDesktop&) = delete;

    // From now on `changed` hears each element that gains or loses the focus, ours included,
    // dispatched by the calling thread's default main context.
    void followFocus(std::function<void(const Element&, bool gained)> changed);

    // The element with the focus in the active window of any application but ours; none when
    // nothing has it.
    std::optional<Element> findFocused();
    Focus inspect(const Element& element);
    // For the input log: "<application> <role>".
    std::string describe(const Element& element);
    // Whether the application with this name on the bus is this process.
    bool isOurs(const std::string& bus);

private:
    explicit AtspiDesktop(GDBusConnection* connection);
    std::optional<Element> focusedIn(const Element& window);
    std::optional<Element> focusedByWalk(const Element& root, int& visited);

    GDBusConnection* connection_;
    unsigned subscription_ = 0;
    std::function<void(const Element&, bool)> changed_;
    std::map<std::string, bool> ours_;
};

}  // namespace Pravio
