/*
 * Picks one file's dated copies out of a folder's names, works out which exceed the quota and
 * reports how each removal went. Deleting is left to the caller's callback, and no state is kept
 * between calls. CopiesOverQuota cuts from the front, so it relies on the order DatedCopiesAmong
 * gives.
 */
#include "backup/runner/storage/DatedCopyQuota.h"

#include <algorithm>

#include "backup/model/UtilsText.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/storage/DatedNames.h"
#include "platform/files/ThrottledCopy.h"

using localstorage::Fixed;

std::vector<std::string> DatedCopiesAmong(const std::vector<std::string>& names, const std::string& fileName,
                                          std::string_view word)
{
    std::vector<std::string> copies;
    // Temporary names are left out even where they match the dated form: counted, they would push
    // a real copy over the quota.
    for (const std::string& name : names)
        if (!platform::files::isCopyTemporaryName(name) && IsDatedCopyOf(name, fileName, word)) copies.push_back(name);
    std::sort(copies.begin(), copies.end(), DatedCopyIsOlder);
    return copies;
}

void TrimDatedCopies(TRunContext& run, const std::string& folder, const std::vector<std::string>& copies, int keep,
                     const std::string& line, const std::function<std::string(const std::string& path)>& remove)
{
    // A failed removal is logged and the loop goes on; no newer copy goes instead, so more than
    // `keep` may remain.
    for (const std::string& name : CopiesOverQuota(copies, keep)) {
        // The folder must end with its separator: the name is appended as is.
        const std::string path = folder + name;
        LogQuotaRemoval(run, line, path, remove(path));
    }
}

std::vector<std::string> CopiesOverQuota(const std::vector<std::string>& copies, int keep)
{
    // No limit, or none that leaves the copy just made.
    if (keep < 1 || copies.size() <= static_cast<std::size_t>(keep)) return {};
    // Five copies with `keep` 2 give the first three.
    return {copies.begin(), copies.end() - keep};
}

void LogQuotaRemoval(TRunContext& run, const std::string& line, const std::string& path, const std::string& failure)
{
    // The routine removal is an ordinary line: a refused one stands out.
    if (failure.empty())
        run.Log(ltFile, FormatText(line, {path}));
    else
        run.Log(ltWarning, QuotaRemovalFailedText(path, failure));
}

std::string QuotaRemovalFailedText(const std::string& path, const std::string& reason)
{
    return Fixed("Cannot delete \"%s\", a copy over the number kept of its file: %s.", {path, reason});
}

std::string UnmarkedCopiesText(const std::string& folder, const std::string& reason)
{
    // The reason follows "and", so it must read as a clause without a full stop.
    return Fixed("The number of copies kept of each file cannot be held in \"%s\": a copy is told "
                 "from another file's by a mark of the file it was made of, and %s.",
                 {folder, reason});
}
