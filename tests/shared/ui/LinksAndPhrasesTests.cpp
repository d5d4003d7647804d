/*
 * Pins the fixed wording, platform table and web links that the interface shows. Platform words go
 * through platformKind to a number and from there through platformSymbol to a symbol name. The
 * link tests build a URL and take it apart again with QUrl and QUrlQuery, so they check what a
 * reader of the link gets back.
 */
#include <gtest/gtest.h>

#include <QUrlQuery>

#include "shared/ui/DevicePhrases.h"
#include "shared/ui/PlatformKind.h"
#include "shared/ui/ShareLinks.h"

namespace Pravio {
namespace {

TEST(DevicePhrasesTest, HeadingsNameThisComputer) {
    EXPECT_EQ(DevicePhrases::mirrorThisTitle(), QString("Mirror this computer on Another Device"));
    EXPECT_EQ(DevicePhrases::mirrorInBrowserTitle(), QString("Mirror this computer in any browser"));
    EXPECT_EQ(DevicePhrases::mirrorOthersTitle(), QString("Mirror other devices on this computer"));
}

TEST(PlatformKindTest, WordsToKindsAndSymbols) {
    struct Case {
        const char* word;
        int kind;
        const char* symbol;
    };
    // Matching is exact: "macOS" and "ios " with a trailing space miss their rows and land on kind
    // 6, the same as "linux" and the empty word.
    for (const auto& c :
         {Case{"macos", 0, "laptopcomputer"}, Case{"ios", 1, "iphone"}, Case{"ipados", 2, "ipad"},
          Case{"tvos", 3, "appletv"}, Case{"kelvo", 4, "display"}, Case{"windows", 5, "pc"},
          Case{"linux", 6, "rectangle.on.rectangle"}, Case{"macOS", 6, "rectangle.on.rectangle"},
          Case{"ios ", 6, "rectangle.on.rectangle"}, Case{"", 6, "rectangle.on.rectangle"}}) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(platformKind(c.word), c.kind);
        EXPECT_EQ(platformSymbol(platformKind(c.word)), c.symbol);
    }
    // A number outside the table must still give a symbol, the one of kind 6.
    EXPECT_EQ(platformSymbol(-1), "rectangle.on.rectangle");
}

TEST(ShareLinksTest, HelpPageIsTheSiteAtItsScreenSharingSection) {
    const QUrl help = ShareLinks::helpURL();
    EXPECT_EQ(help.fragment(), QString("screen-sharing"));
    EXPECT_EQ(help.adjusted(QUrl::RemoveFragment), QUrl(PRAVIO_WEBSITE));
    EXPECT_EQ(ShareLinks::helpURL("https://example.test/help").toString(),
              QString("https://example.test/help#screen-sharing"));
}

TEST(ShareLinksTest, BrowserLinkCarriesTheAddressAsTheOneHostValue) {
    struct Case {
        const char* address;
    };
    // Each address holds something that would break an unescaped query: "&" would start a second
    // item, "#" would end the query, and "%41" would come back as "A" unless its percent sign is
    // escaped too.
    for (const char* address : {"192.168.1.2:47821", "a&b=c#d e+f", "host/path?x=1", "%41", ""}) {
        SCOPED_TRACE(address);
        const QUrl url = ShareLinks::browserLinkURL("https://example.test/old?x=1&y=2#frag", address);
        EXPECT_TRUE(url.isValid());
        EXPECT_EQ(url.scheme(), QString("https"));
        EXPECT_EQ(url.host(), QString("example.test"));
        EXPECT_EQ(url.path(), QString("/pravio"));
        const QUrlQuery query(url);
        // The x, y and fragment of the old site address must be gone, leaving one item even for an
        // empty address.
        ASSERT_EQ(query.queryItems().size(), 1);
        EXPECT_EQ(query.queryItems().front().first, QString("host"));
        EXPECT_EQ(query.queryItemValue("host", QUrl::FullyDecoded), QString(address));
    }
    EXPECT_EQ(
        ShareLinks::browserLinkURL("https://example.test", "192.168.1.2:47821").toString(QUrl::FullyEncoded),
        QString("https://example.test/pravio?host=192.168.1.2:47821"));
    EXPECT_EQ(ShareLinks::browserLinkURL("10.0.0.1:1").host(), QUrl(PRAVIO_WEBSITE).host());
}

}  // namespace
}  // namespace Pravio
