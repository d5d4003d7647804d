/*
 * Follows a pairing from its eight-digit code to the two proofs. Pairing::secret combines the code
 * with a nonce and both fingerprints, clientProof and hostProof derive one proof for each side
 * from that secret, and verifyProof accepts a proof only for the side and keys it was made for.
 * One test compares these results with values computed elsewhere and loaded from a fixture; the
 * others vary one input at a time. Codes are covered at both ends, as typed by a person and as
 * drawn by newCode, and constantTimeEqual is checked for its results, not its timing.
 */
#include <gtest/gtest.h>

#include <set>

#include "ProofFixture.h"
#include "shared/identity/Pairing.h"

namespace Pravio {
namespace {

using Testing::fromHex;

const Bytes nonce = fromHex("000102030405060708090a0b0c0d0e0f");
// The two fingerprints differ so that swapping host and client changes the input and can be
// noticed.
const Bytes hostFingerprint(32, 0xA1);
const Bytes clientFingerprint(32, 0xC1);

// A missing proof becomes an empty string, which cannot equal a 32-byte expected value, so the
// comparison fails without a separate check.
Bytes bytesOf(const std::optional<Pairing::Proof>& proof) {
    return proof ? Bytes(proof->begin(), proof->end()) : Bytes{};
}

TEST(Pairing, MatchesTheOutsideComputation) {
    const auto fixture = Testing::proofFixture();
    ASSERT_FALSE(fixture.is_discarded());
    // The constants are compared before the vectors, so a changed label or round count is reported
    // as such and not as a list of wrong hashes. The check that the list is not empty keeps the
    // loop from passing without testing anything.
    ASSERT_EQ(fixture["rounds"], Pairing::rounds);
    ASSERT_EQ(fixture["labels"]["pairingBind"], Pairing::bindLabel);
    ASSERT_EQ(fixture["labels"]["clientProof"], Pairing::clientProofLabel);
    ASSERT_EQ(fixture["labels"]["hostProof"], Pairing::hostProofLabel);
    ASSERT_FALSE(fixture["pairing"].empty());
    for (const auto& vector : fixture["pairing"]) {
        SCOPED_TRACE(vector["code"].get<std::string>());
        const Bytes host = fromHex(vector["hostFingerprint"]);
        const Bytes client = fromHex(vector["clientFingerprint"]);
        const auto secret =
            Pairing::secret(vector["code"].get<std::string>(), fromHex(vector["nonce"]), host, client);
        ASSERT_TRUE(secret);
        EXPECT_EQ(Bytes(secret->begin(), secret->end()), fromHex(vector["secret"]));
        EXPECT_EQ(bytesOf(Pairing::clientProof(*secret, host, client)), fromHex(vector["clientProof"]));
        EXPECT_EQ(bytesOf(Pairing::hostProof(*secret, host, client)), fromHex(vector["hostProof"]));
    }
}

TEST(Pairing, SecretNeedsExactlyEightASCIIDigits) {
    // Spaces are refused here because secret takes the code as it is; removing separators is the
    // job of normalize. The digits of other scripts are included because they are digits to
    // Unicode but take several bytes each in UTF-8. The last entry has eight characters but nine
    // bytes.
    for (const char* code : {"", "1234567", "123456789", "1234 5678", "1234567a", "١٢٣٤٥٦٧٨",
                             "１２３４５６７８", "1234567\xD9\xA1"}) {
        EXPECT_FALSE(Pairing::secret(code, nonce, hostFingerprint, clientFingerprint)) << code;
    }
    // The explicit length keeps the zero byte in the view. Passed as a plain C string, it would
    // end after seven digits and only repeat the test for length.
    EXPECT_FALSE(
        Pairing::secret(std::string_view("1234567\0", 8), nonce, hostFingerprint, clientFingerprint));
}

TEST(Pairing, SecretIsBoundToTheConnectionAndBothKeys) {
    const auto secret = Pairing::secret("12345678", nonce, hostFingerprint, clientFingerprint);
    ASSERT_TRUE(secret);
    EXPECT_EQ(Pairing::secret("12345678", nonce, hostFingerprint, clientFingerprint), secret);
    Bytes otherNonce = nonce;
    // Changing the last byte shows that the nonce is used to its end.
    otherNonce[15] ^= 1;
    EXPECT_NE(Pairing::secret("12345678", otherNonce, hostFingerprint, clientFingerprint), secret);
    EXPECT_NE(Pairing::secret("12345679", nonce, hostFingerprint, clientFingerprint), secret);
    // The same two fingerprints in exchanged roles must give another secret, so their order is
    // part of the input.
    EXPECT_NE(Pairing::secret("12345678", nonce, clientFingerprint, hostFingerprint), secret);
}

TEST(Pairing, ProofsAreDirectionalAndVerifyOnlyAsThemselves) {
    // The leading zeros matter: the code is handled as text, and "00012345" is not the number
    // 12345.
    const auto secret = Pairing::secret("00012345", nonce, hostFingerprint, clientFingerprint);
    ASSERT_TRUE(secret);
    const Bytes client = bytesOf(Pairing::clientProof(*secret, hostFingerprint, clientFingerprint));
    const Bytes host = bytesOf(Pairing::hostProof(*secret, hostFingerprint, clientFingerprint));
    ASSERT_EQ(client.size(), 32u);
    ASSERT_EQ(host.size(), 32u);
    EXPECT_NE(client, host);

    using Kind = Pairing::ProofKind;
    EXPECT_TRUE(Pairing::verifyProof(client, *secret, hostFingerprint, clientFingerprint, Kind::client));
    EXPECT_TRUE(Pairing::verifyProof(host, *secret, hostFingerprint, clientFingerprint, Kind::host));
    EXPECT_FALSE(Pairing::verifyProof(client, *secret, hostFingerprint, clientFingerprint, Kind::host));
    EXPECT_FALSE(Pairing::verifyProof(host, *secret, hostFingerprint, clientFingerprint, Kind::client));
    Bytes tampered = client;
    tampered[31] ^= 0x80;
    EXPECT_FALSE(Pairing::verifyProof(tampered, *secret, hostFingerprint, clientFingerprint, Kind::client));
    // The first 31 bytes are all correct, so this fails only if the length is compared as well.
    EXPECT_FALSE(Pairing::verifyProof(ByteView(client).first(31), *secret, hostFingerprint, clientFingerprint,
                                      Kind::client));
    EXPECT_FALSE(Pairing::verifyProof({}, *secret, hostFingerprint, clientFingerprint, Kind::client));
    EXPECT_FALSE(Pairing::verifyProof(client, *secret, clientFingerprint, hostFingerprint, Kind::client));
}

TEST(Pairing, NormalizeTypedCodes) {
    // Spaces, hyphens and the no-break space (C2 A0 in UTF-8) are dropped wherever they stand;
    // other characters, including tab, newline and underscore, make the input invalid. Two inputs
    // hold a lone C2, one followed by a digit and one at the very end, where looking for the
    // second byte must not run past the input. Some literals are split because a hex escape would
    // otherwise swallow the digits after it.
    const struct {
        const char* typed;
        std::optional<std::string> code;
    } cases[] = {
        {"12345678", "12345678"},
        {"1234 5678", "12345678"},
        {"1234-5678", "12345678"},
        {"  0123 4567  ", "01234567"},
        {"0123\xC2\xA0"
         "4567",
         "01234567"},
        {"1-2-3-4-5-6-7-8", "12345678"},
        {"1234567", std::nullopt},
        {"123456789", std::nullopt},
        {"1234 56789", std::nullopt},
        {"1234a678", std::nullopt},
        {"1234\t5678", std::nullopt},
        {"1234\n5678", std::nullopt},
        {"1234_5678", std::nullopt},
        {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8", std::nullopt},
        {"\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94\xEF\xBC\x95\xEF\xBC\x96\xEF\xBC\x97\xEF\xBC\x98",
         std::nullopt},
        {"1234\xC2"
         "5678",
         std::nullopt},
        {"1234\xC2", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Pairing::normalize(c.typed), c.code) << c.typed;
    }
}

TEST(Pairing, NewCodesAreEightDigitsFromTheWholeRange) {
    std::set<std::string> seen;
    bool leadingZero = false;
    for (int i = 0; i < 2000; ++i) {
        const auto code = Pairing::newCode();
        ASSERT_TRUE(code);
        ASSERT_EQ(code->size(), 8u);
        // Normalizing must change nothing, which together with the length of 8 means the code
        // consists of digits without separators.
        ASSERT_EQ(Pairing::normalize(*code), code);
        leadingZero = leadingZero || (*code)[0] == '0';
        seen.insert(*code);
    }
    // One code in ten begins with 0; 2000 draws all missing it would be a broken generator.
    EXPECT_TRUE(leadingZero);
    // Among 2000 draws from 10^8 codes about 0.02 repeated pairs are expected, so allowing up to
    // nine repeats leaves an ample margin.
    EXPECT_GT(seen.size(), 1990u);
}

TEST(Pairing, EveryDigitOfNewCodesIsSpreadEvenly) {
    // A generator cut to fewer digits (every code starting with 0) or skewed towards some digits
    // gives far fewer guesses than 10^8. With 20000 codes each digit is expected 2000 times in each
    // place (standard deviation about 42): a margin of 300 never fails a sound generator.
    constexpr int draws = 20000;
    // Indexed by place in the code, then by digit; each place's row adds up to the number of
    // draws.
    int counts[8][10] = {};
    int nonZeroFirst = 0;
    for (int i = 0; i < draws; ++i) {
        const auto code = Pairing::newCode();
        ASSERT_TRUE(code);
        for (int place = 0; place < 8; ++place) {
            // Subtracting '0' turns the character into its column, '7' into 7, and relies on
            // newCode returning only digits.
            ++counts[place][(*code)[place] - '0'];
        }
        nonZeroFirst += (*code)[0] != '0';
    }
    // The margin of 0.02 is 400 codes out of 20000, more than nine standard deviations.
    EXPECT_NEAR(double(nonZeroFirst) / draws, 0.9, 0.02);
    for (int place = 0; place < 8; ++place) {
        for (int digit = 0; digit < 10; ++digit) {
            EXPECT_NEAR(counts[place][digit], draws / 10, 300) << "digit " << digit << " in place " << place;
        }
    }
}

TEST(ConstantTimeEqual, ComparesWholeStrings) {
    const Bytes proof(32, 0x5A);
    Bytes lastDiffers = proof;
    lastDiffers[31] ^= 1;
    Bytes firstDiffers = proof;
    firstDiffers[0] ^= 1;
    const struct {
        const char* name;
        // The 31-byte value is a prefix of the other, so a comparison that stopped at the shorter
        // length would wrongly call them equal. Differences at both ends show that the first and
        // last bytes count.
        Bytes a;
        Bytes b;
        bool equal;
    } cases[] = {
        {"both empty", {}, {}, true},
        {"equal proofs", proof, proof, true},
        {"31 and 32 bytes", Bytes(proof.begin(), proof.end() - 1), proof, false},
        {"last byte differs", proof, lastDiffers, false},
        {"first byte differs", proof, firstDiffers, false},
        {"empty and not", {}, proof, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(constantTimeEqual(c.a, c.b), c.equal) << c.name;
    }
}

}  // namespace
}  // namespace Pravio
