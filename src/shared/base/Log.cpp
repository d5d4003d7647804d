#include "shared/base/Log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "shared/base/LogWriter.h"
#include "shared/base/NoDestructor.h"
#include "shared/base/UTF8.h"
#include "shared/base/XDGDirectories.h"

namespace Pravio {
namespace {

std::optional<std::filesystem::path> logFile() {
    if (auto folder = logDirectory()) {
        return *folder / "Pravio.log";
    }
    return std::nullopt;
}

LogWriter& hostLog() {
    static NoDestructor<LogWriter> writer(LogWriter::Options{
        .category = "host",
        .file = logFile(),
        .limit = 4194304,
        .rule = LogWriter::SizeRule::rotateWhenPassed,
        .toStandardOutput = true,
    });
    return *writer;
}

thread_local LogMute* activeMute = nullptr;

}  // namespace

LogMute::LogMute(bool active) : active_(active && activeMute == nullptr) {
    if (active_) {
        activeMute = this;
    }
}

LogMute::~LogMute() {
    if (active_) {
        activeMute = nullptr;
    }
}

std::optional<std::filesystem::path> logDirectory() {
    if (auto state = XDGDirectories::stateHome()) {
        return *state / "pravio";
    }
    return std::nullopt;
}

void log(std::string_view text) {
    if (activeMute) {
        ++activeMute->leftOut_;
        return;
    }
    hostLog().write(text);
}

void flushLog() {
    hostLog().flush();
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(std::min(text.size(), maxPeerText * 4));
    char escape[12];
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        if (characters == maxPeerText) {
            out += "\u2026";
            break;
        }
        const auto point = codePointAt(text, at);
        if (!point) {
            // Not UTF-8: a lone byte of the C1 range would still act on a terminal that reads bytes.
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        const char32_t c = point->value;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            out += escape;
        } else if (c == '\\') {
            // Escaped itself, so a name holding the text "\x0A" can't pass for an escaped line feed.
            out += "\\\\";
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            // C1 controls (the terminal's escape introducer among them), line and paragraph
            // separators, and the bidirectional overrides and isolates that reorder what is shown.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        } else {
            out.append(text.substr(at, point->length));
        }
        at += point->length;
    }
    return out;
}

}  // namespace Pravio
