/*
 * Fixes the JSON bodies of the message records: the exact text encodeJSON writes and which texts
 * decodeJSON accepts. expectBody drives a record through both directions, while expectUnreadable
 * feeds a record type bad bodies of its own plus a list shared by the records that have a required
 * field. Around these, single tests cover repeated and unknown keys, number ranges, invalid UTF-8,
 * memory use while reading, and equality and hashing. Decoding yields either a whole record or
 * nothing, so one bad field refuses the entire body.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/base/UTF8.h"
#include "shared/messages/Apps.h"
#include "shared/messages/Attest.h"
#include "shared/messages/Clipboard.h"
#include "shared/messages/CursorShape.h"
#include "shared/messages/Displays.h"
#include "shared/messages/Farewell.h"
#include "shared/messages/Greeting.h"
#include "shared/messages/Identify.h"
#include "shared/messages/IdentityProof.h"
#include "shared/messages/Input.h"
#include "shared/messages/LaunchApp.h"
#include "shared/messages/OpenStream.h"
#include "shared/messages/Pair.h"
#include "shared/messages/PairOutcome.h"
#include "shared/messages/Pointer.h"
#include "shared/messages/StreamState.h"
#include "shared/messages/TextFocus.h"
#include "shared/messages/UpdateStream.h"
#include "shared/messages/Welcome.h"
#include "shared/messages/WindowAction.h"
#include "shared/messages/Windows.h"
#include "shared/wire/JSONCoding.h"
#include "shared/wire/Modifier.h"
#include "shared/wire/Quality.h"

namespace Pravio {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The protocol number isn't among these arguments; the record supplies it, as the bodies below
// show. Two tests use this value, so a change here also changes the expected text in
// WritesExactBodies.
const Welcome syntheticWelcome{
    "0123456789ABCDEF",
    "Synthetic Host",
    "linux",
    "dev",
    "6F9619FF-8B86-D011-B42D-00C04FC964FF",
    "AAECAwQFBgcICQoLDA0ODw",
    false,
    "hevc",
    8,
    std::vector<std::string>{"multiStream", "windowActions", "cursor", "textFocus"}};

// Encodes, checks the exact bytes, and reads the bytes back to the same record.
template <class Record>
void expectBody(const Record& record, std::string_view expected) {
    // The expected text must have its keys in alphabetical order, no spaces between tokens, and no
    // key for an absent optional. A failed read ends only this helper, before the dereference, and
    // the calling test goes on with its next body.
    const std::string body = encodeJSON(record);
    EXPECT_EQ(body, expected);
    const auto back = decodeJSON<Record>(body);
    ASSERT_TRUE(back) << body;
    EXPECT_EQ(*back, record) << body;
}

TEST(HandshakeJSON, WritesExactBodies) {
    expectBody(
        Greeting("Workstation", "linux", "0.1.0", std::vector<std::string>{"hevc", "h264"},
                 std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus"}),
        R"({"appVersion":"0.1.0","codecs":["hevc","h264"],"features":["multiStream","quality","cursor",)"
        R"("textFocus"],"name":"Workstation","platform":"linux","protocol":2})");
    expectBody(
        Greeting("Chrome on Linux", "web", "web-1", std::vector<std::string>{"h264"},
                 std::vector<std::string>{"multiStream", "quality", "cursor", "textFocus", "clipboard"}),
        R"({"appVersion":"web-1","codecs":["h264"],"features":["multiStream","quality","cursor",)"
        R"("textFocus","clipboard"],"name":"Chrome on Linux","platform":"web","protocol":2})");
    expectBody(Greeting("Bare", "linux"), R"({"name":"Bare","platform":"linux","protocol":2})");
    expectBody(
        syntheticWelcome,
        R"({"appVersion":"dev","boot":"6F9619FF-8B86-D011-B42D-00C04FC964FF","codec":"hevc",)"
        R"("features":["multiStream","windowActions","cursor","textFocus"],"hostID":"0123456789ABCDEF",)"
        R"("maxStreams":8,"name":"Synthetic Host","nonce":"AAECAwQFBgcICQoLDA0ODw","paired":false,)"
        R"("platform":"linux","protocol":2})");
    expectBody(Farewell{"quit"}, R"({"reason":"quit"})");
    expectBody(Farewell{"version", "This device needs a newer Pravio."},
               R"({"message":"This device needs a newer Pravio.","reason":"version"})");
    expectBody(Pair{"q83vEjRWeJA"}, R"({"proof":"q83vEjRWeJA"})");
    expectBody(PairOutcome{true, "aG9zdA", "0123456789ABCDEF", "Desk"},
               R"({"hostID":"0123456789ABCDEF","name":"Desk","ok":true,"proof":"aG9zdA"})");
    // Empty braces leave a positional field absent, so proof, hostID and name don't appear in the
    // body.
    expectBody(PairOutcome{false, {}, {}, {}, "wrong", 4}, R"({"left":4,"ok":false,"reason":"wrong"})");
    // A count of 0 is still written: absent and zero are different answers, as the expired outcome
    // below shows by having no count.
    expectBody(PairOutcome{false, {}, {}, {}, "locked", 0}, R"({"left":0,"ok":false,"reason":"locked"})");
    expectBody(PairOutcome{false, {}, {}, {}, "expired"}, R"({"ok":false,"reason":"expired"})");
    expectBody(Identify{"MFkw", "bm9uY2U"}, R"({"key":"MFkw","nonce":"bm9uY2U"})");
    expectBody(IdentityProof{"MFkw", "bm9uY2U", "c2ln"}, R"({"key":"MFkw","nonce":"bm9uY2U","sig":"c2ln"})");
    expectBody(Attest{"c2ln"}, R"({"sig":"c2ln"})");
    expectBody(Clipboard{"line \"one\"\n\\two\t\x01"}, R"({"text":"line \"one\"\n\\two\t\u0001"})");
}

TEST(HandshakeJSON, GreetingAndWelcomeFillTheProtocol) {
    EXPECT_EQ(Greeting("a", "web").protocol, 2);
    EXPECT_EQ(syntheticWelcome.protocol, 2);
    EXPECT_EQ(Greeting().protocol, 2);
}

TEST(HandshakeJSON, ReadsWhatOtherWritersMayWrite) {
    const auto greeting = decodeJSON<Greeting>(
        " {\"protocol\" : 3, \"platform\":\"web\", \"name\":\"\\u00e9t\\u00E9 \\/ \\ud83d\\ude00\", "
        "\"appVersion\":null, \"codecs\":null, \"extra\":{\"deep\":[1,2,{}]}}\n");
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->protocol, 3);
    EXPECT_EQ(greeting->name, "\u00e9t\u00e9 / \U0001F600");
    EXPECT_FALSE(greeting->appVersion);
    EXPECT_FALSE(greeting->codecs);

    const auto welcome =
        decodeJSON<Welcome>(R"({"protocol":2,"hostID":"H","name":"N","platform":"linux","paired":true})");
    ASSERT_TRUE(welcome);
    EXPECT_TRUE(welcome->paired);
    EXPECT_FALSE(welcome->nonce);
    EXPECT_FALSE(welcome->maxStreams);
}

TEST(HandshakeJSON, SkipsDeepValuesOfUnknownKeys) {
    // The brackets balance, so this is valid JSON 100000 levels deep. A reader that called itself
    // once per level could run out of stack on it, even though the value belongs to a key nobody
    // asked for.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(decodeJSON<Attest>("{\"sig\":\"s\",\"x\":" + deep + "}"), Attest{"s"});
}

// The most memory the process held at once while `work` ran, above what it held before.
template <class Work>
std::size_t peakGrowthOf(Work&& work) {
    // The lines read like "VmRSS:   1234 kB": stoul skips the blanks and stops at the unit, and
    // the factor 1024 turns the number into bytes. A missing file or field gives 0.
    auto kibibytes = [](const char* field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with(field)) {
                return static_cast<std::size_t>(std::stoul(line.substr(std::strlen(field)))) * 1024;
            }
        }
        return std::size_t{0};
    };
    // Lets the high-water mark start again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // The stream that wrote the reset was a temporary, so it is flushed and closed by now. Reading
    // this before the work starts keeps memory already held out of the result.
    const std::size_t before = kibibytes("VmRSS:");
    work();
    // Subtracting the smaller of the two values gives 0, not a huge unsigned number, when the peak
    // reads below the starting value.
    return kibibytes("VmHWM:") - std::min(before, kibibytes("VmHWM:"));
}

// A body at the size limit that the record mostly doesn't read must not cost many times its size
// while it is read (a tree of it costs some forty times; the parser's own token buffer, which keeps
// a run of brackets until the next scalar, some three times).
TEST(HandshakeJSON, ReadingCostsLittleMoreThanTheBody) {
    // This is 1 MiB, so the limit checked at the end of the test is 8 MiB of growth for each case.
    constexpr std::size_t size = 1 << 20;
    auto nested = [](std::size_t bytes) { return std::string(bytes / 2, '[') + std::string(bytes / 2, ']'); };
    // Repeats the piece until the text reaches the wanted size, then turns the last comma into the
    // closing bracket. For "{}" and 5 bytes it grows from "[" to "[{}," to "[{},{}," and ends as
    // "[{},{}]", so it may overshoot by about one piece. The size must be above 1, or the opening
    // bracket itself would be replaced.
    auto repeated = [](std::string_view piece, std::size_t bytes) {
        std::string text = "[";
        while (text.size() < bytes) {
            text += piece;
            text += ',';
        }
        text.back() = ']';
        return text;
    };
    // Each case decodes a different record type, so the type is hidden behind a function with one
    // common signature. The lambdas must capture nothing, or they wouldn't convert to the plain
    // function pointer in the table.
    const auto asAttest = [](const std::string& body) { return decodeJSON<Attest>(body).has_value(); };
    const auto asWindows = [](const std::string& body) { return decodeJSON<Windows>(body).has_value(); };
    const struct {
        const char* name;
        bool (*reads)(const std::string&);
        std::string body;
        bool readable;
    } cases[] = {
        {"unknown key, nested arrays", asAttest, "{\"sig\":\"s\",\"x\":" + nested(size) + "}", true},
        {"unknown key, many small values", asAttest,
         "{\"sig\":\"s\",\"x\":" + repeated("{\"a\":[0]}", size) + "}", true},
        {"known key of another type", asAttest, "{\"sig\":" + nested(size) + "}", false},
        {"known list of bad records", asWindows, "{\"windows\":" + repeated("{}", size) + "}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool readable = false;
        // The bodies were built with the table, so their own memory is part of the starting value
        // and only what decoding adds is measured. The result leaves through the captured variable
        // because peakGrowthOf returns just the growth.
        const std::size_t growth = peakGrowthOf([&] { readable = c.reads(c.body); });
        EXPECT_EQ(readable, c.readable);
        EXPECT_LT(growth, 8 * size) << growth << " bytes at the peak";
    }
}

TEST(HandshakeJSON, TheLastOfRepeatedKeysCounts) {
    // An earlier value of the wrong type does no harm once a good one follows, but a good one
    // doesn't save the record when a later null replaces it.
    EXPECT_EQ(decodeJSON<Attest>(R"({"sig":5,"sig":"s"})"), Attest{"s"});
    EXPECT_FALSE(decodeJSON<Attest>(R"({"sig":"s","sig":null})"));
    // The first list would be refused on its own, as its window has nothing but an id. The lists
    // aren't merged either: one window remains, with id 7.
    const auto windows = decodeJSON<Windows>(
        R"({"windows":[{"id":1}],"windows":[{"appID":"a","appName":"A","height":2,"id":7,"title":"T","width":3}]})");
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->windows.size(), 1u);
    EXPECT_EQ(windows->windows[0].id, 7u);
}

TEST(HandshakeJSON, ReplacesInvalidUTF8WhenWriting) {
    // The explicit length covers C, a, f, 0xC3, a space and 0xFF. 0xC3 opens a two-byte sequence
    // that the space doesn't continue, so it alone is replaced and the space stays. The text read
    // back differs from the one written, which is why expectBody doesn't fit here.
    const std::string body = encodeJSON(Farewell{"removed", std::string("Caf\xC3 \xFF", 6)});
    EXPECT_TRUE(isValidUTF8(body));
    const auto back = decodeJSON<Farewell>(body);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message, "Caf\uFFFD \uFFFD");
}

// Bodies every record with a required field refuses.
const std::vector<std::string> unreadableForAll = {
    "",
    " ",
    "[]",
    "[{}]",
    "\"text\"",
    "null",
    "1",
    "{",
    "{}}",
    "{} {}",
    "{\"a\":1,}",
    std::string("{\"x\":\"\xC3\"}"),  // invalid UTF-8 in a string
    std::string("{\"x\xFF\":1}"),     // invalid UTF-8 in a key
    "{\"x\":\"\\ud800\"}",            // a lone surrogate
    std::string("{\"x\":1}\0", 8),    // a trailing byte that is no white space
    std::string(100000, '[') + std::string(100000, ']'),
};

// Use this only for records with at least one required field: the shared list and the final check
// on an empty object both count on that. UpdateStream has none and therefore gets its own loop
// further down.
template <class Record>
void expectUnreadable(const std::vector<std::string>& bodies) {
    for (const std::string& body : bodies) {
        EXPECT_FALSE(decodeJSON<Record>(body)) << body;
    }
    for (const std::string& body : unreadableForAll) {
        EXPECT_FALSE(decodeJSON<Record>(body)) << body;
    }
    EXPECT_FALSE(decodeJSON<Record>("{}"));
}

TEST(HandshakeJSON, RefusesUnreadableBodies) {
    // An integer field takes only integer notation: 2.0 and 2e0 are refused although they equal 2,
    // and 9223372036854775808 is one more than a signed 64-bit integer holds. An optional field of
    // the wrong type refuses the record instead of counting as absent. Null may stand for a whole
    // list but not for an entry in it.
    expectUnreadable<Greeting>({
        R"({"name":"n","platform":"p"})",
        R"({"protocol":null,"name":"n","platform":"p"})",
        R"({"protocol":"2","name":"n","platform":"p"})",
        R"({"protocol":2.5,"name":"n","platform":"p"})",
        R"({"protocol":2.0,"name":"n","platform":"p"})",
        R"({"protocol":2e0,"name":"n","platform":"p"})",
        R"({"protocol":9223372036854775808,"name":"n","platform":"p"})",
        R"({"protocol":2,"name":7,"platform":"p"})",
        R"({"protocol":2,"name":"n","platform":"p","appVersion":1})",
        R"({"protocol":2,"name":"n","platform":"p","codecs":"hevc"})",
        R"({"protocol":2,"name":"n","platform":"p","codecs":["hevc",null]})",
        R"({"protocol":2,"name":"n","platform":"p","features":[1]})",
    });
    // The first body lacks only the paired flag, which shows that it is required. Neither 1 nor
    // "true" is taken for a boolean.
    expectUnreadable<Welcome>({
        R"({"protocol":2,"hostID":"H","name":"N","platform":"linux"})",
        R"({"protocol":2,"hostID":"H","name":"N","platform":"linux","paired":1})",
        R"({"protocol":2,"hostID":"H","name":"N","platform":"linux","paired":"true"})",
        R"({"protocol":2,"hostID":"H","name":"N","platform":"linux","paired":true,"maxStreams":8.5})",
        R"({"protocol":2,"hostID":"H","name":"N","platform":"linux","paired":true,"nonce":[]})",
    });
    expectUnreadable<Farewell>(
        {R"({"message":"m"})", R"({"reason":null})", R"({"reason":"quit","message":1})"});
    expectUnreadable<Pair>({R"({"proof":true})", R"({"proof":{}})"});
    expectUnreadable<PairOutcome>(
        {R"({"ok":0})", R"({"ok":false,"left":1.5})", R"({"ok":false,"reason":3})"});
    expectUnreadable<Identify>({R"({"key":"k"})", R"({"nonce":"n"})", R"({"key":"k","nonce":5})"});
    expectUnreadable<IdentityProof>({R"({"key":"k","nonce":"n"})", R"({"key":"k","nonce":"n","sig":null})"});
    expectUnreadable<Attest>({R"({"sig":[]})"});
    expectUnreadable<Clipboard>({R"({"text":null})", R"({"text":1})"});
}

TEST(HandshakeJSON, IntegersKeepTheirRange) {
    // Gives no value both for a refused body and for an absent field, so the out-of-range checks
    // below ask decodeJSON directly instead.
    const auto left = [](std::string_view value) {
        const auto outcome = decodeJSON<PairOutcome>("{\"ok\":false,\"left\":" + std::string(value) + "}");
        return outcome ? outcome->left : std::nullopt;
    };
    EXPECT_EQ(left("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(left("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(left("-0"), 0);
    // One below the smallest 64-bit value, and then 2 to the power of 64, which would turn into 0
    // if the upper bits were simply cut off. Both must refuse the body, not wrap or clamp.
    EXPECT_FALSE(decodeJSON<PairOutcome>(R"({"ok":false,"left":-9223372036854775809})"));
    EXPECT_FALSE(decodeJSON<PairOutcome>(R"({"ok":false,"left":18446744073709551616})"));
    EXPECT_EQ(encodeJSON(PairOutcome{false, {}, {}, {}, {}, std::numeric_limits<std::int64_t>::min()}),
              R"({"left":-9223372036854775808,"ok":false})");
}

TEST(CatalogJSON, WritesExactBodies) {
    // A whole scale is written as 1, without a decimal point, while 2.5 in the next body keeps its
    // fraction. The two fields not given here, kind and input, stay out of the text.
    expectBody(DisplayInfo{1, "Synthetic Display", 2560, 1440, 1, true},
               R"({"height":1440,"id":1,"name":"Synthetic Display","primary":true,"scale":1,"width":2560})");
    // 4294967295 is the largest display id that can be read back; the refusal test below tries the
    // next number up.
    expectBody(
        DisplayInfo{4294967295u, "Phone", 390, 844, 2.5, false, "device", false},
        R"({"height":844,"id":4294967295,"input":false,"kind":"device","name":"Phone","primary":false,)"
        R"("scale":2.5,"width":390})");
    expectBody(
        WindowInfo{42, "", "org.example.Edit", "Edit", 800, 600, {}, false},
        R"({"appID":"org.example.Edit","appName":"Edit","focused":false,"height":600,"id":42,"title":"",)"
        R"("width":800})");
    expectBody(WindowInfo{7, "Notes", "a.b", "B", 1, 2, 1, true, "window"},
               R"({"appID":"a.b","appName":"B","display":1,"focused":true,"height":2,"id":7,"kind":"window",)"
               R"("title":"Notes","width":1})");
    expectBody(AppInfo{"org.example.Edit", "Edit"}, R"({"id":"org.example.Edit","name":"Edit"})");
    // An empty list is still written. Leaving the key out would make the body unreadable, since
    // the list is required.
    expectBody(Displays{}, R"({"displays":[]})");
    expectBody(
        Windows{{WindowInfo{1, "t", "a", "A", 3, 4, {}, true}, WindowInfo{2, "u", "b", "B", 5, 6, 1, false}}},
        R"({"windows":[{"appID":"a","appName":"A","focused":true,"height":4,"id":1,"title":"t","width":3},)"
        R"({"appID":"b","appName":"B","display":1,"focused":false,"height":6,"id":2,"title":"u","width":5}]})");
    expectBody(Apps{{AppInfo{"x", "X", true}, AppInfo{"y", "Y", false}}},
               R"({"apps":[{"id":"x","name":"X","running":true},{"id":"y","name":"Y","running":false}]})");
    expectBody(LaunchApp{"org.example.Edit"}, R"({"app":"org.example.Edit"})");
    expectBody(WindowAction{42, "fullScreen"}, R"({"action":"fullScreen","window":42})");
    // The record carries the action as free text and doesn't check it against a set of known
    // words, so an unknown one passes through unchanged in both directions.
    expectBody(WindowAction{42, "shake"}, R"({"action":"shake","window":42})");
}

TEST(CatalogJSON, RefusesUnreadableBodies) {
    // One bad entry refuses the whole list; it isn't skipped. The ids tried lie just outside the
    // unsigned 32-bit range, at -1 and 4294967296, or between two integers.
    expectUnreadable<Displays>({
        R"({"displays":null})",
        R"({"displays":{}})",
        R"({"displays":[{}]})",
        R"({"displays":[{"id":-1,"name":"D","width":1,"height":1,"scale":1,"primary":true}]})",
        R"({"displays":[{"id":4294967296,"name":"D","width":1,"height":1,"scale":1,"primary":true}]})",
        R"({"displays":[{"id":1.5,"name":"D","width":1,"height":1,"scale":1,"primary":true}]})",
        R"({"displays":[{"id":1,"name":"D","width":1,"height":1,"scale":"2","primary":true}]})",
        R"({"displays":[{"id":1,"name":"D","width":1,"height":1,"scale":1,"primary":true,"input":0}]})",
        R"({"displays":[{"id":1,"name":"D","width":1,"height":1,"scale":1}]})",
    });
    // These bodies leave out the focused flag, and so does the readable window in
    // TheLastOfRepeatedKeysCounts, so its absence isn't what refuses them. The causes are a
    // missing height, a negative display, a flag given as text and a null title.
    expectUnreadable<Windows>({
        R"({"windows":[{"id":1,"title":"t","appID":"a","appName":"A","width":1}]})",
        R"({"windows":[{"id":1,"title":"t","appID":"a","appName":"A","width":1,"height":1,"display":-1}]})",
        R"({"windows":[{"id":1,"title":"t","appID":"a","appName":"A","width":1,"height":1,"focused":"no"}]})",
        R"({"windows":[{"id":1,"title":null,"appID":"a","appName":"A","width":1,"height":1}]})",
    });
    expectUnreadable<Apps>(
        {R"({"apps":[{"id":"x"}]})", R"({"apps":[{"id":"x","name":"X","running":1}]})", R"({"apps":["x"]})"});
    expectUnreadable<LaunchApp>({R"({"app":1})"});
    expectUnreadable<WindowAction>({R"({"window":1})", R"({"action":"close"})",
                                    R"({"window":-1,"action":"close"})",
                                    R"({"window":"1","action":"close"})"});
}

TEST(CatalogJSON, ComparesAndHashesEveryField) {
    const DisplayInfo display{1, "D", 100, 100, 1, true};
    DisplayInfo rescaled = display;
    rescaled.scale = 2;
    EXPECT_NE(display, rescaled);
    // Three go in and two remain: the equal copies must hash alike to be found as one, while the
    // display that differs only in scale stays separate.
    EXPECT_EQ(std::unordered_set<DisplayInfo>({display, rescaled, display}).size(), 2u);
    const WindowInfo window{1, "t", "a", "A", 3, 4, {}, true};
    WindowInfo moved = window;
    moved.display = 1;
    EXPECT_NE(window, moved);
    EXPECT_EQ(std::unordered_set<WindowInfo>({window, moved, window}).size(), 2u);
    // An absent running flag isn't the same as false, so the middle entry is kept beside the other
    // two, which are equal and collapse into one.
    EXPECT_EQ(
        std::unordered_set<AppInfo>({AppInfo{"x", "X"}, AppInfo{"x", "X", false}, AppInfo{"x", "X"}}).size(),
        2u);
}

TEST(StreamJSON, WritesSourcesAndRequests) {
    // A source writes the id of its own kind only, under a key named after that kind. The id may
    // also be missing, as in the third body, which names a display without saying which.
    expectBody(Source::ofWindow(7), R"({"kind":"window","window":7})");
    expectBody(Source::ofDisplay(1), R"({"display":1,"kind":"display"})");
    expectBody(Source{"display"}, R"({"kind":"display"})");
    expectBody(OpenStream{Source::ofWindow(7), Area{1280, 720.5, 2}, false, 60, "quality"},
               R"({"area":{"height":720.5,"scale":2,"width":1280},"fit":false,"fps":60,"quality":"quality",)"
               R"("source":{"kind":"window","window":7}})");
    expectBody(OpenStream{Source::ofDisplay(1)}, R"({"source":{"display":1,"kind":"display"}})");
    // Every field of an update is optional, so an empty one is a valid message that changes
    // nothing when compared with UpdateStream{}.
    expectBody(UpdateStream{}, "{}");
    // Zero is a value of its own here and must reach the reader, so it can't be treated like an
    // absent resolution.
    expectBody(UpdateStream{.resolution = 0}, R"({"resolution":0})");
    expectBody(
        UpdateStream{Area{800, 600}, true, 30, "speed", 8000000, 1080},
        R"({"area":{"height":600,"width":800},"bitrate":8000000,"fit":true,"fps":30,"quality":"speed",)"
        R"("resolution":1080})");
    expectBody(StreamState{"ended", "tooMany"}, R"({"reason":"tooMany","state":"ended"})");
    expectBody(StreamState{"live", {}, 1920, 1080, 1280, 720, 60, "balanced", {}, 0},
               R"({"fps":60,"height":1080,"pointHeight":720,"pointWidth":1280,"quality":"balanced",)"
               R"("resolution":0,"state":"live","width":1920})");
}

TEST(StreamJSON, WritesInputAndPointerBodies) {
    // The modifiers travel as one number with a bit for each key held; shift and command together
    // make 9. The empty braces skip the six fields between the kind and the usage.
    expectBody(Input{InputKind::key, {}, {}, {}, {}, {}, {}, 4, true, Modifier::shift | Modifier::command},
               R"({"down":true,"mods":9,"t":"key","usage":4})");
    // The dx of 0 is written because it was given, while the button, left empty, has no key at
    // all.
    expectBody(Input{InputKind::scroll, 0.25, 0.75, {}, 0, -0.125, InputPhase::began},
               R"({"dx":0,"dy":-0.125,"phase":"began","t":"scroll","x":0.25,"y":0.75})");
    expectBody(Input{InputKind::down, 0.1, 0.2, 1}, R"({"b":1,"t":"down","x":0.1,"y":0.2})");
    expectBody(Input{.kind = InputKind::text, .text = "h\u00e9"}, "{\"t\":\"text\",\"text\":\"h\u00e9\"}");
    expectBody(CursorShape{"iVBORw0KGgo=", 16, 24.5, 1, 0.5},
               R"({"height":24.5,"hotX":1,"hotY":0.5,"png":"iVBORw0KGgo=","width":16})");
    expectBody(Pointer{1, 0, false}, R"({"visible":false,"x":1,"y":0})");
    expectBody(TextFocus{true}, R"({"editing":true})");
}

TEST(StreamJSON, InputKindsAndPhasesReadAsTheirValues) {
    struct Case {
        std::string body;
        InputKind kind;
        std::optional<InputPhase> phase;
    } cases[] = {
        {R"({"t":"move"})", InputKind::move, std::nullopt},
        {R"({"t":"down"})", InputKind::down, std::nullopt},
        {R"({"t":"up"})", InputKind::up, std::nullopt},
        {R"({"t":"key"})", InputKind::key, std::nullopt},
        {R"({"t":"text"})", InputKind::text, std::nullopt},
        {R"({"t":"scroll","phase":"began"})", InputKind::scroll, InputPhase::began},
        {R"({"t":"scroll","phase":"changed"})", InputKind::scroll, InputPhase::changed},
        {R"({"t":"scroll","phase":"ended"})", InputKind::scroll, InputPhase::ended},
        {R"({"t":"scroll","phase":"coast"})", InputKind::scroll, InputPhase::coast},
        {R"({"t":"scroll","phase":"coastEnd"})", InputKind::scroll, InputPhase::coastEnd},
        // Any other phase still marks the scroll as part of a gesture.
        {R"({"t":"scroll","phase":"Began"})", InputKind::scroll, InputPhase::other},
        {R"({"t":"scroll","phase":""})", InputKind::scroll, InputPhase::other},
        {R"({"t":"scroll","phase":null})", InputKind::scroll, std::nullopt},
    };
    // The words are matched exactly, capitals included. An unknown phase is kept as other, while
    // an unknown kind refuses the input, as RefusesUnreadableBodies checks.
    for (const auto& c : cases) {
        const auto input = decodeJSON<Input>(c.body);
        ASSERT_TRUE(input) << c.body;
        EXPECT_EQ(input->kind, c.kind) << c.body;
        EXPECT_EQ(input->phase, c.phase) << c.body;
    }
    // Only an unknown word falls back to other; a phase that isn't text at all refuses the input.
    EXPECT_FALSE(decodeJSON<Input>(R"({"t":"scroll","phase":1})"));
}

TEST(StreamJSON, NumbersKeepTheirValues) {
    // Coordinates are doubles, yet a body may give them as integers, so 1 must read as 1.0.
    const auto input = decodeJSON<Input>(R"({"t":"move","x":1,"y":-3,"b":2})");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->x, 1.0);
    EXPECT_EQ(input->y, -3.0);
    for (const double value :
         {0.1, 1.0 / 3, 1e-300, 5e-324, 1.7976931348623157e308, -2.5e15, 123456789012.25}) {
        // The expected text comes from the encoder itself, so the weight lies on the read-back:
        // each value and its negative must return exactly equal. That needs enough digits for 1.0
        // / 3 and the full range, from the smallest subnormal 5e-324 to the largest finite double.
        expectBody(Pointer{value, -value, true}, encodeJSON(Pointer{value, -value, true}));
    }
}

TEST(StreamJSON, WritesNothingForNumbersJSONCannotHold) {
    // One number that is NaN or infinite empties the whole body, however deep it sits. The bad
    // field isn't left out on its own, and in the list of displays the good first entry is lost
    // with the second.
    EXPECT_EQ(encodeJSON(CursorShape{"p", nan, 1, 1, 1}), "{}");
    EXPECT_EQ(encodeJSON(Pointer{infinity, 0, true}), "{}");
    EXPECT_EQ(encodeJSON(Input{InputKind::move, 0.5, -infinity}), "{}");
    EXPECT_EQ(encodeJSON(OpenStream{Source::ofDisplay(1), Area{nan, 1}}), "{}");
    EXPECT_EQ(encodeJSON(DisplayInfo{1, "D", 1, 1, nan, true}), "{}");
    EXPECT_EQ(encodeJSON(
                  Displays{{DisplayInfo{1, "D", 1, 1, 1, true}, DisplayInfo{2, "E", 1, 1, infinity, false}}}),
              "{}");
    // A record with required fields refuses the empty object, so such a message isn't mistaken for
    // one with default values.
    EXPECT_FALSE(decodeJSON<CursorShape>("{}"));
    EXPECT_FALSE(decodeJSON<Pointer>("{}"));
    // An update does accept the empty object, so this one arrives as no change at all: the fit
    // flag, valid in itself, is gone together with the bad area.
    const auto update = decodeJSON<UpdateStream>(encodeJSON(UpdateStream{Area{nan, 1}, true}));
    ASSERT_TRUE(update);
    EXPECT_EQ(*update, UpdateStream{});
}

TEST(StreamJSON, RefusesUnreadableBodies) {
    // A nested record is held to the same rules as a top-level one: a source without a kind, or an
    // area without a height, refuses the whole request even though the area is optional.
    expectUnreadable<OpenStream>({
        R"({"area":{"width":1,"height":1}})",
        R"({"source":"window"})",
        R"({"source":{}})",
        R"({"source":{"kind":"window","window":-7}})",
        R"({"source":{"kind":"display","display":4294967296}})",
        R"({"source":{"kind":"display"},"area":{"width":1}})",
        R"({"source":{"kind":"display"},"area":{"width":1,"height":"1"}})",
        R"({"source":{"kind":"display"},"fit":"false"})",
        R"({"source":{"kind":"display"},"fps":59.94})",
        R"({"source":{"kind":"display"},"quality":1})",
        R"({"source":{"kind":"display"},"bitrate":true})",
    });
    // UpdateStream reads "{}" successfully, so expectUnreadable would fail for it. In the body
    // with two keys the null quality is fine; the bitrate is what refuses it, because 1e6 isn't
    // integer notation.
    for (const char* body : {R"({"area":[]})", R"({"area":{"height":1}})", R"({"fit":1})", R"({"fps":"60"})",
                             R"({"resolution":1.5})", R"({"quality":null,"bitrate":1e6})", "[]", ""}) {
        EXPECT_FALSE(decodeJSON<UpdateStream>(body)) << body;
    }
    expectUnreadable<StreamState>({R"({"reason":"closed"})", R"({"state":"live","width":1.5})",
                                   R"({"state":"live","resolution":"0"})"});
    // An input of a kind no client sends is ignored.
    expectUnreadable<Input>({R"({"x":0.5})", R"({"t":1})", R"({"t":"Move"})", R"({"t":"tap"})", R"({"t":""})",
                             R"({"t":"down","b":0.5})", R"({"t":"move","x":"0"})", R"({"t":"key","down":1})",
                             R"({"t":"key","usage":4,"mods":1.5})"});
    expectUnreadable<CursorShape>({R"({"png":"p","width":1,"height":1,"hotX":1})",
                                   R"({"png":"p","width":1,"height":1,"hotX":1,"hotY":true})"});
    // 1e999 is valid JSON but too large for a double. It must refuse the body and not be read as
    // infinity, which the encoder couldn't write back.
    expectUnreadable<Pointer>(
        {R"({"x":0,"y":0})", R"({"x":0,"y":0,"visible":1})", R"({"x":1e999,"y":0,"visible":true})"});
    expectUnreadable<TextFocus>({R"({"editing":"yes"})", R"({"editing":0})"});
}

TEST(StreamJSON, ReadsAbsentAndNullOptionalsAsAbsent) {
    const auto open =
        decodeJSON<OpenStream>(R"({"source":{"kind":"window","window":7,"display":null},"fit":null})");
    ASSERT_TRUE(open);
    // The null display leaves no trace, so the source equals one built without it. A reader that
    // stored 0 for null would fail here.
    EXPECT_EQ(open->source, Source::ofWindow(7));
    EXPECT_EQ(*open, OpenStream{Source::ofWindow(7)});
    const auto update = decodeJSON<UpdateStream>(R"({"resolution":0,"unknown":[1]})");
    ASSERT_TRUE(update);
    EXPECT_EQ(*update, UpdateStream{.resolution = 0});
}

TEST(StreamJSON, SourcesAndAreasKeyMaps) {
    // The id alone doesn't identify a source: window 7 and display 7 are different keys, and a
    // display without an id is a third. The repeated window 7 adds nothing.
    const std::unordered_set<Source> sources{Source::ofWindow(7), Source::ofDisplay(7), Source::ofWindow(7),
                                             Source{"display"}};
    EXPECT_EQ(sources.size(), 3u);
    // An absent scale makes a different key from a scale of 2, although width and height agree.
    const std::unordered_set<Area> areas{Area{1, 2}, Area{1, 2, 2}, Area{1, 2}};
    EXPECT_EQ(areas.size(), 2u);
}

TEST(StreamJSON, NormalisesQualityWords) {
    // Pins the order as well as the words, since arrays compare position by position.
    EXPECT_EQ(Quality::all, (std::array<std::string_view, 3>{"speed", "balanced", "quality"}));
    for (const auto word : Quality::all) {
        EXPECT_EQ(Quality::normalized(word), word);
    }
    // Matching is case-sensitive, so "Quality" isn't "quality". An unknown, empty or absent word
    // gives the middle setting, so callers get a listed word back for these inputs too.
    EXPECT_EQ(Quality::normalized("Quality"), "balanced");
    EXPECT_EQ(Quality::normalized(""), "balanced");
    EXPECT_EQ(Quality::normalized(std::nullopt), "balanced");
}

}  // namespace
}  // namespace Pravio
