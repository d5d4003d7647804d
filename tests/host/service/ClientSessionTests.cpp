/*
 * Feeds wire messages to a session and checks what the host hears and what the session sends back.
 * Most cases use a rig that holds the session, its link, a recording host and two manual queues.
 * Messages are read on the session queue and handed to the host on the main queue, so a case can
 * stop between the two by running only the first. A client whose link proves a key may greet at
 * once, while a browser must first identify and attest. Time moves only when a case advances it.
 */
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>

#include "host/service/SessionTestSupport.h"
#include "shared/base/Base64URL.h"
#include "shared/identity/Possession.h"
#include "shared/identity/SPKI.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/IdentityProof.h"
#include "shared/wire/JSONCoding.h"
#include "support/LogLines.h"
#include "support/TestIdentity.h"

namespace Pravio {
namespace {

using namespace std::chrono_literals;
using Testing::HostEvent;
using Testing::LogLines;
using Testing::MemoryLink;
using Rig = Testing::SessionRig<MemoryLink>;

const std::string greeting = R"({"name":"Tablet","platform":"web","protocol":2})";

// Returns the newest farewell the session sent, or none if it sent none, so a case can check both
// the words and the silence.
std::optional<Farewell> farewellOf(Rig& rig) {
    const auto sent = rig.sentOf(MessageType::farewell);
    if (sent.empty()) {
        return std::nullopt;
    }
    return decodeJSON<Farewell>(sent.back().body);
}

// A rig whose link proves a key, as a TLS link does.
struct NativeRig : Rig {
    // Without a fingerprint on the link the session answers a greeting with "Identify first.", as
    // the browser cases below show. It is set before any message is fed.
    NativeRig() { link->fingerprint = Fingerprint{1, 2, 3}; }
};

TEST(ClientSessionDispatch, HandlesEachHandshakeMessageOnTheSessionQueue) {
    struct Case {
        std::string name;
        MessageType type;
        std::string body;
        std::vector<std::string> reports;    // what the host hears, in order
        std::optional<std::string> goodbye;  // the farewell's reason/message the session sends
    };
    // A bad greeting is answered with a farewell, and the host has not heard "gone" by then
    // because the link stays open for a grace period. A bad pair gets neither report nor farewell.
    // A client's farewell ends the session even if its body cannot be read, but only the reason
    // "removed" also makes the host forget the client.
    const Case cases[] = {
        {"greeting", MessageType::greet, greeting, {"hello"}, {}},
        {"bad greeting", MessageType::greet, R"({"name":1})", {}, "error/Bad greeting"},
        {"pair", MessageType::pair, R"({"proof":"abc"})", {"pair"}, {}},
        {"bad pair is ignored", MessageType::pair, "{", {}, {}},
        {"farewell removed", MessageType::farewell, R"({"reason":"removed"})", {"forget", "gone"}, {}},
        {"farewell quit", MessageType::farewell, R"({"reason":"quit"})", {"gone"}, {}},
        {"bad farewell still ends", MessageType::farewell, "not json", {"gone"}, {}},
        {"unknown type", static_cast<MessageType>(0x7F), "{}", {}, {}},
    };
    for (const auto& c : cases) {
        NativeRig rig;
        rig.feed(c.type, 0, c.body);
        EXPECT_EQ(rig.host->kinds(), c.reports) << c.name;
        const auto farewell = farewellOf(rig);
        // Reason and message are joined into one optional text, so a single comparison covers both
        // a wrong farewell and an unexpected one.
        EXPECT_EQ(
            farewell ? std::optional(farewell->reason + "/" + farewell->message.value_or("")) : std::nullopt,
            c.goodbye)
            << c.name;
    }
}

TEST(ClientSessionDispatch, AnswersPingsAtOnceWithTheSameBody) {
    NativeRig rig;
    // The empty body and the one of 70,000 bytes are the edges: the latter is longer than a 16-bit
    // length can express (65,535).
    const Bytes bodies[] = {{1, 2, 3}, {}, Bytes(70000, 0xAB)};
    for (const auto& body : bodies) {
        // The pings arrive on stream 9, yet the pongs below are expected on stream 0.
        rig.feed(MessageType::ping, 9, body);
    }
    const auto pongs = rig.sentOf(MessageType::pong);
    ASSERT_EQ(pongs.size(), std::size(bodies));
    for (std::size_t i = 0; i < pongs.size(); ++i) {
        EXPECT_EQ(pongs[i].body, bodies[i]);
        EXPECT_EQ(pongs[i].header.stream, 0);
    }
}

TEST(ClientSessionDispatch, NothingButTheHandshakeReachesTheHostBeforePairing) {
    NativeRig rig;
    rig.feed(MessageType::greet, 0, greeting);
    // The greeting has already been reported as "hello", so the comparison starts from the count
    // after it.
    const auto before = rig.host->events().size();
    rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(R"({"t":"move","x":0.5,"y":0.5})")));
    rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(R"({"t":"down","b":0})")));
    rig.incoming().feed(frame(MessageType::openStream, 0, false, asBytes("{}")));
    // Only the session queue runs here, which shows where the messages are dropped.
    rig.queue->runPending();
    // Dropped on the session queue: not one task reached the main queue for them.
    EXPECT_EQ(rig.main->pendingCount(), 0u);
    rig.settle();
    EXPECT_EQ(rig.host->events().size(), before);

    rig.pair();
    rig.feed(MessageType::closeStream, 1, "");
    // Exactly one message: the ones fed before pairing were discarded, not kept for later.
    ASSERT_EQ(rig.host->count("message"), 1);
    EXPECT_EQ(rig.host->events().back().type, MessageType::closeStream);
}

