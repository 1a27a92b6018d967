// Temporary copies a crash left beside stored files, removed once the run
// stores the file.

#include "backup/runner/storage/CopyLeftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "backup/runner/files/PathHelpers.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

void TCopyLeftovers::FolderMade(const std::string& folder)
{
    // Takes the form Remove compares with, so the next file stored here finds its folder current,
    // with no names, and returns without listing.
    folder_ = WithTrailingSlash(folder);
    opened_.reset();
    names_.clear();
}

void TCopyLeftovers::Remove(const std::string& file, const files::BeneathRoot& root,
                            const std::function<bool(const std::string&)>& stored)
{
    // Only the latest folder is remembered. It is set before the steps that can fail, so a folder
    // that cannot be opened is not tried again for its next file.
    if (FolderPartOf(file) != folder_) {
        folder_ = FolderPartOf(file);
        opened_.reset();
        names_.clear();
        // Made by the run ahead of the scan: nothing a crash left.
        if (ahead_.TakeNew(folder_)) return;
        std::error_code ec;
        opened_ = root.open(WithoutTrailingSlash(folder_), O_RDONLY | O_DIRECTORY, 0, ec);
        if (!opened_) return;
        // closedir closes the descriptor it was given, so a duplicate is listed and opened_ stays
        // usable for unlinkat.
        const int listed = ::fcntl(opened_.get(), F_DUPFD_CLOEXEC, 0);
        DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (!dir) {
            if (listed >= 0) ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(dir))
            if (files::isCopyTemporaryName(entry->d_name)) names_.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    if (names_.empty() || !opened_) return;
    const std::string fileName = NameOf(file);
    // Names of this file leave the list even when kept or when unlinkat fails, so each is tried
    // once per listing; other files' names wait for their own store.
    std::erase_if(names_, [&](const std::string& name) {
        if (!files::isCopyTemporaryNameOf(name, fileName)) return false;
        if (!stored(folder_ + name)) ::unlinkat(opened_.get(), name.c_str(), 0);
        return true;
    });
}
