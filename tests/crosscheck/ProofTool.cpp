// Computes pairing proofs and key-possession signatures with the C++ code for the Node cross-check,
// which recomputes and checks them with WebCrypto. Every binary argument and result is Base64URL.
//   proofs CODE NONCE HOST_FINGERPRINT CLIENT_FINGERPRINT   -> {"secret":..,"clientProof":..,"hostProof":..}
//   identity STORED_KEY                                     -> {"spki":..,"fingerprint":..,"hostID":..}
//   host-signature STORED_KEY BROWSER_NONCE BROWSER_FINGERPRINT -> signature
//   verify-client SIGNATURE BROWSER_SPKI HOST_NONCE HOST_FINGERPRINT -> valid | invalid
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "shared/base/Base64URL.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Identity.h"
#include "shared/identity/P256Key.h"
#include "shared/identity/Pairing.h"
#include "shared/identity/Possession.h"
#include "shared/identity/SPKI.h"

using namespace Pravio;

namespace {

// The reason goes to stderr, so stdout carries nothing but results, and the return value becomes
// the exit status in main.
int fail(const char* why) {
    std::fprintf(stderr, "proof tool: %s\n", why);
    return 2;
}

// Decodes count arguments in order, all or nothing: one bad argument discards the rest. It doesn't
// check count against the end of argv, so callers compare argc first.
std::optional<std::vector<Bytes>> decodeAll(char** arguments, int count) {
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) {
        auto bytes = Base64URL::decode(arguments[i]);
        if (!bytes) {
            return std::nullopt;
        }
        out.push_back(std::move(*bytes));
    }
    return out;
}

std::optional<Identity> identityOf(const Bytes& stored) {
    PKeyHandle key = P256Key::fromStoredForm(stored);
    if (!key) {
        return std::nullopt;
    }
    // release() gives up the handle's ownership and the shared_ptr takes it over with
    // EVP_PKEY_free as its deleter, so the key is freed once.
    return Identity::make(std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    // argc includes the program and the command, so 6 means four arguments follow: the code and
    // three binary values.
    if (command == "proofs" && argc == 6) {
        // Decoding starts at argv[3] because the code in argv[2] is passed on as typed text, not
        // as Base64URL.
        const auto values = decodeAll(argv + 3, 3);
        if (!values) {
            return fail("bad Base64URL");
        }
        // std::tie holds references into values, so nothing is copied and the three names are
        // valid only as long as values is.
        const auto& [nonce, host, client] = std::tie((*values)[0], (*values)[1], (*values)[2]);
        const auto secret = Pairing::secret(argv[2], nonce, host, client);
        if (!secret) {
            return fail("no secret");
        }
        const auto clientProof = Pairing::clientProof(*secret, host, client);
        const auto hostProof = Pairing::hostProof(*secret, host, client);
        if (!clientProof || !hostProof) {
            return fail("no proof");
        }
        std::printf("{\"secret\":\"%s\",\"clientProof\":\"%s\",\"hostProof\":\"%s\"}\n",
                    Base64URL::encode(*secret).c_str(), Base64URL::encode(*clientProof).c_str(),
                    Base64URL::encode(*hostProof).c_str());
        return 0;
    }
    if (command == "identity" && argc == 3) {
        const auto values = decodeAll(argv + 2, 1);
        // Each step yields nullopt when the one before it did, so bad Base64URL, an unusable key
        // and a failed SPKI export all end in the same message.
        const auto identity = values ? identityOf((*values)[0]) : std::nullopt;
        const auto spki = identity ? SPKI::ofKey(identity->privateKey.get()) : std::nullopt;
        if (!spki) {
            return fail("no identity");
        }
        // The JSON is printed without escaping. Base64URL text needs none, since it has only
        // letters, digits, hyphens and underscores.
        std::printf("{\"spki\":\"%s\",\"fingerprint\":\"%s\",\"hostID\":\"%s\"}\n",
                    Base64URL::encode(*spki).c_str(), Base64URL::encode(identity->fingerprint).c_str(),
                    hostID(identity->fingerprint).c_str());
        return 0;
    }
    if (command == "host-signature" && argc == 5) {
        const auto values = decodeAll(argv + 2, 3);
        const auto identity = values ? identityOf((*values)[0]) : std::nullopt;
        if (!identity) {
            return fail("no identity");
        }
        // The order follows the command line: the stored key is value 0, then come the browser's
        // nonce and its fingerprint.
        const auto signature = Possession::hostSignature(*identity, (*values)[1], (*values)[2]);
        if (!signature) {
            return fail("no signature");
        }
        std::printf("%s\n", Base64URL::encode(*signature).c_str());
        return 0;
    }
    if (command == "verify-client" && argc == 6) {
        const auto values = decodeAll(argv + 2, 4);
        if (!values) {
            return fail("bad Base64URL");
        }
        // A signature that doesn't verify is still an answer: it prints "invalid" and exits with
        // 0. Callers have to read the output, as only unusable input gives status 2.
        const bool valid =
            Possession::verifyClientSignature((*values)[0], (*values)[1], (*values)[2], (*values)[3]);
        std::printf("%s\n", valid ? "valid" : "invalid");
        return 0;
    }
    // A known command with the wrong number of arguments ends here too, because each branch tests
    // both.
    return fail("usage: proofs | identity | host-signature | verify-client");
}
