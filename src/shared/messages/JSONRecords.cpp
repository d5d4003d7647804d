#include "shared/messages/AppInfo.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Area.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/Source.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/Welcome.h"
#include "shared/messages/WindowAction.h"
#include "shared/messages/WindowInfo.h"
#include "shared/messages/Windows.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

#define PRAVIO_JSON_RECORD(Record)                                 \
    template std::string encodeJSON<Record>(const Record& record); \
    template std::optional<Record> decodeJSON<Record>(std::string_view body);

PRAVIO_JSON_RECORD(Greeting)
PRAVIO_JSON_RECORD(Welcome)
PRAVIO_JSON_RECORD(Farewell)
PRAVIO_JSON_RECORD(Pair)
PRAVIO_JSON_RECORD(PairOutcome)
PRAVIO_JSON_RECORD(Identify)
PRAVIO_JSON_RECORD(IdentityProof)
PRAVIO_JSON_RECORD(Attest)
PRAVIO_JSON_RECORD(Clipboard)
PRAVIO_JSON_RECORD(DisplayInfo)
PRAVIO_JSON_RECORD(WindowInfo)
PRAVIO_JSON_RECORD(AppInfo)
PRAVIO_JSON_RECORD(Displays)
PRAVIO_JSON_RECORD(Windows)
PRAVIO_JSON_RECORD(Apps)
PRAVIO_JSON_RECORD(LaunchApp)
PRAVIO_JSON_RECORD(WindowAction)
PRAVIO_JSON_RECORD(Source)
PRAVIO_JSON_RECORD(Area)
PRAVIO_JSON_RECORD(OpenStream)
PRAVIO_JSON_RECORD(UpdateStream)
PRAVIO_JSON_RECORD(StreamState)
PRAVIO_JSON_RECORD(Input)
PRAVIO_JSON_RECORD(CursorShape)
PRAVIO_JSON_RECORD(Pointer)
PRAVIO_JSON_RECORD(TextFocus)

#undef PRAVIO_JSON_RECORD

}  // namespace Pravio