TEST(ClientSessionDispatch, APairedClientsMessagesReachTheHostDecodedOnce) {
    struct Case {
        MessageType type;
        std::uint16_t stream;
        std::string body;
        std::optional<std::string> reported;  // the body the host got, written again; none: nothing
    } cases[] = {
        {MessageType::launchApp, 0, R"({"app":"org.gnome.Calculator"})", R"({"app":"org.gnome.Calculator"})"},
        {MessageType::launchApp, 0, R"({"app":7})", std::nullopt},
        {MessageType::windowAction, 0, R"({"window":5,"action":"close"})",
         R"({"action":"close","window":5})"},
        {MessageType::windowAction, 0, R"({"action":"close"})", std::nullopt},
        {MessageType::clipboard, 0, R"({"text":"hi"})", R"({"text":"hi"})"},
        {MessageType::clipboard, 0, "not json", std::nullopt},
        {MessageType::openStream, 2, R"({"source":{"kind":"display","display":1}})",
         R"({"source":{"display":1,"kind":"display"}})"},
        // Stream 0 is the session's own: no stream opens under it.
        {MessageType::openStream, 0, R"({"source":{"kind":"display","display":1}})", std::nullopt},
        {MessageType::openStream, 2, "{}", std::nullopt},
        {MessageType::updateStream, 2, R"({"fps":30})", R"({"fps":30})"},
        {MessageType::updateStream, 2, R"({"fps":"fast"})", std::nullopt},
        {MessageType::closeStream, 2, "", ""},
        {MessageType::requestKeyframe, 2, "", ""},
        // What only a host sends is dropped.
        {MessageType::welcome, 0, "{}", std::nullopt},
        {MessageType::videoFrame, 2, "", std::nullopt},
    };
    for (const auto& c : cases) {
        NativeRig rig;
        rig.pair();
        rig.feed(c.type, c.stream, c.body);
        const auto events = rig.host->events();
        if (!c.reported) {
            EXPECT_EQ(rig.host->count("message"), 0) << c.body;
            continue;
        }
        ASSERT_EQ(rig.host->count("message"), 1) << c.body;
        EXPECT_EQ(events.back().type, c.type) << c.body;
        EXPECT_EQ(events.back().stream, c.stream) << c.body;
        // The body is written again from the decoded message with its keys in alphabetical order,
        // which is why {"window":5,"action":"close"} is expected back as
        // {"action":"close","window":5}.
        EXPECT_EQ(std::string(asText(events.back().body)), *c.reported);
    }
}

