// The JSON coding of the records that open, change and follow a stream (JSONRecords.cpp says why
// apart).

#include "shared/messages/Area.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Source.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/UpdateStream.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

PRAVIO_JSON_RECORD_CODING(Source)
PRAVIO_JSON_RECORD_CODING(Area)
PRAVIO_JSON_RECORD_CODING(OpenStream)
PRAVIO_JSON_RECORD_CODING(UpdateStream)
PRAVIO_JSON_RECORD_CODING(StreamState)

}  // namespace Pravio
