/*
 * Turns changes in a task's source folders, and in a synchronising task's destination, into calls
 * of OnChange. Update drops the old watches and adds the folders one by one through AddFolder,
 * which shares one FolderWatch, made on first need, among them. Its batches arrive in changed,
 * where paths the run noted as its own drop out. What remains calls the handler at once or, while
 * a run holds the task, gathers in held_ until RunEnded sends it through the same check again.
 */
#include "backup/model/TaskTypesFoldersMonitor.h"

#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "backup/model/TaskTypes.h"
#include "platform/files/FolderWatch.h"

namespace files = platform::files;

namespace {

// The rule of the task's validation: a folder that is blank without its
// trailing "/" names nothing (and "/" alone would be the whole file system).
bool isWatchable(const std::string& folder)
{
    std::string_view name = folder;
    if (name.ends_with('/')) name.remove_suffix(1);
    return !trimText(name).empty() && CheckFolder(folder, false);
}

}  // namespace

TTaskFoldersMonitor::TTaskFoldersMonitor(TTask& task) : Task(&task) {}

// Defined here, where FolderWatch is a complete type, because the unique_ptr must be able to
// delete it.
TTaskFoldersMonitor::~TTaskFoldersMonitor() = default;

std::uint32_t TTaskFoldersMonitor::GetFilter() const
{
    std::uint32_t filter = 0;
    if (MonitorFileName) filter |= files::kChangeFileName;
    if (MonitorFolderName) filter |= files::kChangeFolderName;
    if (MonitorAttributes) filter |= files::kChangeAttributes;
    if (MonitorSize) filter |= files::kChangeSize;
    if (MonitorLastWrite) filter |= files::kChangeLastWrite;
    if (MonitorSecurity) filter |= files::kChangeSecurity;
    return filter;
}

void TTaskFoldersMonitor::Clear()
{
    // held_ is left alone, so changes waiting for the run's end survive a rebuild of the watches.
    watch_.reset();
    notifiers_.clear();
    ownChanges_.SetWatched({});
}

void TTaskFoldersMonitor::AddFolder(std::string_view path, bool watchSubtree)
{
    const std::uint32_t filter = GetFilter();
    if (filter == 0) return;
    if (!watch_) {
        watch_ = files::makeFolderWatch(
            [this](const std::vector<files::FolderChange>& changes) {
                std::vector<std::string> paths;
                paths.reserve(changes.size());
                for (const files::FolderChange& change : changes) paths.push_back(change.path);
                changed(paths);
            },
            [this](const std::string& folder) { limitReached(folder); });
    }
    const std::string folder = std::string(WithoutTrailingSlashes(path));
    // A folder the watch refuses gets no notifier, so Notifiers() and the list given to
    // ownChanges_ name only folders that were accepted.
    if (!watch_->addFolder(folder, watchSubtree, filter)) return;
    notifiers_.push_back({folder, watchSubtree, filter});
    std::vector<std::string> watched;
    for (const TNotifier& notifier : notifiers_) watched.push_back(notifier.Folder);
    ownChanges_.SetWatched(std::move(watched));
}

void TTaskFoldersMonitor::changed(const std::vector<std::string>& paths)
{
    const bool running = Task && Task->HeldByRun();
    bool foreign = false;
    for (const std::string& path : paths) {
        if (ownChanges_.IsOwn(path)) continue;
        // The run may not have noted it yet.
        if (running)
            held_.insert(path);
        else
            foreign = true;
    }
    if (!foreign) return;
    // A copy: the handler may rebuild or destroy this monitor.
    const std::function<void()> handler = OnChange;
    if (handler) handler();
}

void TTaskFoldersMonitor::RunStarts()
{
    ownChanges_.Clear();
}

void TTaskFoldersMonitor::RunEnded()
{
    if (held_.empty()) return;
    // held_ is emptied first because changed can fill it again. RunEnded must come once HeldByRun
    // is false, or the foreign paths would go straight back into held_ and no handler would run.
    const std::set<std::string> held = std::exchange(held_, {});
    changed(std::vector<std::string>(held.begin(), held.end()));
}

void TTaskFoldersMonitor::Update()
{
    Clear();
    if (!Use) return;
    const TTask& task = *Task;
    for (int i = 0; i < task.GetSourceFoldersCount(); ++i) {
        const std::string folder = task.GetSourceFolder(i);
        if (isWatchable(folder)) AddFolder(folder, task.GetSourceIncludeSubfolders(i));
    }
    if (task.TaskAction == taSynchronize) {
        // The destination takes its subfolder setting from the first source folder.
        const std::string destination = task.GetDestinationFolder(-1);
        if (isWatchable(destination)) AddFolder(destination, task.GetSourceIncludeSubfolders(0));
    }
}

void TTaskFoldersMonitor::limitReached(const std::string& folder)
{
    if (!Task || !Task->Logger) return;
    Task->Logger->Log(ltWarning, "Not every folder is watched for changes: the system's limit on folder watches "
                                 "was reached at \""
                                     + folder + "\" (see fs.inotify.max_user_watches).");
}
