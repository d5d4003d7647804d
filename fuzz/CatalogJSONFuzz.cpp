/*
 * Reads one input as each display, window, app, launch and window-action record, aborting when a
 * decoded record changes on being written and read back.
 */
#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Displays.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/WindowAction.h"
#include "shared/messages/Windows.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Displays, Windows, Apps, DisplayInfo, WindowInfo, AppInfo, LaunchApp, WindowAction>(
        asText(ByteView(data, size)));
    return 0;
}
