#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/base/ChangeListeners.h"

namespace Pravio {
namespace {

TEST(ChangeListeners, EveryListenerHearsEachChangeInTheOrderAdded) {
    ChangeListeners listeners;
    std::string heard;
    listeners.add([&] { heard += 'a'; });
    const int b = listeners.add([&] { heard += 'b'; });
    listeners.add([&] { heard += 'c'; });
    listeners.notify();
    listeners.remove(b);
    listeners.remove(b);  // twice, or with an unknown token: nothing happens
    listeners.remove(12345);
    listeners.notify();
    EXPECT_EQ(heard, "abcac");
}

TEST(ChangeListeners, ListenersOfAChangeThatSaysWhatChangedEachHearIt) {
    ListenersOf<char, int> listeners;
    std::string heard;
    listeners.add([&](char what, int times) { heard.append(static_cast<std::size_t>(times), what); });
    listeners.add([&](char what, int) { heard += static_cast<char>(what - 'a' + 'A'); });
    listeners.notify('x', 2);
    listeners.notify('y', 1);
    EXPECT_EQ(heard, "xxXyY");
}

// A view that closes in response to a change removes itself, or a neighbour, while the round runs.
TEST(ChangeListeners, ListenersMayRemoveAndAddDuringARound) {
    ChangeListeners listeners;
    std::string heard;
    int self = 0;
    int later = 0;
    self = listeners.add([&] {
        heard += 's';
        listeners.remove(self);
        listeners.remove(later);
        listeners.add([&] { heard += 'n'; });
    });
    later = listeners.add([&] { heard += 'l'; });
    listeners.notify();
    EXPECT_EQ(heard, "s");
    listeners.notify();
    EXPECT_EQ(heard, "sn");
    EXPECT_FALSE(listeners.empty());
}

// A listener that remembers what it saw (a flag in a mutable lambda) keeps it between rounds, and
// keeps it while it removes itself.
TEST(ChangeListeners, AListenersOwnStateLastsBetweenRounds) {
    ChangeListeners listeners;
    std::vector<int> seen;
    int token = 0;
    token = listeners.add([&, rounds = 0]() mutable {
        ++rounds;
        if (rounds == 3) {
            listeners.remove(token);
        }
        seen.push_back(rounds);
    });
    for (int round = 0; round < 4; ++round) {
        listeners.notify();
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace Pravio
