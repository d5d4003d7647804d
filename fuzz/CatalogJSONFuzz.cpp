#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/Apps.h"
#include "shared/Displays.h"
#include "shared/LaunchApp.h"
#include "shared/WindowAction.h"
#include "shared/Windows.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Displays, Windows, Apps, DisplayInfo, WindowInfo, AppInfo, LaunchApp, WindowAction>(
        asText(ByteView(data, size)));
    return 0;
}
