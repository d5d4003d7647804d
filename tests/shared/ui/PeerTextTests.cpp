/*
 * Checks how text sent by another device is made fit for display. PeerText::safe replaces control
 * and direction characters and limits the length; the window title, tool tip and label helpers are
 * checked for markup and markers that Qt would otherwise interpret. PeerLabel is tested on top of
 * that, as it shortens the name again to the width it has.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <string>

#include "UiTestApplication.h"
#include "shared/ui/PeerLabel.h"
#include "shared/ui/PeerText.h"

namespace Pravio {
namespace {

class PeerTextTest : public ::testing::Test {
protected:
    // Widgets cannot be constructed before a QApplication exists, so it is made once ahead of the
    // first test.
    static void SetUpTestSuite() { ensureTestApplication(); }
};

TEST_F(PeerTextTest, SafeFormsOfHostileTexts) {
    const QString fffd(QChar(0xFFFD));
    struct Case {
        const char* name;
        QString in;
        QString out;
    };
    // Replacement goes character by character: "\r\n" becomes two spaces, and an escape sequence
    // loses only its ESC while "[31m" stays as text. Line breaks, tabs and separators turn into
    // spaces; other controls, direction overrides and lone surrogates turn into U+FFFD, so the
    // reader can see that something was there.
    const Case cases[] = {
        {"plain", "Anna's iPad", "Anna's iPad"},
        {"markup stays characters", "<b>bold</b>", "<b>bold</b>"},
        {"image markup", "<img src=file:///etc/passwd>", "<img src=file:///etc/passwd>"},
        {"line breaks and tabs become spaces", "one\ntwo\r\nthree\tfour", "one two  three four"},
        {"unicode separators", QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c", "a b c"},
        {"control characters",
         QString("bell") + QChar(7) + "esc" + QChar(0x1B) + "[31m" + QChar(0x7F) + QChar(0x9B),
         "bell" + fffd + "esc" + fffd + "[31m" + fffd + fffd},
        {"nul", QString("a") + QChar(0) + "b", "a" + fffd + "b"},
        {"right-to-left override", QString("invoice") + QChar(0x202E) + "fdp.exe",
         "invoice" + fffd + "fdp.exe"},
        {"left-to-right embedding, the first of the bidi controls", QString("a") + QChar(0x202A) + "b",
         "a" + fffd + "b"},
        {"pop directional formatting, the last", QString("a") + QChar(0x202C) + "b", "a" + fffd + "b"},
        {"isolates", QString(QChar(0x2066)) + "x" + QChar(0x2069), fffd + "x" + fffd},
        {"broken surrogate", QString("a") + QChar(0xD800) + "b", "a" + fffd + "b"},
        {"emoji kept whole", QString::fromUtf8("\xF0\x9F\x93\xB1 phone"),
         QString::fromUtf8("\xF0\x9F\x93\xB1 phone")},
        {"right-to-left letters kept", QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"),
         QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D")},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PeerText::safe(c.in), c.out);
    }
}

TEST_F(PeerTextTest, LongTextsAreCutTo256Characters) {
    // Exactly 256 characters is the longest text that passes uncut.
    const QString exact(256, QChar('a'));
    EXPECT_EQ(PeerText::safe(exact), exact);

    const QString huge(100000, QChar('b'));
    const QString cut = PeerText::safe(huge);
    // The ellipsis counts towards the limit: 255 letters and U+2026 make 256.
    EXPECT_EQ(cut.size(), 256);
    EXPECT_EQ(cut.back(), QChar(0x2026));
    EXPECT_EQ(cut.left(255), QString(255, QChar('b')));

    // Characters, not UTF-16 units: 300 emoji keep 255 of them whole.
    QString emoji;
    for (int i = 0; i < 300; ++i) {
        emoji += QString::fromUtf8("\xF0\x9F\x93\xB1");
    }
    const QString emojiCut = PeerText::safe(emoji);
    // An emoji takes two UTF-16 units, so 255 of them and the ellipsis make 511. Index 509 is the
    // second half of the last emoji; a high surrogate there would mean a pair was split.
    EXPECT_EQ(emojiCut.size(), 255 * 2 + 1);
    EXPECT_TRUE(emojiCut.at(509).isLowSurrogate());

    // A name from a peer is cut at 256 characters, not bytes: two- and three-byte characters whole.
    std::string cyrillic;
    for (int i = 0; i < 256; ++i) {
        cyrillic += "\u0436";
    }
    // These 256 letters take 512 bytes, so a limit counted in bytes would cut them.
    EXPECT_EQ(PeerText::safe(std::string_view(cyrillic)), QString(256, QChar(0x0436)));
    std::string euros;
    for (int i = 0; i < 300; ++i) {
        euros += "\u20AC";
    }
    EXPECT_EQ(PeerText::safe(std::string_view(euros)), QString(255, QChar(0x20AC)) + QChar(0x2026));

    const std::string bytes(100000, 'c');
    const QString fromBytes = PeerText::safe(std::string_view(bytes));
    EXPECT_EQ(fromBytes.size(), 256);
    EXPECT_EQ(fromBytes.back(), QChar(0x2026));
    // Invalid UTF-8 from a peer is replaced, not dropped.
    EXPECT_EQ(PeerText::safe(std::string_view("a\xFF"
                                              "b")),
              QString("a") + QChar(0xFFFD) + "b");
}

TEST_F(PeerTextTest, WindowTitlesKeepTheirMarkerLiteral) {
    // Qt takes a single [*] in a title as the place for its modified mark and a doubled one as the
    // literal characters, hence the doubling.
    EXPECT_EQ(PeerText::windowTitle("Notes [*] draft"), QString("Notes [*][*] draft"));
    QWidget window;
    window.setWindowTitle(PeerText::windowTitle("Notes [*] draft"));
    window.setWindowModified(true);
    EXPECT_EQ(window.windowTitle(), QString("Notes [*][*] draft"));
}

TEST_F(PeerTextTest, ToolTipsShowMarkupAsCharacters) {
    // The ampersand is escaped as well, so "&amp;" becomes "&amp;amp;" and is displayed as it was
    // typed.
    const QString tip = PeerText::toolTip("<b>x</b>&amp;");
    EXPECT_TRUE(tip.contains("&lt;b&gt;x&lt;/b&gt;&amp;amp;"));
    EXPECT_FALSE(tip.contains("<b>"));
}

TEST_F(PeerTextTest, LabelsShowPeerTextPlainOnOneLine) {
    QLabel label;
    PeerText::show(label, "<b>Anna</b>\nline two");
    // QLabel guesses the format by default and would render the bold tag, so the format has to be
    // set explicitly.
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_FALSE(label.wordWrap());
    EXPECT_EQ(label.text(), QString("<b>Anna</b> line two"));

    PeerLabel peer("<img src=file:///x>");
    EXPECT_EQ(peer.textFormat(), Qt::PlainText);
    EXPECT_EQ(peer.text(), QString("<img src=file:///x>"));
    EXPECT_EQ(peer.accessibleName(), QString("<img src=file:///x>"));
}

TEST_F(PeerTextTest, PeerLabelElidesToItsWidthAndKeepsTheWholeName) {
    PeerLabel label(QString(100000, QChar('w')));
    // Two cuts apply in turn: the name is first limited to 256 characters, then text() is elided
    // to the width while fullText() keeps the 256.
    EXPECT_EQ(label.fullText().size(), 256);
    label.resize(120, 20);
    label.show();
    ASSERT_TRUE(waitFor([&] { return label.text() != label.fullText(); }));
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
    // The tool tip is there only while the label is elided; once "short" fits, it must be empty
    // again.
    EXPECT_FALSE(label.toolTip().isEmpty());

    label.setPeerText("short");
    label.resize(400, 20);
    ASSERT_TRUE(waitFor([&] { return label.text() == "short"; }));
    EXPECT_TRUE(label.toolTip().isEmpty());
    EXPECT_LT(label.minimumSizeHint().width(), 40);
}

}  // namespace
}  // namespace Pravio
