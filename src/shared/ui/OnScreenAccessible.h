#pragma once

class QWidget;

namespace Pravio {

// What a screen reader learns of this program's own widgets: what Qt's generic interfaces for
// buttons, labels and plain widgets say (role, name, description, states, actions, a label's
// buddy), and besides that whether the widget is on screen. Qt reports every shown widget as
// showing, also a row scrolled out of its list's view; these say it is off screen (AT-SPI: not
// "showing") until it is scrolled back in. A description falls back to the tooltip as plain text,
// never to its markup.
//
// The program's widget classes have no meta-object of their own (no Q_OBJECT), unlike every Qt
// class, so they are told apart from Qt's by that. Main thread only.
class OnScreenAccessible final {
public:
    // Makes Qt ask these interfaces first; once, after the application object is made.
    static void install();
    // Whether any part of `widget` lies inside each of its ancestors up to its window: not
    // scrolled, or clipped, wholly out of view.
    static bool onScreen(const QWidget& widget);
};

}  // namespace Pravio
