/*
 * Drives a running host through client connections and checks both what the clients receive and
 * what the host records: greetings, pairing by code, lockout, the limit on unpaired sessions,
 * switching off and hostile names. A test builds a rig for its desktop kind, starts it, connects
 * and greets, then compares messages with the controller's state, its gate and the log. Host time
 * is rig.now, moved by hand, so expiry needs no real waiting. Clearing rig.runChecks holds proof
 * checks back, which fixes the order of steps that would otherwise race.
 */
#pragma once

// The host controller end to end, on the rig of HostRig.h. Included by the synthetic and the X11
// test programs, each of which instantiates the flows with its own desktop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "host/HostPlatform.h"
#include "host/service/HostController.h"
#include "host/service/PairingPresenter.h"
#include "shared/base/Base64URL.h"
#include "shared/base/Defaults.h"
#include "shared/base/SerialQueue.h"
#include "shared/identity/HostID.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Welcome.h"
#include "shared/wire/JSONCoding.h"
#include "support/HostClient.h"
#include "support/LogLines.h"
#include "support/ManualExecutor.h"
#include "support/ScratchDirectory.h"
#include "support/TestIdentity.h"
#include "support/host/HostRig.h"

namespace Pravio::Testing {

using namespace std::chrono_literals;
using nlohmann::json;

class HostControllerFlows : public ::testing::TestWithParam<DesktopKind> {
protected:
    // As a fixture member it exists before a test's rig and outlives it, so lines from the rig's
    // start and teardown have somewhere to go.
    LogLines log;
};

TEST_P(HostControllerFlows, WelcomesEachGreetingWithTheAgreedCodecByteForByte) {
    HostRig rig(GetParam());
    rig.start();
    // The expected choice is h264 whenever the client lists it, in either order, and hevc
    // otherwise. That includes no list at all, an empty list and a list with only an unknown
    // codec.
    const struct {
        std::optional<std::vector<std::string>> codecs;
        std::string codec;
    } cases[] = {
        {std::nullopt, "hevc"},
        {std::vector<std::string>{"h264"}, "h264"},
        {std::vector<std::string>{"h264", "hevc"}, "h264"},
        {std::vector<std::string>{"hevc", "h264"}, "h264"},
        {std::vector<std::string>{"hevc"}, "hevc"},
        {std::vector<std::string>{"av1"}, "hevc"},
        {std::vector<std::string>{}, "hevc"},
    };
    // The setting changes while the server runs, so a later greeting must pick up the new value.
    // The earlier connections stay open in the meantime.
    for (bool clipboard : {true, false}) {
        rig.host->setShareClipboard(clipboard);
        for (const auto& c : cases) {
            auto& client = rig.connect();
            client.greet("Tablet", c.codecs);
            const auto welcome = client.next(MessageType::welcome);
            ASSERT_TRUE(welcome);
            const auto nonce = json::parse(asText(welcome->body)).value("nonce", "");
            // An undecodable nonce becomes empty bytes and fails on size 0 instead of throwing.
            EXPECT_EQ(Base64URL::decode(nonce).value_or(Bytes{}).size(), 16u);
            const std::string features =
                std::string(R"(["multiStream","windowActions","cursor","textFocus")") +
                (clipboard ? R"(,"clipboard"])" : "]");
            // Comparing the whole text pins key order and spacing as well as values. The nonce is
            // the one part copied from the message itself, as it cannot be predicted here.
            const std::string expected = R"({"appVersion":"0.1.0","boot":")" + rig.host->launchID() +
                                         R"(","codec":")" + c.codec + R"(","features":)" + features +
                                         R"(,"hostID":")" + rig.host->hostID() +
                                         R"(","maxStreams":8,"name":"Studio","nonce":")" + nonce +
                                         R"(","paired":false,"platform":"linux","protocol":2})";
            EXPECT_EQ(asText(welcome->body), expected);
            EXPECT_EQ(welcome->header.stream, 0);
        }
    }
    // The host ID must be derivable from the fingerprint the client saw on the connection, so a
    // client can check the ID it is told.
    EXPECT_EQ(rig.host->hostID(), hostID(rig.clients.front()->hostFingerprint()));
    const auto connections = log.matching("Connection from ");
    // Seven codec cases under two clipboard settings make 14 connections, with one log line for
    // each.
    EXPECT_EQ(connections.size(), 2 * std::size(cases));
    for (const auto& line : connections) {
        EXPECT_NE(line.find("Connection from 127.0.0.1:"), std::string::npos) << line;
    }
    EXPECT_EQ(rig.host->launchID().size(), 36u);
}