TEST(ClientSessionDispatch, AForwardedMessageIsDroppedWhenThePairingWasWithdrawnMeanwhile) {
    NativeRig rig;
    rig.pair();
    rig.incoming().feed(frame(MessageType::closeStream, 1, false, {}));
    rig.queue->runPending();
    // The message was read while the client was paired and now waits for the main queue.
    // Withdrawing the pairing at this point shows that it is checked again just before the host is
    // called.
    rig.session->setPaired(false);
    rig.settle();
    EXPECT_EQ(rig.host->count("message"), 0);
}

TEST(ClientSessionDispatch, ReadsBodiesUpToOneMebibyteAndClosesAbove) {
    // 1,048,576 bytes is the largest body accepted. One byte more brings no pong, ends the session
    // and leaves a log line with the announced length.
    for (const std::int64_t length : {std::int64_t{1048576}, std::int64_t{1048577}}) {
        LogLines log;
        NativeRig rig;
        Bytes message = frame(MessageType::ping, 0, false, Bytes(static_cast<std::size_t>(length), 7));
        rig.feed(MessageType::greet, 0, greeting);
        rig.incoming().feed(message);
        rig.settle();
        const bool tooBig = length > maxClientMessageBody;
        EXPECT_EQ(rig.sentOf(MessageType::pong).size(), tooBig ? 0u : 1u) << length;
        EXPECT_EQ(rig.host->count("gone"), tooBig ? 1 : 0) << length;
        EXPECT_EQ(
            log.matching("Client announced " + std::to_string(length) + " bytes (type 4); closing.").size(),
            tooBig ? 1u : 0u);
    }
}

TEST(ClientSessionLife, EachSessionHasItsOwnRandomIDAndNonce) {
    NativeRig first;
    NativeRig second;
    EXPECT_NE(first.session->id, second.session->id);
    EXPECT_NE(first.session->nonce, second.session->nonce);
    const std::string text = first.session->idText();
    // 32 hexadecimal digits and 4 hyphens.
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;  // a random UUID
    // Index 19 opens the fourth group. Its top two bits are 10 in a random UUID, so the digit is
    // 8, 9, A or B, here in upper case.
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
    EXPECT_TRUE(*first.session == *first.session);
    EXPECT_FALSE(*first.session == *second.session);
}

TEST(ClientSessionLife, EndsOnceHoweverOftenItIsClosed) {
    NativeRig rig;
    rig.session->close();
    rig.session->close();
    rig.session->farewell("quit");
    // Three seconds outlast both the farewell's grace and the fallback that closes a stuck link,
    // so their timers get the chance to report a second end.
    rig.advance(3s);
    rig.link->finish();
    rig.settle();
    EXPECT_EQ(rig.host->count("gone"), 1);
    EXPECT_TRUE(rig.link->closed);
}

TEST(ClientSessionLife, AFarewellGoesOutBeforeTheLinkClosesAndLateMessagesStillCount) {
    NativeRig rig;
    rig.session->farewell("disconnected", std::string("Desk disconnected this device."));
    // Settling runs the queues without moving the clock, so the farewell is out but its grace has
    // not passed and the link still delivers messages.
    rig.settle();
    rig.feed(MessageType::pair, 0, R"({"proof":"late"})");
    rig.feed(MessageType::farewell, 0, R"({"reason":"removed"})");
    EXPECT_EQ(rig.host->kinds(), (std::vector<std::string>{"forget", "gone"}))
        << "a pair after our farewell is not reported; the client's farewell still is";
    const auto farewell = farewellOf(rig);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(*farewell, (Farewell{"disconnected", "Desk disconnected this device."}));
}

