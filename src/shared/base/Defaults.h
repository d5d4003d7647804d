#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio {

class SerialQueue;

// The user's settings: one JSON file, ${XDG_CONFIG_HOME:-~/.config}/pravio/defaults.json, read
// once and written whole after every change (temporary file, then rename, mode 0600) on a thread of
// its own ("pravio.settings"), in order, each write taking the newest values: the caller never
// waits for the disk. Without a
// file (no home folder) the settings live in memory for the run and are never written.
// Every value keeps its type: a truth value reads back only as a truth value, an integer as an
// integer, a fraction as a double, text as text. Data and dates have no JSON type of their own
// and are stored as {"$data": "<standard base64>"} and {"$date": <seconds since 1970>, kept to the
// microsecond}; arrays and
// dictionaries hold any of these. Safe to use from any thread.
// A file that doesn't parse is moved aside (defaults.json.damaged, or the next free name after it)
// at the first write. One that can't be opened or read at all is left alone: changes stay in memory,
// and each write first tries to read it again, writing only once it has been read. A folder or file
// that another user owns or may write is refused (one log line): the settings live in memory only.
// A failed write is logged once; its change stays in memory and goes out with the next write.
// Temporary files a killed write left behind are removed at start.
class Defaults {
public:
    using Date = std::chrono::system_clock::time_point;

    // Where the program keeps its one store, which its entry makes and hands down; none when
    // there is no home folder.
    static std::optional<std::filesystem::path> standardPath();

    explicit Defaults(std::optional<std::filesystem::path> file);

    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // Each getter is none when the key is absent or holds another type.
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<std::int64_t> integer(std::string_view key) const;
    // A fraction, or an integer read as one.
    std::optional<double> number(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<Date> date(std::string_view key) const;
    std::optional<nlohmann::json> array(std::string_view key) const;
    std::optional<nlohmann::json> dictionary(std::string_view key) const;
    // The stored JSON as it is, tagged data and dates included.
    std::optional<nlohmann::json> value(std::string_view key) const;

    void setBool(std::string_view key, bool value);
    void setInteger(std::string_view key, std::int64_t value);
    // Infinities and NaN have no JSON form; the key is removed instead.
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    void setData(std::string_view key, ByteView value);
    void setDate(std::string_view key, Date value);
    // An array or dictionary built from the values below, or any other stored form.
    void setValue(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);

    // The stored forms of data and dates, for use inside arrays and dictionaries.
    static nlohmann::json dataValue(ByteView bytes);
    static std::optional<Bytes> dataOf(const nlohmann::json& value);
    static nlohmann::json dateValue(Date date);
    static std::optional<Date> dateOf(const nlohmann::json& value);

    // Whether the last write done reached the disk (a change is written soon after it is made).
    bool lastWriteSucceeded() const;
    // Called on the store's own thread after each write, lastWriteSucceeded() telling how it went.
    void setOnWritten(std::function<void()> onWritten);
    // Calls `then` on the store's own thread once every change made so far has been written (or
    // failed to be), with whether they all reached the disk.
    void whenWritten(std::function<void(bool written)> then);
    // Returns once every change made so far has been written (or failed to be): at quit, after
    // the event loop, and in tests.
    void flush();

private:
    const nlohmann::json* find(std::string_view key) const;
    void store(std::string_view key, nlohmann::json value);
    bool load();
    void noteChange(std::string_view key);
    void queueWrite();
    SerialQueue& writerQueue();
    void writeQueued();
    void waitForWrites();
    bool write(std::unique_lock<std::mutex>& lock);
    bool writeAndReport(std::unique_lock<std::mutex>& lock);

    const std::optional<std::filesystem::path> file_;
    mutable std::mutex mutex_;
    nlohmann::json values_;
    // The file's state is known: it was read, or found missing. Until then nothing is written over
    // it, and the keys changed meanwhile are kept in `changed_` to be laid over it once it is read.
    bool loaded_ = false;
    std::set<std::string, std::less<>> changed_;
    int readError_ = 0;
    bool refusalLogged_ = false;
    // A file that was read but couldn't be parsed is set aside before the first write replaces it.
    bool damaged_ = false;
    bool lastWriteSucceeded_ = true;
    // The folder or file is open to other users: nothing is read from it or written to it.
    bool refused_ = false;
    int writeError_ = 0;
    bool failureLogged_ = false;
    bool writeQueued_ = false;
    std::function<void()> onWritten_;
    std::unique_ptr<SerialQueue> writer_;  // made at the first write
};

}  // namespace Pravio
