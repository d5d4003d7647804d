// The JSON coding of what a viewer does on the host: input, the pointer, text focus, launching
// applications and window actions (JSONRecords.cpp says why apart).

#include "shared/messages/CursorShape.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/WindowAction.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

PRAVIO_JSON_RECORD_CODING(LaunchApp)
PRAVIO_JSON_RECORD_CODING(WindowAction)
PRAVIO_JSON_RECORD_CODING(Input)
PRAVIO_JSON_RECORD_CODING(CursorShape)
PRAVIO_JSON_RECORD_CODING(Pointer)
PRAVIO_JSON_RECORD_CODING(TextFocus)

}  // namespace Pravio
