/*
 * Decides, without touching any window, which archive name to offer, where a folder browser opens
 * and how a folder selection changes a task's source list. The text functions take strings and
 * return new ones, while the merge edits the caller's list in place. Folder comparisons go through
 * WithTrailingSlash, so "/data" and "/data/" count as the same folder. DefaultArchiveName also
 * reads the global compressor settings, so its answer depends on them as well as on its arguments.
 */
#include "backup/ui/taskprop/TaskPropGeneralRules.h"

#include <algorithm>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesSourceFolders.h"
#include "backup/model/FileUtils.h"

namespace {

// The definition whose extension the built-in archiver's archives carry.
constexpr std::string_view kBuiltInArchiverDefinition = "ZIP";

// Y holds X: both with a trailing "/", Y shorter and a prefix of X.
bool liesInside(const std::string& x, const std::string& y)
{
    // The added slash makes the prefix test stop at a component border: "/data/photos" lies inside
    // "/data", but "/database" does not. Equal folders are not inside each other, so duplicates
    // survive this test.
    const std::string xs = WithTrailingSlash(x);
    const std::string ys = WithTrailingSlash(y);
    return xs != ys && ys.size() < xs.size() && xs.compare(0, ys.size(), ys) == 0;
}

}  // namespace

std::string ChangeFileExt(std::string_view name, std::string_view extension)
{
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.b/c" has no extension and simply
    // gains one.
    const bool hasExtension = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return std::string(hasExtension ? name.substr(0, dot) : name) + std::string(extension);
}

std::optional<std::string> DefaultArchiveName(std::string_view taskName, int archiverIndex,
                                              std::string_view archiverName, std::string_view archiveName)
{
    // A negative index means no archiver entry is selected, so no extension can be worked out.
    if (archiverIndex < 0) return std::nullopt;
    const TExternalCompressorsSettings& archivers = GlobalSettings().ExternalCompressors;
    const std::string extension =
        "." + archivers.GetArchiveExtension(archiverIndex == 0 ? kBuiltInArchiverDefinition : archiverName);
    const std::size_t dot = archiveName.rfind('.');
    const std::string_view current = dot == std::string_view::npos ? std::string_view() : archiveName.substr(dot);
    if (!archiveName.empty() && current == extension) return std::nullopt;
    return ChangeFileExt(taskName, extension);
}

std::string WithTrailingSlash(std::string_view path)
{
    std::string out(path);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::string FolderBrowserStart(std::string_view boxText, std::string_view lastSelected,
                               const std::function<bool(const std::string&)>& folderExists)
{
    std::string start;
    if (!boxText.empty())
        start = std::string(boxText);
    else if (!lastSelected.empty())
        start = WithTrailingSlash(lastSelected);
    // Box text that names no folder yields an empty start; it does not fall back to the last
    // selected folder.
    if (!start.empty() && !folderExists(start)) start.clear();
    return start;
}

void ApplyChosenSourceFolders(TSourceFoldersList& sources, const std::vector<std::string>& chosen,
                              bool includeSubfolders)
{
    std::vector<std::string> folders;
    for (std::string path : chosen) {
        std::replace(path.begin(), path.end(), '\\', '/');
        folders.push_back(std::move(path));
    }
    // Drop every choice inside another one, starting over after each removal.
    for (bool removed = true; removed;) {
        removed = false;
        for (auto x = folders.begin(); x != folders.end() && !removed; ++x)
            for (const std::string& y : folders)
                if (liesInside(*x, y)) {
                    folders.erase(x);
                    removed = true;
                    break;
                }
    }
    auto isChosen = [&](const std::string& folder) {
        const std::string wanted = WithTrailingSlash(folder);
        return std::any_of(folders.begin(), folders.end(),
                           [&](const std::string& f) { return WithTrailingSlash(f) == wanted; });
    };
    // Walking backwards keeps the indexes still to be visited valid after a Delete. An empty
    // choice clears the whole list.
    for (std::size_t i = sources.Count(); i-- > 0;)
        if (!isChosen(sources[i].Folder)) sources.Delete(i);
    for (const std::string& folder : folders) {
        bool held = false;
        for (std::size_t i = 0; i < sources.Count() && !held; ++i)
            held = WithTrailingSlash(sources[i].Folder) == WithTrailingSlash(folder);
        // The list is searched again for each folder, so choosing both "/a" and "/a/" adds one
        // entry.
        if (!held) sources.Add(std::string(WithoutTrailingSlashes(folder)), includeSubfolders);
    }
}
