#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/identity/Fingerprint.h"
#include "shared/identity/TLSIdentity.h"

namespace Pravio::Testing {

enum class TestKey { p256, rsa };

// A fresh key and a minimal self-signed certificate for it, as a side of a TLS test presents.
// The RSA kind is one our peers must refuse.
TLSIdentity makeTestIdentity(TestKey kind = TestKey::p256);

// The fingerprint of the identity's key; none for keys other than P-256.
std::optional<Fingerprint> fingerprintOf(const TLSIdentity& identity);

// The identity as PEM files for command-line TLS tools.
struct PEMFiles {
    std::string certificate;
    std::string key;
};
PEMFiles writePEM(const TLSIdentity& identity, const std::filesystem::path& directory,
                  const std::string& stem);

}  // namespace Pravio::Testing
