#include "shared/base/Log.h"

#include <cstdio>
#include <cstdlib>

#include "shared/base/LogWriter.h"
#include "shared/base/NoDestructor.h"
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
        .rule = LogWriter::SizeRule::deleteAtStart,
        .toStandardOutput = true,
    });
    return *writer;
}

}  // namespace

std::optional<std::filesystem::path> logDirectory() {
    if (auto state = XDGDirectories::stateHome()) {
        return *state / "pravio";
    }
    return std::nullopt;
}

void log(std::string_view text) {
    hostLog().write(text);
}

void flushLog() {
    hostLog().flush();
}

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace Pravio