TEST_P(HostControllerFlows, AnOldClientIsToldItNeedsANewerVersionAndItsLaterMessagesAreIgnored) {
    HostRig rig(GetParam());
    rig.start();
    auto& client = rig.connect();
    Greeting old("Old", "macos", "1.0");
    // The welcome test expects protocol 2, so 1 stands for a client that is too old.
    old.protocol = 1;
    client.greet(old);
    const auto farewell = rig.farewellOf(client);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(*farewell, (Farewell{"version", "This device needs a newer Pravio."}));
    client.greet("Again");
    // 43 Base64URL characters decode to 32 bytes, so the proof is well formed and its silence
    // cannot be put down to bad encoding.
    client.send(MessageType::pair, encodeJSON(Pair{std::string(43, 'A')}));
    EXPECT_TRUE(client.waitClosed());
    // Messages passed over while waiting are searched too; otherwise a welcome sent before the
    // farewell would go unnoticed.
    for (const auto& message : client.skipped) {
        EXPECT_NE(message.header.rawType, code(MessageType::welcome));
    }
    EXPECT_TRUE(client.drain(200ms).empty());
    EXPECT_FALSE(rig.host->pairing());
    EXPECT_EQ(rig.host->gate().guessesLeft(), 0) << "no code was issued or guessed";
}

