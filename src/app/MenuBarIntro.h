#pragma once

#include <QWidget>

namespace Pravio {

class Defaults;

// The small panel shown at launch near the top right corner of the screen that tells a person
// the program lives in the tray, until they ask not to see it again ("intro.hidden"). Main thread
// only; at most one panel is open.
class MenuBarIntro {
public:
    // Opens the panel unless "intro.hidden" is true or one is open already.
    static void show(Defaults& defaults);
    // Closes the open panel, if any, and forgets it.
    static void close();
    // Stores true under "intro.hidden", then closes.
    static void closeForever(Defaults& defaults);
    // The open panel, or none.
    static QWidget* panel();

    static constexpr int width = 380;
    static constexpr int height = 220;
};

}  // namespace Pravio