TEST(ClientSessionLife, ClosesTheLinkAfterTheFarewellsGraceOnceItsWriteIsDone) {
    Testing::SessionRig<Testing::HeldLink> rig;
    rig.link->incoming.fingerprint = Fingerprint{9};
    rig.session->farewell("quit");
    rig.advance(200ms);
    EXPECT_FALSE(rig.link->closed);
    // The grace is over by now, 400 ms after the farewell, since completing the write below closes
    // the link with no further time. This is also well short of the fallback, so that closing is
    // due to the write alone.
    rig.advance(200ms);
    EXPECT_FALSE(rig.link->closed) << "the farewell's write has not completed";
    rig.link->complete();
    rig.settle();
    EXPECT_TRUE(rig.link->closed);
    EXPECT_EQ(rig.host->count("gone"), 1);

    // A write that never completes still gives way to the fallback.
    Testing::SessionRig<Testing::HeldLink> stuck;
    stuck.session->farewell("quit");
    // The fallback falls between 1,900 and 2,100 ms after the farewell. This link is never
    // completed, so nothing else can close it.
    stuck.advance(1900ms);
    EXPECT_FALSE(stuck.link->closed);
    stuck.advance(200ms);
    EXPECT_TRUE(stuck.link->closed);
}

TEST(ClientSessionTimeouts, ClosesSilentAndUngreetedClientsAtTheFirstCheckPast15Seconds) {
    struct Case {
        std::string name;
        bool greets;
        std::chrono::milliseconds pingEvery;  // 0: silent
        std::chrono::milliseconds closedBy;   // first idle check strictly past 15 s
        std::string line;
    };
    // The second client is not silent, so its pings must not stand in for a greeting. The third
    // does both and has to outlive the whole watch.
    const Case cases[] = {
        {"greeted then silent", true, 0ms, 20s, "memory silent for 15 s; closing."},
        {"never greets, keeps pinging", false, 4000ms, 20s, "memory sent no greeting in 15 s; closing."},
        {"greeted and pinging", true, 4000ms, 0ms, ""},
    };
    for (const auto& c : cases) {
        LogLines log;
        NativeRig rig;
        if (c.greets) {
            rig.feed(MessageType::greet, 0, greeting);
        }
        std::chrono::milliseconds at = 0ms;
        std::optional<std::chrono::milliseconds> farewellAt;
        // Watches for 40 s, well over twice the limit, in steps of 500 ms. A ping is due whenever
        // the time is a multiple of 4,000 ms, and the loop stops at the first farewell, whose time
        // is thus known to within one step.
        while (at < 40s && !farewellAt) {
            rig.advance(500ms);
            at += 500ms;
            if (c.pingEvery.count() > 0 && at.count() % c.pingEvery.count() == 0) {
                rig.feed(MessageType::ping, 0, Bytes{1});
            }
            if (farewellOf(rig)) {
                farewellAt = at;
            }
        }
        if (c.closedBy.count() == 0) {
            EXPECT_FALSE(farewellAt) << c.name;
            continue;
        }
        ASSERT_TRUE(farewellAt) << c.name;
        EXPECT_GT(*farewellAt, 15s) << c.name;
        EXPECT_LE(*farewellAt, c.closedBy) << c.name;
        EXPECT_EQ(farewellOf(rig)->reason, "timeout");
        EXPECT_FALSE(farewellOf(rig)->message);
        EXPECT_EQ(log.matching(c.line).size(), 1u) << c.name;
        // The host hears "gone" only once the link closes, so the farewell's grace has to pass
        // first.
        rig.advance(500ms);
        EXPECT_EQ(rig.host->count("gone"), 1) << c.name;
    }
}

TEST(ClientSessionTimeouts, APeersTextInTheLinksDescriptionCannotForgeALogLine) {
    LogLines log;
    Testing::SessionRig<Testing::HeldLink> rig;
    // The line break would start a second line that looks like a genuine entry. The session must
    // write it as \x0A, which keeps the whole description on one line.
    rig.link->name = "10.0.0.9:5000\n12:00:00.000 forged (browser)";
    // Silence past the 15 s limit makes the session log the link's description.
    rig.advance(20s);
    EXPECT_EQ(
        log.matching("10.0.0.9:5000\\x0A12:00:00.000 forged (browser) silent for 15 s; closing.").size(), 1u);
}