// A Pair that arrives in the same write as a refused greeting is read before the link closes; it
// must neither be answered nor use up a guess of another device's live prompt.
TEST_P(HostControllerFlows, APairPipelinedWithARefusedGreetingIsIgnored) {
    // Two separate grounds for refusal, an old protocol and pairing switched off, must treat the
    // pipelined proof alike.
    const struct { std::string reason; } cases[] = {{"version"}, {"pairingClosed"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        HostRig rig(GetParam());
        rig.start();
        // This device greets first so that a live code with all five guesses exists before the
        // refused one arrives. The end of the loop checks that the code, the guesses and the
        // prompt are untouched.
        auto& other = rig.connect();
        rig.greet(other, "Other");
        const std::string code = rig.shownCode();
        ASSERT_EQ(code.size(), 8u);
        ASSERT_EQ(rig.host->gate().guessesLeft(), 5);

        Greeting greeting("Refused", "linux", "test");
        if (c.reason == "version") {
            greeting.protocol = 1;
        } else {
            // Switched off only after the other device's code is shown. The setting turns away the
            // new greeting but must not withdraw the prompt already on screen.
            rig.host->setAllowPairing(false);
        }
        auto& refused = rig.connect();
        refused.sendTogether({{MessageType::greet, encodeJSON(greeting)},
                              {MessageType::pair, encodeJSON(Pair{std::string(43, 'A')})}});
        const auto farewell = rig.farewellOf(refused);
        ASSERT_TRUE(farewell);
        EXPECT_EQ(farewell->reason, c.reason);
        EXPECT_TRUE(refused.waitClosed());
        // Whatever was still under way on the proof queue has finished by now.
        rig.pump();
        for (const auto& message : refused.skipped) {
            // The qualification is needed because the local string named code hides the function
            // of that name.
            EXPECT_NE(message.header.rawType, Pravio::code(MessageType::pairOutcome));
        }
        for (const auto& message : refused.drain(200ms)) {
            EXPECT_NE(message.header.rawType, Pravio::code(MessageType::pairOutcome));
        }
        EXPECT_EQ(rig.host->gate().guessesLeft(), 5);
        EXPECT_EQ(rig.host->gate().code(), code);
        ASSERT_TRUE(rig.host->pairing());
        EXPECT_EQ(rig.host->pairing()->deviceName, "Other");
    }
}

TEST_P(HostControllerFlows, TheRightCodePairsAndIsRememberedAcrossARestart) {
    HostRig rig(GetParam());
    rig.start();
    // Kept outside the block because the connection after the restart must present the same
    // identity to be recognised.
    auto identity = makeTestIdentity();
    {
        auto& client = rig.connect(identity);
        auto welcome = rig.greet(client, "iPad", std::nullopt, std::vector<std::string>{"cursor"});
        EXPECT_EQ(welcome["paired"], false);
        const std::string code = rig.shownCode();
        EXPECT_EQ(rig.presenter->shown, 1);
        EXPECT_EQ(rig.host->pairing()->deviceName, "iPad");
        // The code lives for 300 seconds of rig time from the greeting.
        EXPECT_EQ(rig.host->pairing()->expires, rig.now + 300s);
        ASSERT_EQ(rig.host->clients().size(), 1u);
        EXPECT_FALSE(rig.host->clients()[0].paired);

        const auto outcome = rig.pair(client, code, welcome);
        ASSERT_TRUE(outcome);
        EXPECT_TRUE(outcome->ok);
        EXPECT_EQ(outcome->hostID, rig.host->hostID());
        EXPECT_EQ(outcome->name, "Studio");
        EXPECT_EQ(outcome->reason, std::nullopt);
        EXPECT_EQ(outcome->left, std::nullopt);
        // Proof runs both ways: the host must also show that it knows the code, bound to the nonce
        // of this session's welcome.
        EXPECT_TRUE(client.verifyHostProof(code, welcome["nonce"], outcome->proof.value_or("")));

        ASSERT_EQ(rig.host->paired().size(), 1u);
        const auto& device = rig.host->paired()[0];
        EXPECT_EQ(device.fingerprint, Base64URL::encode(client.clientFingerprint()));
        EXPECT_EQ(device.name, "iPad");
        EXPECT_EQ(device.platform, "linux");
        EXPECT_EQ(device.pairedAt, rig.now);
        // Both times start equal; the hour added after the restart is what tells them apart.
        EXPECT_EQ(device.lastSeen, device.pairedAt);
        EXPECT_FALSE(rig.host->pairing());
        EXPECT_EQ(rig.presenter->hidden, 1);
        ASSERT_EQ(rig.host->clients().size(), 1u);
        EXPECT_TRUE(rig.host->clients()[0].paired);
        EXPECT_EQ(rig.host->clients()[0].fingerprint, device.fingerprint);
        EXPECT_FALSE(rig.host->gate().code()) << "a used code is gone";

        // The catalog follows the outcome.
        for (auto type : {MessageType::displays, MessageType::windows, MessageType::apps}) {
            EXPECT_TRUE(client.next(type)) << int(Pravio::code(type));
        }
    }
    EXPECT_EQ(log.matching("Paired with \"iPad\"").size(), 1u);
    const auto firstHostID = rig.host->hostID();
    // The clients go first and the server stops next, so the first run has wound down before its
    // settings are reopened and a new host is made.
    rig.clients.clear();
    rig.host->stopServer();
    rig.settle(100ms);

    // The next run reads the key and the list back from disk.
    rig.reopenDefaults();
    rig.make();
    rig.start();
    // An unchanged ID shows that the key was read back, since a new key would give a new
    // fingerprint and so another ID.
    EXPECT_EQ(rig.host->hostID(), firstHostID);
    ASSERT_EQ(rig.host->paired().size(), 1u);
    // Moving the clock makes the two times differ: lastSeen must become the new now, while
    // pairedAt stays 3600 seconds behind it.
    rig.now += 3600s;
    auto& again = rig.connect(identity);
    // The changed name shows that recognition rests on the identity, not the name. The existing
    // entry is renamed and the list stays at one device.
    const auto welcome = rig.greet(again, "iPad Pro");
    EXPECT_EQ(welcome["paired"], true);
    EXPECT_FALSE(rig.host->pairing());
    ASSERT_EQ(rig.host->paired().size(), 1u);
    EXPECT_EQ(rig.host->paired()[0].name, "iPad Pro");
    EXPECT_EQ(rig.host->paired()[0].platform, "linux");
    EXPECT_EQ(rig.host->paired()[0].lastSeen, rig.now);
    EXPECT_EQ(rig.host->paired()[0].pairedAt, rig.now - 3600s);
    EXPECT_EQ(log.matching("Hello from \"iPad Pro\" (linux test), paired").size(), 1u);
}

TEST_P(HostControllerFlows, FiveWrongCodesLockAndANewDeviceIsThenTurnedAway) {
    HostRig rig(GetParam());
    rig.start();
    auto& client = rig.connect();
    const auto welcome = rig.greet(client, "Guesser");
    const std::string code = rig.shownCode();
    // The fallback covers the case where the issued code happens to be 12345678, which would turn
    // the wrong guess into a right one.
    const std::string wrong = code == "12345678" ? "87654321" : "12345678";
    std::vector<std::pair<std::string, std::int64_t>> answers;
    for (int i = 0; i < 5; ++i) {
        const auto outcome = rig.pair(client, wrong, welcome);
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->ok);
        answers.emplace_back(outcome->reason.value_or(""), outcome->left.value_or(-1));
    }
    // The count falls from 4 to 0, and the reason changes to "locked" on the fifth answer itself,
    // not on a sixth attempt.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, std::int64_t>>{
                           {"wrong", 4}, {"wrong", 3}, {"wrong", 2}, {"wrong", 1}, {"locked", 0}}));
    EXPECT_FALSE(rig.host->pairing());
    EXPECT_EQ(log.matching("Wrong pairing code from \"Guesser\"; code locked").size(), 1u);
    // The shorter text also matches the locking line, so five guesses give five lines, one of
    // which is the line counted above.
    EXPECT_EQ(log.matching("Wrong pairing code from \"Guesser\"").size(), 5u);
    EXPECT_TRUE(rig.host->paired().empty());

    // The lock must still hold 29 seconds on. The newcomer gets a welcome first and the refusal
    // after it.
    rig.now += 29s;
    auto& late = rig.connect();
    const auto lateWelcome = rig.greet(late, "Newcomer");
    EXPECT_EQ(lateWelcome["paired"], false);
    const auto farewell = rig.farewellOf(late);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(*farewell, (Farewell{"pairingClosed", "Studio isn\u2019t accepting new devices."}));
    EXPECT_FALSE(rig.host->pairing());
    // The refused session's later proof uses no guess and gets no answer.
    late.send(MessageType::pair, encodeJSON(Pair{late.pairProof(code, lateWelcome["nonce"])}));
    EXPECT_TRUE(late.waitClosed());
    EXPECT_FALSE(rig.host->gate().code());
}

