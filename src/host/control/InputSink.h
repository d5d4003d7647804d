#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>

#include "host/control/InputEvent.h"
#include "host/control/InputTarget.h"
#include "shared/messages/Input.h"

namespace Pravio {

// Where the injector's events go: the X server through XTest on the desktop, a recording in tests.
// A desktop that the host draws itself takes each client input whole instead, with its target.
// Called on one queue only. An event the sink can't realise is dropped silently; a sink blocks for
// at most one round trip to its display and, when it had to change the keyboard mapping, the short
// wait that lets other clients pick the change up, so one that makes events is called on a queue of
// its own, never the main one; one that takes inputs whole is called on the main queue.
class InputSink {
public:
    virtual ~InputSink() = default;

    virtual void post(const InputEvent& event) = 0;

    // The injector is about to type `characters` (each one user-perceived character, as UTF-16),
    // in order. A sink that types through temporary key mappings sets up as many as it can at once,
    // so that other clients see one mapping change instead of one per character. Returns how many
    // of the leading characters are ready; the injector types those, then gives the queue back
    // before it asks again. 0 means none can be set up yet (every spare key was pressed too
    // recently to be changed safely): the injector asks again after `retryDelay`.
    virtual std::size_t prepareCharacters(std::span<const std::u16string> characters) {
        return characters.size();
    }

    static constexpr std::chrono::milliseconds retryDelay{10};

    // How many characters a second the desktop behind the sink can follow; 0 when there is no
    // limit. The injector types text no faster.
    virtual double charactersPerSecond() const { return 0; }

    // A sink that realises client inputs itself (the synthetic desktop's) answers true: the injector
    // then hands it each input whole, in arrival order, with its target, and makes no events of it.
    // Such a sink needs no grant from the system to act.
    virtual bool takesWholeInputs() const { return false; }
    virtual void take(const Input& /*input*/, const InputTarget& /*target*/) {}
};

}  // namespace Pravio