// ---- In-band identity of browsers ----

struct BrowserKey {
    Identity identity = Testing::makeHostIdentity();
    // Reads identity, so it must be declared after it: members are initialised in the order of
    // their declaration.
    Bytes spki = SPKI::ofKey(identity.privateKey.get()).value();
};

// Plays a browser, whose link proves no key. identify() sends the key and a nonce and keeps the
// session's reply in proof; attest() then signs the nonce from that reply, so a good handshake
// calls them in this order. Their optional arguments replace one part each, for the cases that
// must fail.
struct BrowserRig : Rig {
    BrowserKey key;
    Bytes clientNonce = Bytes(16, 0x5A);
    std::optional<IdentityProof> proof;

    void identify(std::optional<Bytes> spki = std::nullopt, std::optional<Bytes> nonce = std::nullopt) {
        const auto body = nlohmann::json{{"key", Base64URL::encode(spki.value_or(key.spki))},
                                         {"nonce", Base64URL::encode(nonce.value_or(clientNonce))}};
        feed(MessageType::identify, 0, body.dump());
        // A refused identify brings no reply, and proof then keeps what it held before.
        const auto replies = sentOf(MessageType::identity);
        if (!replies.empty()) {
            proof = decodeJSON<IdentityProof>(replies.back().body);
        }
    }
    // Signs what the session asked for, or `message` instead.
    void attest(std::optional<Bytes> message = std::nullopt) {
        // Before a reply there is no nonce to sign. Sixteen zero bytes take its place, so the
        // attest is well formed and is refused for its order.
        const Bytes nonce = proof ? Base64URL::decode(proof->nonce).value_or(Bytes{}) : Bytes(16, 0);
        // The signed message covers the session's nonce and the host's fingerprint, so a signature
        // made for another session or another host does not fit.
        const Bytes signed_ =
            message.value_or(Possession::clientMessage(nonce, session->identity.fingerprint));
        const auto signature = Possession::sign(key.identity, signed_).value();
        feed(MessageType::attest, 0, nlohmann::json{{"sig", Base64URL::encode(signature)}}.dump());
    }
};

