#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "shared/base/Base64URL.h"
#include "shared/identity/HostID.h"
#include "shared/identity/Pairing.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "support/viewing/ViewerFixture.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::pumpUntil;
using Testing::TestPeer;

struct HostLinkPairing : Testing::ViewerFixture {
    TestPeer peer;
    std::shared_ptr<HostLink> link;

    // The secret the host derives from the code it showed.
    Pairing::Secret hostSecret(const std::string& code) {
        const Bytes nonce = *Base64URL::decode(*peer.welcome(false).nonce);
        return *Pairing::secret(code, nonce, peer.fingerprint(), client.fingerprint);
    }

    // Submits a code and takes the proof the host receives, checked against the host's own secret.
    bool submitAndCheck(const std::string& typed, const std::string& code) {
        link->submitCode(typed);
        EXPECT_TRUE(link->pairingBusy());
        auto pair = peer.nextOf(main, MessageType::pair);
        if (!pair) {
            return false;
        }
        const auto body = decodeJSON<Pair>(ByteView(pair->body));
        EXPECT_TRUE(body);
        EXPECT_EQ(body->proof.size(), 43u);
        const auto proof = Base64URL::decode(body->proof);
        return proof && Pairing::verifyProof(*proof, hostSecret(code), peer.fingerprint(), client.fingerprint,
                                             Pairing::ProofKind::client);
    }

    PairOutcome success(const std::string& code) {
        const auto proof = *Pairing::hostProof(hostSecret(code), peer.fingerprint(), client.fingerprint);
        PairOutcome outcome;
        outcome.ok = true;
        outcome.proof = Base64URL::encode(proof);
        outcome.hostID = peer.hostID();
        outcome.name = "Paired Host";
        return outcome;
    }

    void pairing() { link = welcomed(peer, false); }
};

TEST_F(HostLinkPairing, RightCodeSavesTheHostUnderTheHandshakeKey) {
    pairing();
    ASSERT_TRUE(submitAndCheck("1234 5678", "12345678"));
    PairOutcome outcome = success("12345678");
    // The host ID the outcome claims is not what the record is saved under.
    outcome.hostID = hostID(*Testing::fingerprintOf(Testing::makeTestIdentity()));
    peer.sendJSON(MessageType::pairOutcome, outcome);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
    EXPECT_FALSE(link->pairingBusy());
    ASSERT_EQ(viewer->saved().size(), 1u);
    EXPECT_EQ(viewer->saved()[0],
              (SavedHost{peer.hostID(), "Paired Host", Base64URL::encode(peer.fingerprint()), "linux"}));
}

TEST_F(HostLinkPairing, TypedSeparatorsGiveTheSameProof) {
    for (const std::string typed : {"12345678", "1234-5678", "12\u00A034 56-78"}) {
        SCOPED_TRACE(typed);
        pairing();
        EXPECT_TRUE(submitAndCheck(typed, "12345678"));
        peer.sendJSON(MessageType::pairOutcome, PairOutcome{false, {}, {}, {}, "wrong", 3});
        ASSERT_TRUE(pumpUntil(main, [&] { return !link->pairingBusy(); }));
    }
}

TEST_F(HostLinkPairing, MalformedCodeSendsNothing) {
    pairing();
    for (const std::string typed : {"1234567", "1234567a", "123456789", ""}) {
        link->submitCode(typed);
        EXPECT_EQ(link->status(), "A code has 8 digits.") << typed;
        EXPECT_FALSE(link->pairingBusy());
    }
    // A second code while the first is on its way is refused too.
    link->submitCode("11112222");
    link->submitCode("33334444");
    ASSERT_TRUE(peer.nextOf(main, MessageType::pair));
    main.runPending();
    EXPECT_FALSE(peer.nextOf(main, MessageType::pair, 500ms));
}

TEST_F(HostLinkPairing, HostThatCannotProveTheCodeIsNeverSaved) {
    struct Case {
        const char* name;
        std::optional<std::string> proof;
    };
    const Case cases[] = {
        {"no proof", std::nullopt},
        {"undecodable proof", "not base64url!"},
        {"proof of another code",
         Base64URL::encode(*Pairing::hostProof(*Pairing::secret("87654321", {}, {}, {}), {}, {}))},
        {"the client's own proof echoed", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pairing();
        ASSERT_TRUE(submitAndCheck("12345678", "12345678"));
        PairOutcome outcome = success("12345678");
        outcome.proof = c.proof;
        if (std::string(c.name) == "the client's own proof echoed") {
            outcome.proof = Base64URL::encode(
                *Pairing::clientProof(hostSecret("12345678"), peer.fingerprint(), client.fingerprint));
        }
        peer.sendJSON(MessageType::pairOutcome, outcome);
        ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::closed; }));
        EXPECT_EQ(link->status(), "Test Host couldn\u2019t prove it knows the code.");
        EXPECT_TRUE(viewer->saved().empty());
    }
}

