#pragma once

#include <span>
#include <string_view>

namespace Pravio {

// One file of the browser client as the build embedded it.
struct EmbeddedFile {
    std::string_view name;  // "index.html", "app.css", "app.js"
    std::string_view text;
};

// The browser client's files, compiled in from src/web/client (the source is generated at build time).
std::span<const EmbeddedFile> clientFiles();

}  // namespace Pravio