// Gives a well-formed public key of the wrong kind, to tell "not P-256" apart from bytes that are
// no key at all.
Bytes rsaKeyInfo() {
    const auto identity = Testing::makeTestIdentity(Testing::TestKey::rsa);
    // Null makes i2d_PUBKEY allocate the buffer. The caller owns it and must release it with
    // OPENSSL_free, after the bytes have been copied.
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(identity.privateKey.get(), &out);
    Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

TEST(ClientSessionBrowser, ProvesTheHostKeyAndTakesTheBrowsersAfterAGoodAttest) {
    BrowserRig rig;
    rig.identify();
    ASSERT_TRUE(rig.proof);
    const auto hostKey = Base64URL::decode(rig.proof->key).value();
    EXPECT_EQ(hostKey, SPKI::ofKey(rig.session->identity.privateKey.get()).value());
    EXPECT_EQ(Base64URL::decode(rig.proof->nonce).value(),
              Bytes(rig.session->nonce.begin(), rig.session->nonce.end()));
    const auto signature = Base64URL::decode(rig.proof->sig).value();
    // A raw P-256 signature: two numbers of 32 bytes each, without the DER wrapping that would
    // make the length vary.
    EXPECT_EQ(signature.size(), 64u);
    // The host's proof covers the browser's own nonce and the fingerprint of the browser's key,
    // the mirror image of what attest() signs.
    EXPECT_TRUE(Possession::verify(
        signature, hostKey,
        Possession::hostMessage(rig.clientNonce, SPKI::fingerprintOfDER(rig.key.spki).value())));

    rig.attest();
    rig.feed(MessageType::greet, 0, greeting);
    EXPECT_EQ(rig.host->kinds(), std::vector<std::string>{"hello"});
    // The link gave no fingerprint, so this one comes from the key that the browser identified
    // with and then proved.
    EXPECT_EQ(rig.session->clientFingerprint, SPKI::fingerprintOfDER(rig.key.spki));
    EXPECT_FALSE(farewellOf(rig));
}

TEST(ClientSessionBrowser, RefusesEachStepOutOfOrderOrFailingItsCheck) {
    struct Case {
        std::string name;
        std::function<void(BrowserRig&)> steps;
        std::string message;  // of the farewell "error"
    };
    // A step counts once and only in its place: identify, attest, greet. Repeating a step that
    // succeeded is refused like a wrong one, and each refusal shows as a farewell with the reason
    // "error".
    const Case cases[] = {
        {"greet before identify", [](BrowserRig& r) { r.feed(MessageType::greet, 0, greeting); },
         "Identify first."},
        {"greet after identify only",
         [](BrowserRig& r) {
             r.identify();
             r.feed(MessageType::greet, 0, greeting);
         },
         "Identify first."},
        {"second identify",
         [](BrowserRig& r) {
             r.identify();
             r.attest();
             r.identify();
         },
         "Bad identify"},
        {"identify twice before attest",
         [](BrowserRig& r) {
             r.identify();
             r.identify();
         },
         "Bad identify"},
        {"nonce of 15 bytes", [](BrowserRig& r) { r.identify(std::nullopt, Bytes(15, 1)); }, "Bad identify"},
        {"key that is not P-256", [](BrowserRig& r) { r.identify(rsaKeyInfo()); }, "Bad identify"},
        {"key that is no key",
         [](BrowserRig& r) {
             r.identify(Bytes{1, 2, 3});
         },
         "Bad identify"},
        {"undecodable identify", [](BrowserRig& r) { r.feed(MessageType::identify, 0, R"({"key":"%%"})"); },
         "Bad identify"},
        {"attest before identify", [](BrowserRig& r) { r.attest(); }, "Key not proved"},
        {"attest with a wrong signature",
         [](BrowserRig& r) {
             r.identify();
             // The signature is valid and made with the right key, but over a nonce other than the
             // session's random one, as if taken from another exchange.
             r.attest(Possession::clientMessage(Bytes(16, 0), r.session->identity.fingerprint));
         },
         "Key not proved"},
        {"attest twice",
         [](BrowserRig& r) {
             r.identify();
             r.attest();
             r.attest();
         },
         "Key not proved"},
        {"undecodable attest",
         [](BrowserRig& r) {
             r.identify();
             r.feed(MessageType::attest, 0, R"({"sig":7})");
         },
         "Key not proved"},
    };
    for (const auto& c : cases) {
        // Each case needs a new rig, since a refusal ends the session it happens in.
        BrowserRig rig;
        c.steps(rig);
        const auto farewell = farewellOf(rig);
        ASSERT_TRUE(farewell) << c.name;
        EXPECT_EQ(*farewell, (Farewell{"error", c.message})) << c.name;
        EXPECT_EQ(rig.host->count("hello"), 0) << c.name;
    }
}

TEST(ClientSessionBrowser, AcceptsANonceOfSixteenBytesOrMore) {
    // 16 is the shortest nonce accepted; 15 is refused in the table above.
    for (const std::size_t size : {16u, 17u, 64u}) {
        BrowserRig rig;
        rig.identify(std::nullopt, Bytes(size, 3));
        EXPECT_TRUE(rig.proof) << size;
        EXPECT_FALSE(farewellOf(rig)) << size;
    }
}

// ---- Pointer moves ----

std::string move(double x) {
    return nlohmann::json{{"t", "move"}, {"x", x}, {"y", 0.5}}.dump();
}

// The input the host should receive for the text that move() makes from the same x.
Input moveTo(double x) {
    return Input{.kind = InputKind::move, .x = x, .y = 0.5};
}

TEST(ClientSessionMoves, KeepsTheLastMovePerStreamAndNeverLetsAClickOvertakeIt) {
    struct Case {
        std::string name;
        bool click;
        std::vector<Input> expected;  // in the order the host gets them
    };
    const std::string click = R"({"b":0,"t":"down","x":0.9,"y":0.5})";
    const Input clicked{.kind = InputKind::down, .x = 0.9, .y = 0.5, .b = 0};
    // Five moves shrink to the last one, x = 0.5, in both cases. The click must come after that
    // move, or the host would press before the pointer has arrived.
    const Case cases[] = {
        {"moves then a click", true, {moveTo(0.5), clicked}},
        {"moves alone", false, {moveTo(0.5)}},
    };
    for (const auto& c : cases) {
        NativeRig rig;
        rig.pair();
        // Fed without settling in between. If the main queue ran after each move, all five would
        // reach the host and nothing would be merged.
        for (double x : {0.1, 0.2, 0.3, 0.4, 0.5}) {
            rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(move(x))));
        }
        if (c.click) {
            rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(click)));
        }
        // Everything read before the main queue turns once.
        rig.queue->runPending();
        rig.settle();
        std::vector<Input> got;
        for (const auto& event : rig.host->events()) {
            EXPECT_EQ(event.kind, "input");
            EXPECT_EQ(event.stream, 3);
            got.push_back(event.input);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(ClientSessionMoves, AnInputThatDoesNotDecodeIsDroppedButStillTakesTheMovesBeforeIt) {
    NativeRig rig;
    rig.pair();
    rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(move(0.25))));
    // Valid JSON, but "t" is a number, so it does not decode. It still separates the moves around
    // it: 0.25 is delivered as well as 0.75 instead of being replaced by it.
    rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(R"({"t":5})")));
    rig.incoming().feed(frame(MessageType::input, 3, false, asBytes(move(0.75))));
    rig.queue->runPending();
    rig.settle();
    std::vector<Input> got;
    for (const auto& event : rig.host->events()) {
        got.push_back(event.input);
    }
    EXPECT_EQ(got, (std::vector<Input>{moveTo(0.25), moveTo(0.75)}));
}

