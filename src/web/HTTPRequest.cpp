/*
 * Turns the text of an HTTP request into a method, a decoded path, query items and headers, and
 * converts text to and from percent escapes. Parsing cuts the text into lines, takes the first two
 * words of the first line as method and target, then reads the other lines as headers. The target
 * is checked as a whole before it is taken apart, and it is split at its delimiters before
 * anything is decoded, so an escaped delimiter stays data. The pieces in between are views into
 * the caller's text; what ends up in the request is copied.
 */
#include "web/HTTPRequest.h"

#include <cctype>
#include <vector>

namespace Pravio {
namespace {

// Returns -1 for anything but a hex digit, which callers test before they use the value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Takes an unsigned char because std::isalnum is undefined for negative values, which a plain char
// above 127 can be.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelimiter(unsigned char c) {
    return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

// The characters a URL reference may hold: RFC 3986's unreserved and reserved sets, and "%" that
// starts a well-formed escape.
bool isURLReference(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c == '%') {
            // Both digits must lie inside the text: "%41" passes, "%4" at the end does not.
            if (at + 2 >= text.size() || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) {
                return false;
            }
            at += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelimiter(c) &&
            std::string_view(":/?#[]@").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

// Always returns at least one piece, so front() on the result is valid even for empty text; "a&&b"
// gives "a", "" and "b". The separator must not be empty, or the loop would never advance.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Reads the target as a URL reference: an optional scheme, an optional authority, the path, the
// query; false when it is none.
bool readTarget(std::string_view target, HTTPRequest& request) {
    if (!isURLReference(target)) {
        return false;
    }
    std::string_view rest = target;
    // The fragment is cut off first, so a "?" or ":" in it is not taken for a delimiter; a second
    // "#" makes the target invalid.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        if (rest.find('#', hash + 1) != std::string_view::npos) {
            return false;
        }
        rest = rest.substr(0, hash);
    }
    // A scheme is letters, digits, "+", "-" and "." before the first ":", starting with a letter.
    if (const auto colon = rest.find(':');
        colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        rest.substr(0, colon).find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") == std::string_view::npos) {
        rest = rest.substr(colon + 1);
    }
    if (rest.substr(0, 2) == "//") {
        const auto end = rest.find_first_of("/?", 2);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    std::string_view query;
    bool hasQuery = false;
    if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
        query = rest.substr(mark + 1);
        hasQuery = true;
        rest = rest.substr(0, mark);
    }
    auto path = percentDecoded(rest);
    if (!path) {
        return false;
    }
    request.path = std::move(*path);
    if (hasQuery) {
        // Splitting comes before decoding, so "a=1%262" is one item with the value "1&2". Only the
        // first "=" divides an item; one without it gets an empty value, and a repeated name keeps
        // its last value.
        for (const auto item : split(query, "&")) {
            const auto equals = item.find('=');
            auto name = percentDecoded(item.substr(0, equals));
            auto value = equals == std::string_view::npos ? std::optional<std::string>("")
                                                          : percentDecoded(item.substr(equals + 1));
            if (name && value) {
                request.query[*name] = std::move(*value);
            }
        }
    }
    return true;
}

}  // namespace

// Gives nothing at all if one escape is cut short or malformed. "%2F" becomes 2 * 16 + 15 = 47,
// which is "/"; a "+" stays a plus.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            decoded += text[at];
            continue;
        }
        if (at + 2 >= text.size() || hexValue(text[at + 1]) < 0 || hexValue(text[at + 2]) < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(hexValue(text[at + 1]) * 16 + hexValue(text[at + 2]));
        at += 2;
    }
    return decoded;
}

// Leaves "/" as it is, so separators survive, but escapes "?", "#" and "%". Text that is already
// encoded is therefore encoded again: "%20" becomes "%2520".
std::string percentEncodedPath(std::string_view path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (isUnreserved(c) || isSubDelimiter(c) || c == '/' || c == ':' || c == '@') {
            encoded += byte;
        } else {
            // Works byte by byte, so a UTF-8 "é" (C3 A9) becomes "%C3%A9".
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0F];
        }
    }
    return encoded;
}

std::optional<HTTPRequest> HTTPRequest::parse(std::string_view text) {
    const auto lines = split(text, "\r\n");
    std::vector<std::string_view> words;
    for (const auto word : split(lines.front(), " ")) {
        // Dropping empty words lets several spaces separate the method from the target; words
        // after the second are ignored.
        if (!word.empty()) {
            words.push_back(word);
        }
    }
    if (words.size() < 2) {
        return std::nullopt;
    }
    HTTPRequest request;
    request.method = std::string(words[0]);
    if (!readTarget(words[1], request)) {
        // A target that is not a URL reference doesn't fail the request: it becomes the path as
        // received, undecoded and without query items.
        request.path = std::string(words[1]);
        request.query.clear();
    }
    for (std::size_t index = 1; index < lines.size(); ++index) {
        const auto line = lines[index];
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // Splits at the first colon, so "Host: a:80" is stored as "host" with "a:80". A later
        // header of the same name replaces the earlier one.
        request.headers[lowerCased(trimmed(line.substr(0, colon)))] =
            std::string(trimmed(line.substr(colon + 1)));
    }
    return request;
}

// Names are stored in lower case, so ask in lower case. A missing header and an empty one both
// give an empty string.
std::string HTTPRequest::header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

}  // namespace Pravio
