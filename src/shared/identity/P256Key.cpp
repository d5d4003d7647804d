/*
 * Makes P-256 keys and converts them to and from the fixed-length stored form. generate draws keys
 * until one has the smaller y, storedForm joins the public point and the padded scalar, and
 * fromStoredForm rebuilds a key through OpenSSL's parameter interface and checks that its halves
 * match. The y rule applies to new keys alone: a stored key with the larger y still loads.
 */
#include "shared/identity/P256Key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>

#include "shared/identity/SPKI.h"

namespace Pravio::P256Key {
namespace {

using BigNumber = std::unique_ptr<BIGNUM, OpenSSLDeleter<BN_clear_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, OpenSSLDeleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, OpenSSLDeleter<OSSL_PARAM_free>>;

// The field prime of P-256.
constexpr std::uint8_t prime[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The point is 0x04, 32 bytes of X, then Y from offset 33. Y is compared with p - y, its
// counterpart for the same X. With a small prime such as 23, y = 5 gives 18 and passes, while y =
// 18 gives 5 and fails.
bool hasCompactY(const EVP_PKEY* key) {
    const auto point = SPKI::publicPoint(key);
    if (!point) {
        return false;
    }
    BigNumber y(BN_bin2bn(point->data() + 33, 32, nullptr));
    BigNumber p(BN_bin2bn(prime, sizeof prime, nullptr));
    BigNumber other(BN_new());
    if (!y || !p || !other || !BN_sub(other.get(), p.get(), y.get())) {
        return false;
    }
    return BN_cmp(y.get(), other.get()) <= 0;
}

// OpenSSL may answer 0 or a negative number on failure, so the result is compared with 1 rather
// than used as a truth value.
bool passesPairwiseCheck(EVP_PKEY* key) {
    PKeyContextHandle context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    return context && EVP_PKEY_pairwise_check(context.get()) == 1;
}

}  // namespace

PKeyHandle generate() {
    // Each draw has even odds of a compact point; 128 misses in a row mean the generator is broken.
    for (int attempt = 0; attempt < 128; ++attempt) {
        PKeyHandle key(EVP_EC_gen(SN_X9_62_prime256v1));
        // A failed generation ends the search at once; further attempts are for keys with the
        // larger y.
        if (!key) {
            return nullptr;
        }
        if (hasCompactY(key.get())) {
            return key;
        }
    }
    return nullptr;
}

std::optional<Bytes> storedForm(const EVP_PKEY* key) {
    auto out = SPKI::publicPoint(key);
    if (!out) {
        return std::nullopt;
    }
    BIGNUM* scalar = nullptr;
    if (!EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar)) {
        return std::nullopt;
    }
    // OpenSSL allocated this number because the pointer went in as null. The handle wipes the
    // private scalar as it frees it, on the failure path too.
    BigNumber owned(scalar);
    out->resize(storedSize);
    // Padding keeps the layout fixed: a scalar that fits in 31 bytes gets one leading zero, so the
    // total stays 65 + 32 = 97.
    if (BN_bn2binpad(owned.get(), out->data() + 65, 32) != 32) {
        return std::nullopt;
    }
    return out;
}

namespace {

PKeyHandle parseStoredForm(ByteView bytes) {
    // The size is tested first, so the reads at offset 0 and from offset 65 stay within the bytes.
    if (bytes.size() != storedSize || bytes[0] != 0x04) {
        return nullptr;
    }
    BigNumber scalar(BN_bin2bn(bytes.data() + 65, 32, nullptr));
    ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!scalar || !builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, SN_X9_62_prime256v1, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, bytes.data(), 65) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get())) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    PKeyContextHandle context(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1) {
        return nullptr;
    }
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    PKeyHandle key(raw);
    // Importing the two halves doesn't prove that the point belongs to the scalar, so a mismatched
    // pair is caught here.
    if (!passesPairwiseCheck(key.get())) {
        return nullptr;
    }
    return key;
}

}  // namespace

// Parsing is a separate function so that all its early returns pass through the one clearing of
// the error queue.
PKeyHandle fromStoredForm(ByteView bytes) {
    PKeyHandle key = parseStoredForm(bytes);
    // A refused key leaves reasons on the thread's error queue, where a later TLS call would find them.
    ERR_clear_error();
    return key;
}

}  // namespace Pravio::P256Key
