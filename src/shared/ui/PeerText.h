#pragma once

#include <QString>
#include <string_view>

class QLabel;

namespace Pravio {

// Text that came from another device (device, host, window and application names, farewell and
// status texts, manifest fields) made safe to show: one line, no control or direction-override
// characters, at most 256 characters. Labels show it as plain text only, so markup a peer sends
// (<b>, <img src=file:...>) is shown as the characters it is.
class PeerText final {
public:
    static constexpr int maxCharacters = 256;

    // Line breaks and tabs become spaces; other control characters, direction embeddings,
    // overrides and isolates, and broken surrogates become U+FFFD; text longer than 256
    // characters is cut to 255 and ends with an ellipsis.
    static QString safe(const QString& text);
    static QString safe(std::string_view utf8);
    // For setWindowTitle, which would otherwise read "[*]" as its modified marker.
    static QString windowTitle(const QString& text);
    // For setToolTip, which would otherwise render text that looks like markup.
    static QString toolTip(const QString& text);
    // Sets up a label for peer text: plain text only, one line, no links, then shows `text`.
    // Elision to the label's width is PeerLabel's job; this only makes the text safe.
    static void show(QLabel& label, const QString& text);
};

}  // namespace Pravio
