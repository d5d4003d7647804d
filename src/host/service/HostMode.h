#pragma once

#include <string_view>

namespace Pravio {

// Which desktop the host offers. The mode picks the key's account, where the paired list is
// stored, whether the listener advertises itself, and the host's name.
enum class HostMode {
    normal,     // the real desktop
    synthetic,  // the built-in invented desktop
    demo,       // the invented desktop drawn from a demo description
};

// Whether the listener advertises itself on the network: an invented desktop is found by address.
constexpr bool advertises(HostMode mode) {
    return mode == HostMode::normal;
}

// What the start line says after the version: which desktop is offered.
constexpr std::string_view startNote(HostMode mode) {
    return mode == HostMode::normal ? "" : " (synthetic)";
}

// What the listener's name says after the host's: the built-in desktop is told from the real one;
// a demo goes by its own name.
constexpr std::string_view listenerNameNote(HostMode mode) {
    return mode == HostMode::synthetic ? " (synthetic)" : "";
}

// The key-store account of the host's key in each mode.
constexpr std::string_view hostKeyAccount(HostMode mode) {
    switch (mode) {
        case HostMode::normal:
            return "host-key";
        case HostMode::synthetic:
            return "host-key-synthetic";
        case HostMode::demo:
            return "host-key-demo";
    }
    return "host-key";
}

// The user-defaults key of the paired-device list in each mode, so that a demo never sees the
// devices paired with the real desktop.
constexpr std::string_view pairedDevicesKey(HostMode mode) {
    switch (mode) {
        case HostMode::normal:
            return "pairedDevices";
        case HostMode::synthetic:
            return "pairedDevicesSynthetic";
        case HostMode::demo:
            return "pairedDevicesDemo";
    }
    return "pairedDevices";
}

}  // namespace Pravio
