/*
 * Signs messages and converts ECDSA signatures between DER and the fixed 64-byte form. The
 * conversions go through OpenSSL's ECDSA_SIG, read by decoded() and written by encoded(), so both
 * directions share one parser and one writer.
 */
#include "shared/identity/ECDSA.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <algorithm>
#include <memory>

#include "shared/identity/OpenSSLHandles.h"

namespace Pravio {
namespace {

using SignatureHandle = std::unique_ptr<ECDSA_SIG, OpenSSLDeleter<ECDSA_SIG_free>>;

std::optional<Bytes> encoded(const ECDSA_SIG* signature) {
    unsigned char* out = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself, so it is copied and then freed
    // here.
    const int length = i2d_ECDSA_SIG(signature, &out);
    if (length <= 0) {
        return std::nullopt;
    }
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

SignatureHandle decoded(ByteView der) {
    const unsigned char* cursor = der.data();
    SignatureHandle signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    // The parser moves the cursor past what it read; if it stops short of the end, bytes trail the
    // signature and the whole is refused.
    if (signature && cursor != der.data() + der.size()) {
        signature.reset();
    }
    return signature;
}

}  // namespace

std::optional<Bytes> signSHA256DER(EVP_PKEY* key, ByteView message) {
    MDContextHandle context(EVP_MD_CTX_new());
    std::size_t size = 0;
    // The call without an output buffer only asks for the largest size the signature can take.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    Bytes signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    // A DER signature's length varies with r and s, so the buffer is cut to what was written.
    signature.resize(size);
    return signature;
}

std::optional<Bytes> signatureDERFromRaw(ByteView raw) {
    if (raw.size() != 64) {
        return std::nullopt;
    }
    BIGNUM* r = BN_bin2bn(raw.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw.data() + 32, 32, nullptr);
    SignatureHandle signature(ECDSA_SIG_new());
    // On success the signature owns r and s and frees them with itself. Until then they belong to
    // this function, which is why the failure branch frees both; BN_free accepts null.
    if (!r || !s || !signature || ECDSA_SIG_set0(signature.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::nullopt;
    }
    return encoded(signature.get());
}

std::optional<Bytes> strictSignatureDER(ByteView der) {
    const SignatureHandle signature = decoded(der);
    if (!signature) {
        return std::nullopt;
    }
    auto again = encoded(signature.get());
    // Writing the parsed values again gives their one strict form, so input that parsed but was
    // encoded another way differs here.
    if (!again || !std::equal(again->begin(), again->end(), der.begin(), der.end())) {
        return std::nullopt;
    }
    return again;
}

std::optional<Bytes> rawSignatureFromDER(ByteView der) {
    const SignatureHandle signature = decoded(der);
    if (!signature) {
        return std::nullopt;
    }
    Bytes raw(64);
    // Short values are padded with zeros on the left, so a 31-byte r still fills its 32 bytes and
    // s starts at byte 32. A value that is too long makes the call return -1.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), raw.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), raw.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace Pravio
