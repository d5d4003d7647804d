#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Pravio {

// One parsed request header, as the portal routes it. Parsing is forgiving in the ways browsers and
// command-line clients rely on and never throws: text that is not a request gives none.
struct HTTPRequest {
    std::string method;  // as sent; routes compare it case-sensitively
    // The percent-decoded path of the target, or the target unchanged when it is no URL reference.
    std::string path;
    // The target's query items; an item without "=" maps to "", the later of two names wins.
    std::map<std::string, std::string> query;
    // Names trimmed of spaces and tabs and lower-cased; values trimmed; the later line wins.
    std::map<std::string, std::string> headers;

    // `text` is the header without its closing blank line. None without a method and a target.
    static std::optional<HTTPRequest> parse(std::string_view text);

    // The header's value, or "" when absent.
    std::string header(const std::string& name) const;
};

// %XX sequences decoded; anything else kept as it is. None for a "%" without two hex digits.
std::optional<std::string> percentDecoded(std::string_view text);

// A decoded path written back as a URL path: every byte outside the characters a path may carry
// literally (control characters, spaces, "%", "?", "#" and non-ASCII among them) as %XX.
std::string percentEncodedPath(std::string_view path);

}  // namespace Pravio
