#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shared/base/Bytes.h"

namespace Pravio {

// The per-user secret store that keeps each role's device key as one file named after its account:
// ${XDG_DATA_HOME:-~/.local/share}/pravio/keys/<account>, the folder 0700 and the file 0600.
// A stored key is never overwritten, replaced or removed here: a damaged file keeps failing until
// the user takes it away, so a passing fault can't cost a device the identity its peers pinned.
class KeyStore {
public:
    enum class Status {
        found,     // the item's bytes are in `data`
        notFound,  // no item: the only case in which a caller may make a new key
        failed,    // there may be an item, but it can't be read or must not be trusted
    };

    struct Lookup {
        Status status = Status::failed;
        Bytes data;
    };

    enum class AddResult { added, alreadyThere, failed };

    // The store for a service and access group. The application's own service without a group uses
    // keys/ itself; any other service or group gets a folder of its own below it. None when a name
    // can't be a single path component, or when there is no home folder to keep keys in.
    static std::optional<KeyStore> forService(std::string_view service,
                                              std::optional<std::string_view> accessGroup);

    // ${XDG_DATA_HOME:-~/.local/share}/pravio/keys; none without a home folder.
    static std::optional<std::filesystem::path> baseDirectory();

    explicit KeyStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    const std::filesystem::path& directory() const { return directory_; }

    // A file that others may read or write, or that someone else owns, is failed, not found; so is
    // every item of a folder that others may read, enter or write (logged).
    Lookup read(std::string_view account) const;

    // Writes the bytes to a temporary file and links it into place, so the item appears whole or not
    // at all and an item that appeared meanwhile is kept (alreadyThere).
    AddResult add(std::string_view account, ByteView data) const;

    static bool isValidName(std::string_view name);

private:
    std::filesystem::path directory_;
};

}  // namespace Pravio
