/*
 * Reads one input as each record about streams, their sources, input, the pointer and text focus,
 * so text meant for one type also tests the others' refusals.
 */
#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/Input.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/UpdateStream.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Source, Area, OpenStream, UpdateStream, StreamState, Input, CursorShape, Pointer, TextFocus>(
        asText(ByteView(data, size)));
    return 0;
}
