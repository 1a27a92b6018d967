/*
 * Works out whether two folders lie in one another and turns the answer into the refusal texts of
 * a task. Both paths are resolved first, the mounts are read once for the pair, and the same walk
 * test is then run in each direction. The error list asks this afresh for each source against the
 * one destination.
 */
#include "backup/model/FolderNesting.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "backup/model/language.h"
#include "platform/files/MountTable.h"

namespace fs = std::filesystem;

namespace {

fs::path resolved(const std::string& folder)
{
    // With the error code the call doesn't throw. On failure the path is only tidied as text, so
    // its links stay unresolved.
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::path(folder), ec);
    return ec ? fs::path(folder).lexically_normal() : path;
}

// Whether the walk of the tree at `top` meets `folder` under any path the
// mounts show it at.
bool walkMeets(const fs::path& top, const fs::path& folder, const std::vector<platform::files::MountView>& mounts)
{
    const std::vector<fs::path> paths = platform::files::pathsOfFolder(folder, mounts);
    return std::any_of(paths.begin(), paths.end(),
                       [&top](const fs::path& path) { return platform::files::isPathPrefix(top, path); });
}

}  // namespace

TFolderNesting FolderNesting(const std::string& source, const std::string& destination)
{
    const fs::path from = resolved(source);
    const fs::path to = resolved(destination);
    const std::vector<platform::files::MountView> mounts = platform::files::currentMountViews();
    // The order decides for equal folders, which meet both tests. With source /data and
    // destination /data/old, the walk from /data meets the destination and the second test is not
    // reached.
    if (walkMeets(from, to, mounts)) return TFolderNesting::DestinationInSource;
    if (walkMeets(to, from, mounts)) return TFolderNesting::SourceInDestination;
    return TFolderNesting::None;
}

std::vector<std::string> NestedFolderErrors(const std::vector<std::string>& sources, const std::string& destination,
                                            bool synchronize)
{
    std::vector<std::string> errors;
    for (const std::string& source : sources) {
        switch (FolderNesting(source, destination)) {
        case TFolderNesting::DestinationInSource:
            errors.push_back(GetLangString("Destination folder can't be placed under Source folder path!",
                                           "strBackupDestinationUnderSource"));
            break;
        case TFolderNesting::SourceInDestination:
            // Outside a synchronise run this nesting is accepted and adds no text.
            if (synchronize)
                errors.push_back(GetLangString("Source folder can't be placed under Destination folder path!",
                                               "strBackupSourceUnderDestination"));
            break;
        case TFolderNesting::None: break;
        }
    }
    return errors;
}