TEST_P(HostControllerFlows, AProofWhileAnotherIsCheckedIsAnsweredWrongWithoutUsingAGuess) {
    HostRig rig(GetParam());
    rig.start();
    auto& first = rig.connect();
    auto& second = rig.connect();
    const auto welcome1 = rig.greet(first, "First");
    const auto welcome2 = rig.greet(second, "Second");
    const std::string code = rig.shownCode();
    EXPECT_EQ(rig.host->pairing()->deviceName, "Second") << "both see one code; the prompt names the later";

    // Holds the first proof in the queue. Waiting for one pending item makes sure the first check
    // is under way before the second proof is sent; without that wait either could arrive first.
    rig.runChecks = false;
    first.send(MessageType::pair, encodeJSON(Pair{first.pairProof(code, welcome1["nonce"])}));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.global->pendingCount() == 1; }));
    second.send(MessageType::pair, encodeJSON(Pair{second.pairProof(code, welcome2["nonce"])}));
    const auto busy = second.next(MessageType::pairOutcome);
    ASSERT_TRUE(busy);
    // The 4 is what the first proof left by taking its guess before being checked: 5 - 1 = 4. Had
    // the second proof cost a guess as well, it would read 3.
    EXPECT_EQ(decodeJSON<PairOutcome>(busy->body), (PairOutcome{false, {}, {}, {}, "wrong", 4}));

    // The held proof carries the right code and must still pair, unaffected by the answer given to
    // the other device.
    rig.runChecks = true;
    const auto outcome = first.next(MessageType::pairOutcome);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(decodeJSON<PairOutcome>(outcome->body)->ok);
    EXPECT_EQ(rig.host->paired().size(), 1u);
}

