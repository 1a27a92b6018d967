// The roots opened once per run, containment checks against their real
// paths, and the destination folder held open while the run stores into it.

#include "backup/runner/files/DestinationFolders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "backup/runner/files/PathHelpers.h"

namespace files = platform::files;
using namespace localstorage;

const files::BeneathRoot& TDestinationFolders::Beneath(const std::string& root)
{
    return *SharedBeneath(root);
}

std::shared_ptr<const files::BeneathRoot> TDestinationFolders::SharedBeneath(const std::string& root)
{
    auto& slot = openedRoots_[root];
    if (!slot || !slot->ok()) slot = std::make_shared<files::BeneathRoot>(root);
    struct stat opened {};
    if (slot->ok() && !rootIdentities_.contains(root) && ::fstat(slot->fd(), &opened) == 0)
        rootIdentities_.emplace(root, Identity{opened.st_dev, opened.st_ino});
    return slot;
}

bool TDestinationFolders::StaysInside(const std::string& path, const std::string& root, TLastComponent last,
                                      bool allowRoot)
{
    if (!IsLexicallyBelow(path, root, allowRoot)) return false;
    auto known = realRoots_.find(root);
    if (known == realRoots_.end()) {
        // Only a root that exists is kept; one still to be made is resolved each time.
        const auto real = ExistingRealPath(root);
        if (!real) return StaysInsideRoot(path, root, last, allowRoot);
        known = realRoots_.emplace(root, *real).first;
    }
    return StaysInsideRealRoot(path, root, known->second, last, allowRoot);
}

bool TDestinationFolders::FolderStaysInside(const std::string& file, const std::string& root)
{
    // Reached beneath the root without any link: inside, in one step (none
    // at all for the folder the run has open). Only a folder that is not (a
    // link on the way, say) needs the full check. The copy itself opens the
    // folder beneath the root again.
    if (IsLexicallyBelow(file, root) && InOpenTargetFolder(file)) return true;
    std::error_code ec;
    if (IsLexicallyBelow(file, root)
        && Beneath(root).open(WithoutTrailingSlash(FolderOf(file)), O_PATH | O_DIRECTORY, 0, ec))
        return true;
    return StaysInside(file, root, TLastComponent::Kept);
}

TFileFacts TDestinationFolders::TargetFacts(const std::string& file, const std::string& root)
{
    // Not there yet, or not reachable without a link: by name, as before.
    if (!HoldTargetFolder(file, root)) return GetFileFacts(file);
    return FactsAt(targetFolderFd_.get(), file.c_str() + targetFolder_.size(), targetDates_);
}

bool TDestinationFolders::HoldTargetFolder(const std::string& file, const std::string& root)
{
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string_view folder = std::string_view(file).substr(0, slash + 1);
    if (targetFolderFd_ && folder == targetFolder_) return true;
    targetFolder_.clear();
    std::error_code ec;
    targetFolderFd_ = Beneath(root).open(WithoutTrailingSlash(std::string(folder)), O_PATH | O_DIRECTORY, 0, ec);
    if (targetFolderFd_) targetFolder_ = folder;
    return static_cast<bool>(targetFolderFd_);
}

void TDestinationFolders::HoldMadeFolder(const std::string& folder, platform::UniqueFd opened)
{
    targetFolderFd_ = std::move(opened);
    targetFolder_ = WithTrailingSlash(folder);
}

bool TDestinationFolders::InOpenTargetFolder(const std::string& file) const
{
    if (!targetFolderFd_) return false;
    const std::size_t slash = file.rfind('/');
    return slash != std::string::npos && std::string_view(file).substr(0, slash + 1) == targetFolder_;
}

bool TDestinationFolders::TargetFolderAlive() const
{
    struct stat st {};
    return targetFolderFd_ && ::fstat(targetFolderFd_.get(), &st) == 0 && st.st_nlink > 0;
}

std::string TDestinationFolders::MovedRoot() const
{
    for (const auto& [root, identity] : rootIdentities_) {
        struct stat now {};
        if (::stat(root.c_str(), &now) != 0 || now.st_dev != identity.device || now.st_ino != identity.inode)
            return root;
    }
    return {};
}

void TDestinationFolders::Forget()
{
    targetFolderFd_.reset();
    openedRoots_.clear();
}
