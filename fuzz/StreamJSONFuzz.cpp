#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/CursorShape.h"
#include "shared/Input.h"
#include "shared/OpenStream.h"
#include "shared/Pointer.h"
#include "shared/StreamState.h"
#include "shared/TextFocus.h"
#include "shared/UpdateStream.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Source, Area, OpenStream, UpdateStream, StreamState, Input, CursorShape, Pointer, TextFocus>(
        asText(ByteView(data, size)));
    return 0;
}
