/*
 * Builds each heading around the header's one noun, so that a new noun changes them all.
 */
#include "shared/ui/DevicePhrases.h"

namespace Pravio {

QString DevicePhrases::mirrorThisTitle() {
    return "Mirror " + deviceNoun() + " on Another Device";
}

QString DevicePhrases::mirrorInBrowserTitle() {
    return "Mirror " + deviceNoun() + " in any browser";
}

QString DevicePhrases::mirrorOthersTitle() {
    return "Mirror other devices on " + deviceNoun();
}

}  // namespace Pravio
