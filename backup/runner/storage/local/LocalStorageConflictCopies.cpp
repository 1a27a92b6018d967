// The local storage's conflict copies: the losing edit of a synchronise
// run's conflict kept beside the winner under a dated name, born marked
// with the file it was made of.

#include "backup/runner/storage/local/LocalStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/RenameNoReplace.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

bool TLocalStorage::SetConflictAside(const std::string& file, const std::string& root, std::string& aside)
{
    const std::string folder = FolderOf(file);
    std::error_code unlisted;
    const std::vector<std::string> copies = dated_.CopiesOf(folder, file, kConflictWord, nullptr, unlisted);
    if (!copies.empty() && TDatedCopies::SameStoredFile(folder + copies.back(), file)) {
        aside = folder + copies.back();
        return true;
    }
    const std::string path = dated_.DatedPath(folder, file, kConflictWord);
    if (path.empty()) return false;
    // Born marked: made and marked under a temporary name that scans pass
    // over (and the next store of the file clears), then given its own. A
    // run killed in between leaves no copy the next one takes for a user's.
    const std::string temporary = folder + files::makeCopyTemporaryName(NameOf(file));
    int error = EPERM;
    bool made = false;
    if (folders_.FolderStaysInside(path, root) && LinkOrCopyTo(file, temporary, error, root, root)) {
        made = true;
        MarkConflictCopy(temporary, root, file.size() > root.size() ? file.substr(root.size()) : file);
        error = Run.IsTerminated() ? files::kCopyCancelled : NameConflictCopy(temporary, path, root);
    }
    if (error != 0) {
        if (made) DropConflictCopy(temporary, root);
        if (error == files::kCopyCancelled && Run.IsTerminated()) return false;
        Report(ltError, akError,
               Message(kCopyTexts.failure, kCopyTexts.failureKey, {file, path, SysErrorMessage(error), Number(error)}));
        return false;
    }
    aside = path;
    return true;
}

void TLocalStorage::MarkConflictCopy(const std::string& copy, const std::string& root, const std::string& origin)
{
    dated_.MarkOrigin(copy, root, origin);
}

int TLocalStorage::NameConflictCopy(const std::string& temporary, const std::string& path, const std::string& root)
{
    std::error_code ec;
    const files::BeneathRoot& beneath = folders_.Beneath(root);
    const auto from = beneath.parentOf(temporary, ec);
    const auto to = from ? beneath.parentOf(path, ec) : std::nullopt;
    if (!from || !to) return ec.value() ? ec.value() : EPERM;
    // Never over a file that took the free name meanwhile.
    if (const int error =
            files::renameNoReplaceAt(from->folder.get(), from->name.c_str(), to->folder.get(), to->name.c_str()))
        return error;
    changes_.Noted(path);
    return 0;
}

void TLocalStorage::DropConflictCopy(const std::string& aside, const std::string& root)
{
    if (aside.empty()) return;
    folders_.Beneath(root).removeFile(aside);
    changes_.Noted(aside);
}

