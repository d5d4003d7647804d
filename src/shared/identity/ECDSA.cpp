#include "shared/identity/ECDSA.h"

#include "shared/identity/OpenSSLHandles.h"

namespace Pravio {

std::optional<Bytes> signSHA256DER(EVP_PKEY* key, ByteView message) {
    MDContextHandle context(EVP_MD_CTX_new());
    std::size_t size = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    Bytes signature(size);
    if (EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
        return std::nullopt;
    }
    signature.resize(size);
    return signature;
}

}  // namespace Pravio