// A second device greeting while the last guess is checked sees the live code; no fresh code
// turns the coming lockout into five new guesses.
TEST_P(HostControllerFlows, AGreetingDuringTheLastCheckShowsTheLiveCodeAndTheGateStillLocks) {
    HostRig rig(GetParam());
    rig.start();
    auto& guesser = rig.connect();
    const auto welcome = rig.greet(guesser, "Guesser");
    const std::string code = rig.shownCode();
    const std::string wrong = code == "12345678" ? "87654321" : "12345678";
    // Four wrong guesses leave one, so the proof held back below is the last.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(rig.pair(guesser, wrong, welcome));
    }
    rig.runChecks = false;
    guesser.send(MessageType::pair, encodeJSON(Pair{guesser.pairProof(wrong, welcome["nonce"])}));
    ASSERT_TRUE(rig.waitUntil([&] { return rig.global->pendingCount() == 1; }));

    auto& accomplice = rig.connect();
    rig.greet(accomplice, "Accomplice");
    ASSERT_TRUE(rig.waitUntil(
        [&] { return rig.host->pairing() && rig.host->pairing()->deviceName == "Accomplice"; }));
    EXPECT_EQ(rig.host->pairing()->code, code);
    // The guess is taken when the check starts, not when it ends. The count is therefore already 0
    // while the code is still live and shown, and the gate is not yet locked by an outcome.
    EXPECT_EQ(rig.host->gate().guessesLeft(), 0);

    rig.runChecks = true;
    const auto outcome = guesser.next(MessageType::pairOutcome);
    ASSERT_TRUE(outcome);
    // The greeting in between must not have reset the count, or this answer would be "wrong" with
    // guesses to spare.
    EXPECT_EQ(decodeJSON<PairOutcome>(outcome->body), (PairOutcome{false, {}, {}, {}, "locked", 0}));
    EXPECT_TRUE(rig.host->gate().isLocked());
    EXPECT_FALSE(rig.host->pairing());
}

TEST_P(HostControllerFlows, ExpiredAndMalformedProofs) {
    HostRig rig(GetParam());
    rig.start();
    auto& client = rig.connect();
    const auto welcome = rig.greet(client, "Slow");
    const std::string code = rig.shownCode();

    // Each text breaks unpadded Base64URL in its own way: characters outside the alphabet,
    // padding, a single character that holds only 6 bits, a space, and a letter beyond ASCII.
    for (const std::string proof : {"a+b/", "AAAA=", "A", "has space", "\u00e9"}) {
        client.send(MessageType::pair, encodeJSON(Pair{proof}));
    }
    // Valid JSON with a number for the proof, then no JSON at all; neither may be answered or cost
    // a guess.
    client.send(MessageType::pair, R"({"proof":7})");
    client.send(MessageType::pair, "not json");
    EXPECT_TRUE(client.drain(300ms).empty()) << "no answer at all";
    EXPECT_EQ(rig.host->gate().guessesLeft(), 5);
    // Empty text is well-formed Base64URL: a guess like any other.
    client.send(MessageType::pair, encodeJSON(Pair{""}));
    const auto empty = client.next(MessageType::pairOutcome);
    ASSERT_TRUE(empty);
    EXPECT_EQ(decodeJSON<PairOutcome>(empty->body), (PairOutcome{false, {}, {}, {}, "wrong", 4}));

    // One millisecond past the 300 second lifetime, so even the right code fails. The answer names
    // no remaining guesses, though four were left.
    rig.now += 300s + 1ms;
    const auto outcome = rig.pair(client, code, welcome);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (PairOutcome{false, {}, {}, {}, "expired", {}}));
}

