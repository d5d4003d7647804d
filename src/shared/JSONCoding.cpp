/*
 * Instantiates encodeJSON and decodeJSON for the message records and the records nested in them,
 * so that code seeing only the templates' declarations can link against these copies. The work of
 * coding is in the templates; this is the list of types they are built for.
 */
#include "shared/JSONCoding.h"

#include "shared/AppInfo.h"
#include "shared/Apps.h"
#include "shared/Area.h"
#include "shared/Attest.h"
#include "shared/Clipboard.h"
#include "shared/CursorShape.h"
#include "shared/DisplayInfo.h"
#include "shared/Displays.h"
#include "shared/Farewell.h"
#include "shared/Greeting.h"
#include "shared/Identify.h"
#include "shared/IdentityProof.h"
#include "shared/Input.h"
#include "shared/JSONRecordCoder.h"
#include "shared/LaunchApp.h"
#include "shared/OpenStream.h"
#include "shared/Pair.h"
#include "shared/PairOutcome.h"
#include "shared/Pointer.h"
#include "shared/Source.h"
#include "shared/StreamState.h"
#include "shared/TextFocus.h"
#include "shared/UpdateStream.h"
#include "shared/Welcome.h"
#include "shared/WindowAction.h"
#include "shared/WindowInfo.h"
#include "shared/Windows.h"

namespace Pravio {

// Names a type's encoder and decoder together, so a record cannot get one without the other. The
// expansion ends in its own semicolon, which is why the uses below have none.
#define PRAVIO_JSON_RECORD(Record)                                 \
    template std::string encodeJSON<Record>(const Record& record); \
    template std::optional<Record> decodeJSON<Record>(std::string_view body);

// An explicit instantiation needs the complete type, so a record added here needs its header
// included above.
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
