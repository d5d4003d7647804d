#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace Pravio {

// The listeners of one object's changes, each told what changed (`Args`, none for "something"):
// any number, each removed by the token it was added with. A listener may add or remove
// listeners (itself included) while it is being told; one removed during a round is not called
// in that round, one added is called from the next. Each listener is one object for as long as it
// is listed, so what it keeps in itself lasts between rounds.
// Not thread-safe: used on the thread of the object it belongs to.
template <class... Args>
class ListenersOf {
public:
    using Listener = std::function<void(Args...)>;

    int add(Listener listener) {
        const int token = ++next_;
        listeners_.emplace(token, std::make_shared<Listener>(std::move(listener)));
        return token;
    }
    void remove(int token) { listeners_.erase(token); }
    bool empty() const { return listeners_.empty(); }

    void notify(Args... args) const {
        // The tokens of this round, read first: a listener may change the map under the walk.
        std::vector<int> tokens;
        tokens.reserve(listeners_.size());
        for (const auto& [token, listener] : listeners_) {
            tokens.push_back(token);
        }
        for (const int token : tokens) {
            const auto found = listeners_.find(token);
            if (found == listeners_.end()) {
                continue;
            }
            // Held while it runs: the listener may remove itself.
            const std::shared_ptr<Listener> listener = found->second;
            (*listener)(args...);
        }
    }

private:
    std::map<int, std::shared_ptr<Listener>> listeners_;
    int next_ = 0;
};

using ChangeListeners = ListenersOf<>;

}  // namespace Pravio
