/*
 * Cleans text one code point at a time, with length limits and replacements applied in a single
 * pass. The other functions build on safe and add what their destination needs: an escape for
 * window titles, HTML escaping for tooltips, plain-text settings for labels.
 */
#include "shared/ui/PeerText.h"

#include <QLabel>

namespace Pravio {
namespace {

constexpr char32_t replacement = 0xFFFD;

bool isLineBreak(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Tab, line feed and 0x85 fall in these ranges too, so safe must test isLineBreak first for them
// to become spaces.
bool isUnsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || (c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

QString PeerText::safe(const QString& text) {
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), 2 * maxCharacters));
    int count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = text[i].unicode();
        // Valid pairs are joined before they are classed; a surrogate left alone stays within
        // 0xD800 to 0xDFFF and is replaced.
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (isLineBreak(c)) {
            c = ' ';
        } else if (isUnsafe(c)) {
            c = replacement;
        }
        // Reached with 255 characters written. A text of 256 gets its last character; one of 257
        // gets the ellipsis in that place.
        if (count == maxCharacters - 1) {
            // One more character would still fit only if it is the last one.
            if (i + 1 < n) {
                out.append(QChar(0x2026));
                return out;
            }
        }
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<char16_t>(c)));
        }
        ++count;
    }
    return out;
}

QString PeerText::safe(std::string_view utf8) {
    // Any 4 × 257 bytes decode to at least 257 characters, enough to show that the text was cut;
    // decoding the rest of a huge text would be wasted.
    const auto limit = std::min<std::size_t>(utf8.size(), 4 * (maxCharacters + 1));
    // The cut may split a UTF-8 sequence, but the damaged end lies beyond the 256 characters kept.
    return safe(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(limit)));
}

QString PeerText::windowTitle(const QString& text) {
    // Qt shows a doubled marker as one literal "[*]". Doubling comes after the cut, so the result
    // can exceed 256 characters.
    return safe(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString PeerText::toolTip(const QString& text) {
    // The text is escaped before it is wrapped, so `a<b` stays visible as typed and the paragraph
    // is the only markup.
    return QStringLiteral("<p style=\"white-space:pre\">") + safe(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

void PeerText::show(QLabel& label, const QString& text) {
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(false);
    label.setOpenExternalLinks(false);
    label.setTextInteractionFlags(Qt::NoTextInteraction);
    label.setText(safe(text));
}

}  // namespace Pravio
