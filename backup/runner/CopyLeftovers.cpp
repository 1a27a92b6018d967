// Temporary copies a crash left beside stored files, removed once the run
// stores the file.

#include "backup/runner/CopyLeftovers.h"

#include <filesystem>
#include <unistd.h>

#include "backup/runner/LocalStorageSupport.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

void TCopyLeftovers::FolderMade(const std::string& folder)
{
    folder_ = WithTrailingSlash(folder);
    names_.clear();
}

void TCopyLeftovers::Remove(const std::string& file, const std::function<bool(const std::string&)>& stored)
{
    if (FolderPartOf(file) != folder_) {
        folder_ = FolderPartOf(file);
        names_.clear();
        // Made by the run ahead of the scan: nothing a crash left.
        if (ahead_.TakeNew(folder_)) return;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (files::isCopyTemporaryName(name)) names_.push_back(std::move(name));
        }
    }
    if (names_.empty()) return;
    const std::string fileName = NameOf(file);
    std::erase_if(names_, [&](const std::string& name) {
        if (!files::isCopyTemporaryNameOf(name, fileName)) return false;
        if (!stored(folder_ + name)) ::unlink((folder_ + name).c_str());
        return true;
    });
}