TEST(ClientSessionMoves, AFloodReachesTheHostAtMostOncePerStreamPerMainQueueTurnAndEndsWithTheLastMove) {
    NativeRig rig;
    rig.pair();
    int turns = 0;
    for (int i = 1; i <= 5000; ++i) {
        // The two streams move at different speeds, so mixing them up would show. At i = 5000 the
        // first ends at 1.0 and the second at 0.5.
        rig.incoming().feed(frame(MessageType::input, 1, false, asBytes(move(i / 5000.0))));
        rig.incoming().feed(frame(MessageType::input, 2, false, asBytes(move(i / 10000.0))));
        rig.queue->runPending();
        // The main queue runs once for every 50 moves per stream, which makes 100 turns. Each may
        // deliver at most one move for each of the two streams.
        if (i % 50 == 0) {
            const auto before = rig.host->count("input");
            rig.main->runPending();
            ++turns;
            EXPECT_LE(rig.host->count("input") - before, 2);
        }
    }
    rig.settle();
    const auto events = rig.host->events();
    // For 100 turns that is at most 202 inputs out of 10,000 fed. The extra two allow for moves
    // still waiting when the final settle runs.
    EXPECT_LE(events.size(), static_cast<std::size_t>(2 * turns + 2));
    std::map<std::uint16_t, Input> last;
    for (const auto& event : events) {
        last[event.stream] = event.input;
    }
    EXPECT_EQ(last[1], moveTo(1.0));
    EXPECT_EQ(last[2], moveTo(0.5));
}

TEST(ClientSessionMoves, MovesOfAnUnpairedClientNeverArrive) {
    NativeRig rig;
    rig.feed(MessageType::input, 1, move(0.3));
    // An input other than a move sends the waiting move ahead of it, so this one would bring out a
    // move that had been kept for the unpaired client.
    rig.feed(MessageType::input, 1, R"({"t":"up","b":0})");
    EXPECT_TRUE(rig.host->events().empty());
}

