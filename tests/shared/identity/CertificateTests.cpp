/*
 * Builds certificates with makeCertificate and checks them three ways: against a byte string
 * assembled by hand, through OpenSSL's own parser and verifier, and through the openssl
 * command-line tool run in a subprocess. The tests get a key and its certificate from makeOne, or
 * make keys directly where the key itself is what varies. Offsets into the DER are shared
 * knowledge here: a 4-byte outer header, then a 201-byte signed body whose serial sits at bytes 14
 * to 29. A change to the certificate's layout therefore has to be followed in several tests at
 * once.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "shared/identity/Certificate.h"
#include "shared/identity/OpenSSLHandles.h"
#include "shared/identity/SPKI.h"
#include "support/ScratchDirectory.h"
#include "support/TestData.h"

namespace Pravio {
namespace {

using Testing::fromHex;

Bytes join(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const ByteView part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// What an outside program prints; the command's exit status is appended as "exit <n>".
std::string run(const std::string& command) {
    // Standard error is merged into the result, so a failing command's complaint shows up in the
    // test's failure message. A command killed by a signal has no exit status and is reported as
    // "exit -1", the same as a pipe that could not be opened.
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return "exit -1";
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    const int status = ::pclose(pipe);
    return output + "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

// The stream is closed when the function returns, so the bytes are on disk before an outside
// program is started on the file.
void writeFile(const std::filesystem::path& file, ByteView bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct MadeCertificate {
    PKeyHandle key;
    Bytes der;
};

// A failure to make the key or the certificate leaves der empty instead of throwing, so callers
// assert that der is not empty before they use either member.
MadeCertificate makeOne() {
    MadeCertificate made{PKeyHandle(EVP_EC_gen("P-256")), {}};
    if (made.key) {
        made.der = makeCertificate(made.key.get()).value_or(Bytes{});
    }
    return made;
}

TEST(Certificate, LayoutIsExactlyTheFixedOne) {
    const auto made = makeOne();
    ASSERT_FALSE(made.der.empty());
    const auto point = SPKI::publicPoint(made.key.get());
    ASSERT_TRUE(point);

    // Everything but the serial and the signature is fixed, byte for byte.
    ASSERT_GE(made.der.size(), 4u + 201u);
    // The serial's offset is the sum of what precedes it: 4 bytes of outer header, 3 of body
    // header, 5 of version and 2 of INTEGER tag and length, which gives 14.
    const ByteView serial = ByteView(made.der).subspan(4 + 3 + 5 + 2, 16);
    // The mask looks at two bits: the top one must be clear, or DER would read the number as
    // negative, and the lowest must be set. A nonzero first byte means DER has no leading zero to
    // drop, so the serial keeps its 16 bytes and later offsets stay put.
    EXPECT_EQ(serial[0] & 0x81, 0x01) << "positive, and the first byte never 0";
    const Bytes algorithm = fromHex("300a06082a8648ce3d040302");
    const Bytes name = join({fromHex("3011310f300d06035504030c06"), asBytes("pravio")});
    // X.509 writes years up to 2049 as UTCTime with two year digits and later years as
    // GeneralizedTime with four, hence the two different tags, 17 and 18.
    const Bytes validity =
        join({fromHex("3020170d"), asBytes("260101000000Z"), fromHex("180f"), asBytes("99991231235959Z")});
    // The sizes add up to the asserted 201: 3 header, 5 version, 2 + 16 serial, 12 algorithm, 19
    // name, 34 validity, 19 name again and 91 for the wrapped key. The length byte c6 is 198,
    // which is 201 without the 3-byte header.
    const Bytes tbs = join({fromHex("3081c6a003020102"), fromHex("0210"), serial, algorithm, name, validity,
                            name, SPKI::wrap(*point)});
    ASSERT_EQ(tbs.size(), 201u);

    const ByteView signatureBits = ByteView(made.der).subspan(4 + tbs.size() + algorithm.size());
    ASSERT_GE(signatureBits.size(), 3u + 8u);
    // The BIT STRING's length also counts the byte that gives the number of unused bits, so the
    // signature is one shorter; it starts after tag, length and that byte.
    const std::size_t signatureLength = signatureBits[1] - 1;
    const ByteView signature = signatureBits.subspan(3);
    ASSERT_EQ(signature.size(), signatureLength);
    const Bytes bitString =
        join({Bytes{0x03, static_cast<std::uint8_t>(signatureLength + 1), 0x00}, signature});
    const std::size_t bodyLength = tbs.size() + algorithm.size() + bitString.size();
    const Bytes expected = join({Bytes{0x30, 0x82, static_cast<std::uint8_t>(bodyLength >> 8),
                                       static_cast<std::uint8_t>(bodyLength & 0xFF)},
                                 tbs, algorithm, bitString});
    EXPECT_EQ(made.der, expected);
    // Apart from the signature the certificate takes 4 + 201 + 12 + 3 = 220 bytes. A P-256
    // signature in DER is at most 72 bytes, giving 292; the lower bound leaves room for r and s
    // that happen to encode shorter.
    EXPECT_GE(made.der.size(), 280u);
    EXPECT_LE(made.der.size(), 292u);

    // The signature is OpenSSL's DER ECDSA over the body and checks out under the key.
    const unsigned char* cursor = made.der.data();
    X509Handle certificate(d2i_X509(nullptr, &cursor, static_cast<long>(made.der.size())));
    ASSERT_TRUE(certificate);
    EXPECT_EQ(X509_verify(certificate.get(), made.key.get()), 1);
    MDContextHandle context(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, made.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(context.get(), signature.data(), signature.size(), tbs.data(), tbs.size()), 1);
}

TEST(Certificate, OutsideReadersAgree) {
    Testing::ScratchDirectory scratch;
    const auto made = makeOne();
    ASSERT_FALSE(made.der.empty());
    const auto file = scratch.path() / "device.der";
    writeFile(file, made.der);

    const std::string text = run("openssl x509 -inform DER -noout -text -in " + file.string());
    for (const char* expected :
         {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256", "Issuer: CN = pravio",
          "Not Before: Jan  1 00:00:00 2026 GMT", "Not After : Dec 31 23:59:59 9999 GMT",
          "Subject: CN = pravio", "Public Key Algorithm: id-ecPublicKey", "ASN1 OID: prime256v1", "exit 0"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " missing from\n" << text;
    }
    EXPECT_EQ(text.find("X509v3"), std::string::npos) << "no extensions\n" << text;

    const std::string structure = run("openssl asn1parse -inform DER -in " + file.string());
    for (const char* expected :
         {"d=1  hl=3 l= 198 cons: SEQUENCE", "cont [ 0 ]", "INTEGER           :02", ":ecdsa-with-SHA256",
          ":commonName", "UTF8STRING        :pravio", "UTCTIME           :260101000000Z",
          "GENERALIZEDTIME   :99991231235959Z", ":id-ecPublicKey", ":prime256v1", "BIT STRING", "exit 0"}) {
        EXPECT_NE(structure.find(expected), std::string::npos) << expected << " missing from\n" << structure;
    }

    // The certificate as its own trust anchor: OpenSSL checks the self-signature.
    const auto pem = scratch.path() / "device.pem";
    EXPECT_NE(run("openssl x509 -inform DER -in " + file.string() + " -out " + pem.string()).find("exit 0"),
              std::string::npos);
    // The fixed time falls in January 2027, inside the validity period, so the result does not
    // depend on the machine's clock. OpenSSL skips the signature of a trusted self-signed
    // certificate unless -check_ss_sig asks for it.
    const std::string verified =
        run("openssl verify -check_ss_sig -attime 1800000000 -CAfile " + pem.string() + " " + pem.string());
    EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
}

TEST(Certificate, EachCertificateHasANewSerialForTheSameKey) {
    PKeyHandle key(EVP_EC_gen("P-256"));
    const auto first = makeCertificate(key.get());
    const auto second = makeCertificate(key.get());
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    // Same key: only the serial and the signature differ.
    EXPECT_TRUE(std::equal(first->begin() + 30, first->begin() + 4 + 201, second->begin() + 30));
    // Bytes 14 to 29 are the serial. They are compared on their own because a differing signature
    // would already make the whole certificates unequal.
    EXPECT_FALSE(std::equal(first->begin() + 14, first->begin() + 30, second->begin() + 14));
}

TEST(Certificate, OnlyP256KeysGetOne) {
    PKeyHandle rsa(EVP_RSA_gen(2048));
    PKeyHandle p384(EVP_EC_gen("P-384"));
    // The refusals cover another key type, another curve of the right type, and no key at all.
    EXPECT_FALSE(makeCertificate(rsa.get()));
    EXPECT_FALSE(makeCertificate(p384.get()));
    EXPECT_FALSE(makeCertificate(nullptr));
}

}  // namespace
}  // namespace Pravio
