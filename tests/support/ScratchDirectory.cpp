/*
 * Creates a uniquely named folder under the system's temporary directory and can point an
 * environment variable at it; the destructor restores the variable, then deletes the folder.
 */
#include "support/ScratchDirectory.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace Pravio::Testing {

ScratchDirectory::ScratchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pravio-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("can't make a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    if (variable_) {
        if (previous_) {
            ::setenv(variable_->c_str(), previous_->c_str(), 1);
        } else {
            ::unsetenv(variable_->c_str());
        }
    }
    // A folder without owner rights couldn't be emptied, so they are added back first. Errors are
    // swallowed to keep the destructor from throwing.
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::useAs(const std::string& variable) {
    // Copied before setenv, which may invalidate the pointer from getenv. If the variable was
    // unset, previous_ stays empty and the destructor unsets it again.
    if (const char* value = std::getenv(variable.c_str())) {
        previous_ = value;
    }
    variable_ = variable;
    ::setenv(variable.c_str(), path_.c_str(), 1);
}

}  // namespace Pravio::Testing
