// A browser's attestation: a signature in either wire form, its key and the signed bytes. Both forms
// of one signature must get the same answer, and a valid one must not carry over to other bytes.

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/Possession.h"

using namespace Pravio;

namespace {

using SignatureHandle = std::unique_ptr<ECDSA_SIG, OpenSSLDeleter<ECDSA_SIG_free>>;

std::optional<Bytes> derOf(const ECDSA_SIG* signature) {
    unsigned char* out = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &out);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// 32 bytes of r, then 32 of s, into DER.
std::optional<Bytes> derFromRaw(ByteView raw) {
    SignatureHandle signature(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    if (!signature || !r || !s || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    return derOf(signature.get());
}

// Strict DER (exactly what would be written for its values) into 64 raw bytes, when r and s fit.
std::optional<Bytes> rawFromStrictDER(ByteView der) {
    const unsigned char* cursor = der.data();
    SignatureHandle signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature || cursor != der.data() + der.size() ||
        derOf(signature.get()) != Bytes(der.begin(), der.end())) {
        return std::nullopt;
    }
    Bytes raw(64);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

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
        if (const auto der = derFromRaw(signature); der && Possession::verify(*der, key, message) && !valid) {
            std::abort();
        }
    }
    if (const auto raw = rawFromStrictDER(signature);
        raw && Possession::verify(*raw, key, message) != valid) {
        std::abort();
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
