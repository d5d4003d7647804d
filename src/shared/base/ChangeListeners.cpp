#include "shared/base/ChangeListeners.h"

#include <vector>

namespace Pravio {

int ChangeListeners::add(Listener listener) {
    const int token = ++next_;
    listeners_.emplace(token, std::make_shared<Listener>(std::move(listener)));
    return token;
}

void ChangeListeners::remove(int token) {
    listeners_.erase(token);
}

void ChangeListeners::notify() const {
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
        (*listener)();
    }
}

}  // namespace Pravio
