// The JSON coding of the message records, in four files that compile side by side (each record's
// reader instantiates a parser of its own, which makes one file of them all the slowest of the
// build): the session's greeting, pairing, identity and clipboard records here; the catalog's,
// the stream's and the viewer's controls in JSONCatalogRecords.cpp, JSONStreamRecords.cpp and
// JSONControlRecords.cpp.

#include "shared/messages/Attest.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Welcome.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/JSONRecordCoder.h"

namespace Pravio {

PRAVIO_JSON_RECORD_CODING(Greeting)
PRAVIO_JSON_RECORD_CODING(Welcome)
PRAVIO_JSON_RECORD_CODING(Farewell)
PRAVIO_JSON_RECORD_CODING(Pair)
PRAVIO_JSON_RECORD_CODING(PairOutcome)
PRAVIO_JSON_RECORD_CODING(Identify)
PRAVIO_JSON_RECORD_CODING(IdentityProof)
PRAVIO_JSON_RECORD_CODING(Attest)
PRAVIO_JSON_RECORD_CODING(Clipboard)

}  // namespace Pravio
