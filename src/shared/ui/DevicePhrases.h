#pragma once

#include <QString>

namespace Pravio {

// The phrases that name this device in the menu window's headings, built around one noun.
class DevicePhrases final {
public:
    static QString deviceNoun() { return QStringLiteral("this computer"); }

    // "Mirror this computer on Another Device": the mirror tab's heading.
    static QString mirrorThisTitle();
    // "Mirror this computer in any browser": the browser step of the ways to watch.
    static QString mirrorInBrowserTitle();
    // "Mirror other devices on this computer": the others tab's heading.
    static QString mirrorOthersTitle();
};

}  // namespace Pravio
