#include <cstdint>

#include "JSONRoundTrip.h"
#include "shared/Attest.h"
#include "shared/Clipboard.h"
#include "shared/Farewell.h"
#include "shared/Greeting.h"
#include "shared/Identify.h"
#include "shared/IdentityProof.h"
#include "shared/Pair.h"
#include "shared/PairOutcome.h"
#include "shared/Welcome.h"

using namespace Pravio;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    decodeAsEach<Greeting, Welcome, Farewell, Pair, PairOutcome, Identify, IdentityProof, Attest, Clipboard>(
        asText(ByteView(data, size)));
    return 0;
}
