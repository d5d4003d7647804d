/*
 * Reads one input as each greeting, pairing, identity, attestation, clipboard and farewell record
 * in turn; refusal by one type does not keep the next from trying the same text.
 */
#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Welcome.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Greeting, Welcome, Farewell, Pair, PairOutcome, Identify, IdentityProof, Attest, Clipboard>(
        asText(ByteView(data, size)));
    return 0;
}