TEST_P(HostControllerFlows, TheNinthUnpairedSessionEvictsTheOldestNotAlreadyLeaving) {
    HostRig rig(GetParam());
    rig.start();
    for (int i = 0; i < 8; ++i) {
        rig.connect();
    }
    // Eight unpaired sessions fit, so the oldest has heard nothing yet.
    EXPECT_TRUE(rig.clients[0]->drain(100ms).empty());
    // The ninth and tenth are admitted in one turn of the main queue, while the first is still
    // there: the tenth evicts the second oldest, not the first once more.
    rig.dial();
    rig.dial();
    // Counts every connection so far, 8 + 2, including the ones about to be evicted.
    rig.waitAdmitted(10);
    for (int i : {0, 1}) {
        const auto farewell = rig.farewellOf(*rig.clients[i]);
        ASSERT_TRUE(farewell) << i;
        EXPECT_EQ(*farewell, (Farewell{"timeout", std::nullopt}));
        EXPECT_TRUE(rig.clients[i]->waitClosed());
    }
    EXPECT_TRUE(rig.clients[2]->drain(100ms).empty());
    // Ten admitted less two evicted leaves eight. The wait is needed because the evicted sessions
    // leave after their farewell.
    EXPECT_TRUE(rig.waitUntil([&] { return rig.host->sessions().size() == 8; }));
}

TEST_P(HostControllerFlows, SwitchingMirroringOffEndsEveryStreamAndSaysQuitToEveryClient) {
    HostRig rig(GetParam());
    rig.start();
    auto& one = rig.connect();
    auto& two = rig.connect();
    rig.greetAndPair(one, "One");
    rig.greetAndPair(two, "Two");
    for (auto* client : {&one, &two}) {
        const auto displays = client->next(MessageType::displays);
        ASSERT_TRUE(displays);
        const auto id = json::parse(asText(displays->body))["displays"].at(0)["id"].get<std::uint32_t>();
        OpenStream open;
        open.source = Source::ofDisplay(id);
        open.quality = "speed";
        open.resolution = 360;
        client->send(MessageType::openStream, encodeJSON(open), 1);
        bool live = false;
        // States before "live" are passed over. If no further state arrives the loop ends with
        // live still false, and the assertion below reports it.
        while (auto state = client->next(MessageType::streamState)) {
            if (json::parse(asText(state->body)).value("state", "") == "live") {
                live = true;
                break;
            }
        }
        ASSERT_TRUE(live);
    }
    ASSERT_TRUE(rig.waitUntil([&] {
        return rig.host->clients().size() == 2 && rig.host->clients()[0].streams.size() == 1 &&
               rig.host->clients()[1].streams.size() == 1;
    }));
    // Each stream's encoder holds a place of its own session's encoder budget.
    ASSERT_EQ(rig.host->sessions().size(), 2u);
    for (const auto& session : rig.host->sessions()) {
        EXPECT_EQ(rig.host->record(*session).encoderBudget->taken(), 1);
    }
    // Emptied so that the first entry afterwards is the first notification caused by switching
    // off.
    rig.told.clear();
    rig.host->setMirroring(false);
    for (auto* client : {&one, &two}) {
        // What the client hears last: its stream ended "closed", then the farewell.
        std::vector<std::string> heard;
        // Only the end of a stream and the farewell are recorded, since other messages may still
        // arrive in between. Comparing the whole list then checks order too: a farewell ahead of
        // "ended" would stop the loop with the first entry absent.
        while (auto message = client->next(2s)) {
            if (message->header.rawType == code(MessageType::streamState)) {
                const auto state = json::parse(asText(message->body));
                if (state.value("state", "") == "ended") {
                    heard.push_back("ended " + state.value("reason", "") + " on " +
                                    std::to_string(message->header.stream));
                }
            } else if (message->header.rawType == code(MessageType::farewell)) {
                heard.push_back("farewell " + std::string(asText(message->body)));
                break;
            }
        }
        EXPECT_EQ(heard, (std::vector<std::string>{"ended closed on 1", R"(farewell {"reason":"quit"})"}));
        EXPECT_TRUE(client->waitClosed());
    }
    EXPECT_EQ(rig.host->port(), 0);
    EXPECT_EQ(rig.host->status(), "Off");
    EXPECT_FALSE(rig.host->server());
    // The switch is saved, not just applied, and the saved value follows it back on below.
    EXPECT_EQ(rig.defaults->boolean("mirrorThisMac"), false);
    EXPECT_EQ(rig.told.front(), HostController::Property::mirroring);

    rig.host->setMirroring(false);
    EXPECT_EQ(rig.host->status(), "Off") << "switching off again runs the same steps";
    rig.host->setMirroring(true);
    // "Starting" is visible as soon as the call returns; "Ready" and a port come later, so those
    // are waited for.
    EXPECT_EQ(rig.host->status(), "Starting");
    EXPECT_TRUE(rig.waitUntil([&] { return rig.host->status() == "Ready" && rig.host->port() != 0; }));
    EXPECT_EQ(rig.defaults->boolean("mirrorThisMac"), true);
    auto& three = rig.connect();
    // A connection that does not reuse the first client's identity counts as a new device, despite
    // the similar name.
    EXPECT_EQ(rig.greet(three, "One again")["paired"], false);
}

