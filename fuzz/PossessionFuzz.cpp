// A browser's attestation: a signature in either wire form, its key and the signed bytes. Both forms
// of one signature must get the same answer, and a valid one must not carry over to other bytes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/identity/ECDSA.h"
#include "shared/identity/Possession.h"

using namespace Pravio;

// Byte 0 is the signature's length, byte 1 the key's; then the signature, the key and the message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const ByteView rest(data + 2, size - 2);
    const std::size_t signatureSize = std::min<std::size_t>(data[0], rest.size());
    const std::size_t keySize = std::min<std::size_t>(data[1], rest.size() - signatureSize);
    const ByteView signature = rest.subspan(0, signatureSize);
    const ByteView key = rest.subspan(signatureSize, keySize);
    const ByteView message = rest.subspan(signatureSize + keySize);

    const bool valid = Possession::verify(signature, key, message);
    if (signature.size() == 64) {
        if (const auto der = signatureDERFromRaw(signature);
            der && Possession::verify(*der, key, message) && !valid) {
            std::abort();
        }
    }
    if (const auto strict = strictSignatureDER(signature); strict) {
        if (const auto raw = rawSignatureFromDER(*strict);
            raw && Possession::verify(*raw, key, message) != valid) {
            std::abort();
        }
    }
    if (valid) {
        Bytes longer(message.begin(), message.end());
        longer.push_back(0);
        if (Possession::verify(signature, key, longer)) {
            std::abort();
        }
        if (!message.empty()) {
            Bytes changed(message.begin(), message.end());
            changed[changed.size() / 2] ^= 0x01;
            if (Possession::verify(signature, key, changed)) {
                std::abort();
            }
        }
    }
    return 0;
}
