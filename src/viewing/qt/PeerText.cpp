/*
 * Decodes the text to UTF-16, walks it by whole code points and encodes it again, so a surrogate
 * pair counts once against the limit and is never split.
 */
#include "viewing/qt/PeerText.h"

#include <QString>

namespace Pravio {

std::string peerText(std::string_view text, std::size_t limit) {
    QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString cleaned;
    cleaned.reserve(decoded.size());
    std::size_t count = 0;
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded[i];
        // Checked before appending: with a limit of 256, a text of 256 characters stays whole and
        // one of 257 ends in an ellipsis after the 256th.
        if (count == limit) {
            cleaned.append(QChar(0x2026));
            break;
        }
        if (c.isHighSurrogate() && i + 1 < decoded.size()) {
            cleaned.append(c);
            cleaned.append(decoded[++i]);
        } else {
            const auto category = c.category();
            cleaned.append(category == QChar::Other_Control || category == QChar::Separator_Line ||
                                   category == QChar::Separator_Paragraph
                               ? QChar(' ')
                               : c);
        }
        ++count;
    }
    return cleaned.toStdString();
}

std::string windowTitleText(std::string_view text) {
    QString title = QString::fromStdString(peerText(text));
    // Qt reads a single "[*]" as the place for its modified mark.
    title.replace("[*]", "[*][*]");
    return title.toStdString();
}

}  // namespace Pravio