TEST_P(HostControllerFlows, HostileNamesAreLoggedEscapedAndListedAsSent) {
    HostRig rig(GetParam());
    rig.start();
    std::string nextLines;
    // U+0085 takes two bytes in UTF-8, so half as many repeats give 1048376 bytes, the same size
    // as the name made of N.
    for (int i = 0; i < (1048576 - 200) / 2; ++i) {
        nextLines += "\u0085";
    }
    // The explicit length of 21 keeps the text after the embedded NUL, where a plain literal would
    // stop; it takes in the literal's closing NUL as well.
    const std::vector<std::string> names{
        std::string("line\nbreak\x1b[31m\x07\0nul", 21),
        std::string(1048576 - 200, 'N'),
        nextLines,
        "",
        "\u202Eevil",
    };
    for (const auto& name : names) {
        auto& client = rig.connect();
        rig.greet(client, name);
    }
    ASSERT_TRUE(rig.waitUntil([&] { return rig.host->clients().size() == names.size(); }));
    // Names are listed as sent up to their first 256 characters.
    std::multiset<std::string> listed;
    // A multiset compares the names without relying on the order in which the host lists its
    // clients.
    for (const auto& client : rig.host->clients()) {
        listed.insert(client.name);
    }
    // The limit counts characters, not bytes: 256 times N is 256 bytes, but 256 times U+0085 is
    // 512.
    const std::multiset<std::string> expected{names[0], std::string(256, 'N'), nextLines.substr(0, 512),
                                              names[3], names[4]};
    EXPECT_EQ(listed, expected);
    // A megabyte-long name takes no more than a short line in the log.
    for (const auto& line : log.lines()) {
        // The length of 3 puts NUL itself into the search set. Failures print only the first 80
        // bytes, which keeps a huge line out of the report.
        EXPECT_EQ(line.find_first_of(std::string("\x1b\x07\0", 3)), std::string::npos) << line.substr(0, 80);
        EXPECT_LT(line.size(), 1500u) << line.substr(0, 80);
    }
    EXPECT_EQ(log.matching("Hello from \"line").size(), 1u);

    // Bytes that are not UTF-8 never make a greeting.
    auto& raw = rig.connect();
    // The bytes ff and fe cannot occur in UTF-8. The text is written out by hand so that they
    // reach the host unchanged.
    raw.send(MessageType::greet, "{\"name\":\"bad \xff\xfe\",\"platform\":\"linux\",\"protocol\":2}");
    const auto farewell = rig.farewellOf(raw);
    ASSERT_TRUE(farewell);
    EXPECT_EQ(farewell->reason, "error");
    // The refused greeting adds no client, so the list still holds just the five named ones.
    EXPECT_EQ(rig.host->clients().size(), names.size());
}

}  // namespace Pravio::Testing
