#pragma once

#include <functional>
#include <map>
#include <memory>

namespace Pravio {

// The listeners of one object's changes: any number, each removed by the token it was added
// with. A listener may add or remove listeners (itself included) while it is being told; one
// removed during a round is not called in that round, one added is called from the next. Each
// listener is one object for as long as it is listed, so what it keeps in itself lasts between rounds.
// Not thread-safe: used on the thread of the object it belongs to.
class ChangeListeners {
public:
    using Listener = std::function<void()>;

    int add(Listener listener);
    void remove(int token);
    void notify() const;
    bool empty() const { return listeners_.empty(); }

private:
    std::map<int, std::shared_ptr<Listener>> listeners_;
    int next_ = 0;
};

}  // namespace Pravio
