/*
 * Pairs the release functions of GLib's kinds of handle with unique_ptr aliases, so leaving a
 * scope gives back one reference or allocation. unique_ptr skips its deleter for null, so an empty
 * handle is fine. A handle adopts the reference it is given, so a borrowed object needs a
 * g_object_ref of its own before it goes into GObjectRef.
 */
#pragma once

#include <gio/gio.h>
#include <glib.h>

#include <memory>

namespace Pravio {

// Owners for what GLib and GObject libraries (GIO, librsvg, AT-SPI) hand out.
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
// g_strfreev frees the strings as well as the array that holds them.
struct GStrvDeleter {
    void operator()(char** v) const { g_strfreev(v); }
};
struct GKeyFileDeleter {
    void operator()(GKeyFile* k) const { g_key_file_unref(k); }
};
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GMainContextDeleter {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
};
struct GSettingsSchemaDeleter {
    void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
};
struct GObjectDeleter {
    void operator()(gpointer o) const { g_object_unref(o); }
};

using GText = std::unique_ptr<char, GFreeDeleter>;
using GTextList = std::unique_ptr<char*, GStrvDeleter>;
using GKeyFileHandle = std::unique_ptr<GKeyFile, GKeyFileDeleter>;
using GErrorHandle = std::unique_ptr<GError, GErrorDeleter>;
using GMainContextHandle = std::unique_ptr<GMainContext, GMainContextDeleter>;
using GSettingsSchemaHandle = std::unique_ptr<GSettingsSchema, GSettingsSchemaDeleter>;
template <class T>
using GObjectRef = std::unique_ptr<T, GObjectDeleter>;

}  // namespace Pravio
