// The JSON coding of the catalog's records: displays, windows and applications (JSONRecords.cpp
// says why apart).

#include "shared/messages/AppInfo.h"
#include "shared/messages/Apps.h"
#include "shared/messages/DisplayInfo.h"
#include "shared/messages/Displays.h"
#include "shared/messages/WindowInfo.h"
#include "shared/messages/Windows.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

PRAVIO_JSON_RECORD_CODING(DisplayInfo)
PRAVIO_JSON_RECORD_CODING(Displays)
PRAVIO_JSON_RECORD_CODING(WindowInfo)
PRAVIO_JSON_RECORD_CODING(Windows)
PRAVIO_JSON_RECORD_CODING(AppInfo)
PRAVIO_JSON_RECORD_CODING(Apps)

}  // namespace Pravio
