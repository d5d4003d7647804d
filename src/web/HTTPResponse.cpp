/*
 * Builds complete HTTP/1.1 responses as strings, header lines and body in one piece, with the
 * caller's texts copied in as they are.
 */
#include "web/HTTPResponse.h"

namespace Pravio::HTTPResponse {

std::string bytes(std::string_view status, std::string_view contentType, std::string_view body) {
    std::string text = "HTTP/1.1 ";
    text += status;
    text += "\r\nContent-Type: ";
    text += contentType;
    text += "\r\nContent-Length: ";
    // Counts bytes, not characters: a body of one "é" in UTF-8 gives 2.
    text += std::to_string(body.size());
    text += "\r\n";
    text += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
    text +=
        "Permissions-Policy: clipboard-read=(self), clipboard-write=(self), fullscreen=(self), "
        "keyboard-map=(self)\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

std::string redirect(std::string_view location) {
    std::string text = "HTTP/1.1 301 Moved Permanently\r\nLocation: ";
    text += location;
    // Caches may keep a 301 by default; no-store makes the browser ask again.
    text += "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    return text;
}

}  // namespace Pravio::HTTPResponse
