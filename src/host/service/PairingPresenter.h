#pragma once

namespace Pravio {

// Where the host shows its pairing prompt: a floating panel in the program, nothing in tests and
// headless hosts. The panel reads the prompt itself from the controller's published `pairing`.
// Main thread only.
class PairingPresenter {
public:
    virtual ~PairingPresenter() = default;

    // Brings the program to the front and shows the panel, centred, above other windows.
    virtual void show() = 0;
    // Orders the panel out; the next show reuses it.
    virtual void hide() = 0;
};

}  // namespace Pravio