TEST_F(HostLinkPairing, RefusalsEndOrKeepThePairing) {
    struct Case {
        std::optional<std::string> reason;
        HostLink::Phase phase;
        const char* status;
    };
    const Case cases[] = {
        {"wrong", HostLink::Phase::pairing, "That code is wrong."},
        {"expired", HostLink::Phase::closed, "The code expired. Connect again for a new one."},
        {"locked", HostLink::Phase::closed, "Too many wrong codes. Connect again for a new one."},
        {"notStored", HostLink::Phase::closed, "Test Host couldn't save the pairing. Try again later."},
        {"other", HostLink::Phase::closed, "Pairing failed."},
        {std::nullopt, HostLink::Phase::closed, "Pairing failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason.value_or("(none)"));
        pairing();
        ASSERT_TRUE(submitAndCheck("12345678", "12345678"));
        peer.sendJSON(MessageType::pairOutcome, PairOutcome{false, {}, {}, {}, c.reason, 2});
        ASSERT_TRUE(pumpUntil(main, [&] { return !link->pairingBusy() && link->status() == c.status; }));
        EXPECT_EQ(link->phase(), c.phase);
        EXPECT_TRUE(viewer->saved().empty());
    }
    // After "wrong" the next code goes through.
    pairing();
    ASSERT_TRUE(submitAndCheck("12345678", "12345678"));
    peer.sendJSON(MessageType::pairOutcome, PairOutcome{false, {}, {}, {}, "wrong", 2});
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->pairingBusy(); }));
    ASSERT_TRUE(submitAndCheck("87654321", "87654321"));
    peer.sendJSON(MessageType::pairOutcome, success("87654321"));
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::connected; }));
}

TEST_F(HostLinkPairing, UndecodableOutcomeOnlyEndsTheWait) {
    pairing();
    ASSERT_TRUE(submitAndCheck("12345678", "12345678"));
    peer.send(MessageType::pairOutcome, 0, asBytes("{\"ok\": \"yes\"}"));
    ASSERT_TRUE(pumpUntil(main, [&] { return !link->pairingBusy(); }));
    EXPECT_EQ(link->phase(), HostLink::Phase::pairing);
    EXPECT_TRUE(viewer->saved().empty());
}

TEST_F(HostLinkPairing, WelcomeWithoutNoncePairsWithAnEmptyNonce) {
    link = dial(peer);
    ASSERT_TRUE(peer.accept(main));
    ASSERT_TRUE(peer.nextOf(main, MessageType::greet));
    Welcome welcome = peer.welcome(false);
    welcome.nonce.reset();
    peer.sendJSON(MessageType::welcome, welcome);
    ASSERT_TRUE(pumpUntil(main, [&] { return link->phase() == HostLink::Phase::pairing; }));
    link->submitCode("12345678");
    auto pair = peer.nextOf(main, MessageType::pair);
    ASSERT_TRUE(pair);
    const auto secret = *Pairing::secret("12345678", {}, peer.fingerprint(), client.fingerprint);
    const auto proof = Base64URL::decode(decodeJSON<Pair>(ByteView(pair->body))->proof);
    ASSERT_TRUE(proof);
    EXPECT_TRUE(Pairing::verifyProof(*proof, secret, peer.fingerprint(), client.fingerprint,
                                     Pairing::ProofKind::client));
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST_F(HostLinkPairing, HostNamesAreKeptAndSavedCutTo256Characters) {
    const struct {
        const char* name;
        std::string sent;
        std::string kept;
    } cases[] = {
        {"a megabyte", std::string(1 << 20, 'x'), std::string(256, 'x')},
        {"two-byte characters", repeated("\u00e9", 300), repeated("\u00e9", 256)},
        {"four-byte characters", repeated("\U0001F5A5", 257), repeated("\U0001F5A5", 256)},
        {"exactly 256", std::string(256, 'n'), std::string(256, 'n')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The name of a paired host's welcome.
            TestPeer known;
            saveHost(known);
            auto paired = dial(known);
            ASSERT_TRUE(known.accept(main));
            ASSERT_TRUE(known.nextOf(main, MessageType::greet));
            known.sendJSON(MessageType::welcome, known.welcome(true, c.sent));
            ASSERT_TRUE(pumpUntil(main, [&] { return paired->phase() == HostLink::Phase::connected; }));
            EXPECT_TRUE(paired->name() == c.kept) << paired->name().size() << " bytes";
            const auto saved =
                std::find_if(viewer->saved().begin(), viewer->saved().end(),
                             [&](const SavedHost& host) { return host.hostID == known.hostID(); });
            ASSERT_NE(saved, viewer->saved().end());
            EXPECT_TRUE(saved->name == c.kept) << saved->name.size() << " bytes";
            viewer->forget(known.hostID());
        }
        {
            // The name of a pairing outcome.
            TestPeer stranger;
            auto pairing = welcomed(stranger, false);
            pairing->submitCode("12345678");
            ASSERT_TRUE(stranger.nextOf(main, MessageType::pair));
            const Bytes nonce = *Base64URL::decode(*stranger.welcome(false).nonce);
            const auto secret =
                *Pairing::secret("12345678", nonce, stranger.fingerprint(), client.fingerprint);
            PairOutcome outcome;
            outcome.ok = true;
            outcome.proof =
                Base64URL::encode(*Pairing::hostProof(secret, stranger.fingerprint(), client.fingerprint));
            outcome.name = c.sent;
            stranger.sendJSON(MessageType::pairOutcome, outcome);
            ASSERT_TRUE(pumpUntil(main, [&] { return pairing->phase() == HostLink::Phase::connected; }));
            const auto saved =
                std::find_if(viewer->saved().begin(), viewer->saved().end(),
                             [&](const SavedHost& host) { return host.hostID == stranger.hostID(); });
            ASSERT_NE(saved, viewer->saved().end());
            EXPECT_TRUE(saved->name == c.kept) << saved->name.size() << " bytes";
            viewer->forget(stranger.hostID());
        }
    }
    EXPECT_LT(std::filesystem::file_size(scratch.path() / "defaults.json"), 64u * 1024);
}

}  // namespace
}  // namespace Pravio