// Two paired sessions on one main queue: one sends a flood of requests at once, the other one
// request after it. Each turn of the main queue runs a bounded share of one session's requests,
// so the other's waits behind one share of the flood, not all of it; and the flooding session
// reads no more than its bound of requests ahead of the main queue.
TEST(ClientSessionMainQueueShare, AFloodOfRequestsLeavesAnotherSessionItsTurn) {
    const auto queue = std::make_shared<Testing::ManualExecutor>();
    const auto main = std::make_shared<Testing::ManualExecutor>();
    const auto host = std::make_shared<Testing::RecordingHost>();
    std::vector<std::shared_ptr<MemoryLink>> links;
    std::vector<std::shared_ptr<ClientSession>> sessions;
    // Both sessions are given the same two queues and the same host, so they compete for the main
    // queue and their requests end up in one ordered list.
    for (int i = 0; i < 2; ++i) {
        links.push_back(std::make_shared<MemoryLink>(*queue));
        links.back()->fingerprint = Fingerprint{static_cast<std::uint8_t>(i)};
        sessions.push_back(ClientSession::make(links.back(), {queue, main}, Testing::makeHostIdentity()));
        sessions.back()->setHost(host);
        sessions.back()->start();
        sessions.back()->setPaired(true);
    }
    // Work on one queue can add work to the other, so both run until a round finds nothing left in
    // either.
    const auto settle = [&] {
        while (queue->runPending() + main->runPending() > 0) {
        }
    };
    settle();
    constexpr int flood = 2000;
    for (int i = 0; i < flood; ++i) {
        links[0]->feed(frame(MessageType::closeStream, 1, false, {}));
    }
    // The flood is read before the other session's request is even fed, so that request really
    // does come second.
    queue->runPending();
    links[1]->feed(frame(MessageType::closeStream, 2, false, {}));
    queue->runPending();
    // Requests wait inside their session, which queues one turn for them however many there are.
    // One task per request would let the flood fill the main queue.
    EXPECT_LE(main->pendingCount(), 2u) << "one turn queued for each session";
    settle();

    const auto events = host->events();
    // All 2,001 requests arrive: sharing the queue delays requests but drops none.
    ASSERT_EQ(events.size(), static_cast<std::size_t>(flood + 1));
    const auto other =
        std::find_if(events.begin(), events.end(), [](const auto& e) { return e.stream == 2; });
    ASSERT_NE(other, events.end());
    // At most one turn's share of the flood may run ahead of the other request, so its index in
    // the list cannot exceed tasksPerTurn.
    EXPECT_LE(other - events.begin(), static_cast<std::ptrdiff_t>(SessionInbox::tasksPerTurn))
        << "the other session's request waited behind the flood";
    for (auto& session : sessions) {
        session->close();
    }
    settle();
}

// While its requests wait for the main queue, a session reads no further than its bound; it
// reads on once they have run, and a peer held back that way is not taken for a silent one.
TEST(ClientSessionMainQueueShare, ASessionReadsNoMoreThanItsBoundAheadOfTheMainQueue) {
    NativeRig rig;
    rig.pair();
    constexpr int flood = 3000;
    for (int i = 0; i < flood; ++i) {
        rig.incoming().feed(frame(MessageType::closeStream, 1, false, {}));
    }
    // Only the session queue runs: the main queue is busy elsewhere.
    for (int second = 0; second < 20; ++second) {
        // Twenty steps of 1 s go past the 15 s limit on silence while the main queue stands still.
        // The session reads nothing new because it holds itself back, and that must not count
        // against the client.
        rig.queue->advance(1s);
    }
    rig.queue->runPending();
    EXPECT_EQ(rig.host->count("message"), 0);
    EXPECT_TRUE(rig.sentOf(MessageType::farewell).empty()) << "a held-back peer was timed out";
    EXPECT_LE(rig.link->requests.size(), SessionInbox::maxWaiting + 2) << "read on past the bound";
    rig.settle();
    // Once the main queue runs, reading resumes and all 3,000 requests arrive, so the bound
    // postpones messages without losing any.
    EXPECT_EQ(rig.host->count("message"), flood);
}

}  // namespace
}  // namespace Pravio
