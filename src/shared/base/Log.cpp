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
    out.reserve(std::min(text.size(), maxPeerText) + 3);
    char escape[12];
    // Each character whole, as itself or as its escape, while the bytes shown stay within the cut.
    const auto add = [&](std::string_view piece) {
        if (out.size() + piece.size() > maxPeerText) {
            out += "\u2026";
            return false;
        }
        out += piece;
        return true;
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto point = codePointAt(text, at);
        if (!point) {
            // Not UTF-8: a lone byte of the C1 range would still act on a terminal that reads bytes.
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[at]));
            if (!add(escape)) {
                break;
            }
            ++at;
            continue;
        }
        const char32_t c = point->value;
        bool added = true;
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
            added = add(escape);
        } else if (c == '\\') {
            // Escaped itself, so a name holding the text "\x0A" can't pass for an escaped line feed.
            added = add("\\\\");
        } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
                   (c >= 0x2066 && c <= 0x2069)) {
            // C1 controls (the terminal's escape introducer among them), line and paragraph
            // separators, and the bidirectional overrides and isolates that reorder what is shown.
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            added = add(escape);
        } else {
            added = add(text.substr(at, point->length));
        }
        if (!added) {
            break;
        }
        at += point->length;
    }
    return out;
}

}  // namespace Pravio
