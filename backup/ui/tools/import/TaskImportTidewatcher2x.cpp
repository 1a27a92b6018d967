/*
 * Reads one 2.x task from the registry into plain fields, then shows it as a preview row or builds
 * a TTask from it. LoadFromRegistry comes first; the other methods work on the fields it filled
 * and touch no registry. The source stays one text that ParseImportSourceText splits whenever it
 * is needed, so the count, the indexed getters and the built task agree on the folders. Kinds
 * stored as words become 2.x enumerators on loading and kinds of the present task model in
 * CreateTaskForImport.
 */
#include "backup/ui/tools/import/TaskImportTidewatcher2x.h"

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"

namespace {

TTidewatcher2xTaskType taskTypeOf(std::string_view text)
{
    if (text == "ttExactCopy") return ttExactCopy;
    if (text == "ttMove") return ttMove;
    if (text == "ttSynchronize") return ttSynchronize;
    return ttSimpleCopy;
}

TTidewatcher2xDeleteKind deleteKind2xOf(std::string_view text)
{
    // The stored words begin with adk while the results are the odk kinds: "adkNormal" gives
    // odkDelete. A word matching neither gives odkArchive, the kind the DeleteKind member also
    // starts with.
    if (text == "adkNormal") return odkDelete;
    if (text == "adkRecycle") return odkRecycle;
    return odkArchive;
}

}  // namespace

void TImportItemTidewatcher2x::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    // The lists are appended to below, so without this a second load would double their entries.
    // Single values are not reset: when a key does not open, its fields keep what they held, which
    // on a fresh item is the class's initializers.
    Filters.clear();
    Schedule.clear();
    const auto sub = [&](std::string_view name) { return std::string(keyPath) + std::string(name); };

    if (reg.openKeyReadOnly(keyPath)) {
        reg.ReadStringDef("Name", Name, "");
        reg.ReadStringDef("ID", ID, "");
        TaskType = taskTypeOf(reg.ReadStringDef("TaskType", ""));
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(sub("\\Compress"))) {
        CompressUse = reg.ReadBoolDef("CompressUse", false);
        reg.ReadStringDef("CompressFilename", CompressFilename, "");
        reg.ReadStringDef("CompressPassword", CompressPassword, "");
        CompressLevel = reg.ReadIntegerDef("CompressLevel", 0);
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(sub("\\Source"))) {
        reg.ReadStringDef("Source", Source, "");
        SourceIncludeSubfolders = reg.ReadBoolDef("SourceIncludeSubfolders", false);
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(sub("\\Destination"))) {
        reg.ReadStringDef("DestLocal", DestLocal, "");
        reg.closeKey();
    }
    for (const std::string& path : ListOldSubkeys(reg, sub("\\Filters")))
        Filters.emplace_back().LoadFromRegistry(reg, path);
    FoldersMonitor.LoadFromRegistry(reg, sub("\\AutoRun\\FolderMonitor"));
    for (const std::string& path : ListOldSubkeys(reg, sub("\\AutoRun\\Schedule")))
        Schedule.emplace_back().LoadFromRegistry(reg, path);
    if (reg.openKeyReadOnly(sub("\\Versions"))) {
        VersionsKeep = reg.ReadBoolDef("VersionsKeep", false);
        reg.ReadStringDef("VersionsFolder", VersionsFolder, "");
        VersionsFilesNum = reg.ReadIntegerDef("VersionsFilesNum", 0);
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(sub("\\Obsolete"))) {
        DeleteKind = deleteKind2xOf(reg.ReadStringDef("DeleteKind", ""));
        reg.ReadStringDef("ArchiveFolder", ArchiveFolder, "");
        KeepDeletedFilesNum = reg.ReadIntegerDef("KeepDeletedFilesNum", 0);
        reg.closeKey();
    }
    Options.LoadFromRegistry(reg, sub("\\Options"));
}

int TImportItemTidewatcher2x::GetSourceFoldersCount() const
{
    return static_cast<int>(ParseImportSourceText(Source, SourceIncludeSubfolders).size());
}

std::string TImportItemTidewatcher2x::GetSourceFolder(int index) const
{
    const auto items = ParseImportSourceText(Source, SourceIncludeSubfolders);
    // The split is made anew on each call, so an index counts against the current Source. One
    // outside the list gives an empty string, not an error.
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return {};
    return items[static_cast<std::size_t>(index)].Folder;
}

bool TImportItemTidewatcher2x::GetSourceIncludeSubfolders(int index) const
{
    const auto items = ParseImportSourceText(Source, SourceIncludeSubfolders);
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return false;
    return items[static_cast<std::size_t>(index)].IncludeSubfolders;
}

std::string TImportItemTidewatcher2x::GetStrType() const
{
    switch (TaskType) {
    case ttExactCopy: return GetLangString("Exact Copy", "strImportTidewatcher2xExactCopy");
    case ttMove: return GetLangString("Move", "strImportTidewatcher2xMove");
    case ttSynchronize: return GetLangString("Synchronize", "strImportTidewatcher2xSynchronize");
    case ttSimpleCopy: break;
    }
    return GetLangString("Simple Copy", "strImportTidewatcher2xSimpleCopy");
}

std::string TImportItemTidewatcher2x::GetStrCompress() const
{
    return ImportYesNo(CompressUse);
}

TImportPreview TImportItemTidewatcher2x::Preview() const
{
    // Source goes out unsplit, so a folder list appears as its raw text. The sixth place holds the
    // encryption answer in the 3.x item; no such setting is read here.
    return {Name, GetStrType(), Source, DestLocal, GetStrCompress(), "No", "n/a"};
}

std::unique_ptr<TTask> TImportItemTidewatcher2x::CreateTaskForImport() const
{
    try {
        auto task = std::make_unique<TTask>();
        task->Name = Name;
        task->ID = ID;
        // An exact copy has no action of its own: it becomes taBackup, and what it does with files
        // gone from the source is carried by DeleteKind below.
        task->TaskAction = TaskType == ttSynchronize ? taSynchronize : taBackup;
        for (const TImportSourceItem& item : ParseImportSourceText(Source, SourceIncludeSubfolders))
            task->SourceFolders.Add(item.Folder, item.IncludeSubfolders);
        task->DestType = dstLocal;
        task->DestLocal = DestLocal;
        SetOldCompression(*task, CompressUse, CompressFilename, CompressPassword, CompressLevel);

        task->VersionsKeepType = VersionsKeep ? vkArcFolder : vkNone;
        task->VersionsKeepArcFolder = VersionsFolder;
        task->VersionsKeepArcFolderKeepStruct = true;
        task->VersionsKeepFilesNum = VersionsFilesNum;

        // The stored delete kind counts for an exact copy alone. With odkRecycle, a ttExactCopy
        // task gets adkDeleteRecycle, while a ttSynchronize task stays at adkLeave.
        task->DeleteKind = adkLeave;
        if (TaskType == ttExactCopy) {
            switch (DeleteKind) {
            case odkDelete: task->DeleteKind = adkDelete; break;
            case odkRecycle: task->DeleteKind = adkDeleteRecycle; break;
            case odkArchive: task->DeleteKind = adkMoveArcFolder; break;
            }
        }
        task->ArchiveFolder = ArchiveFolder;
        task->ArchiveFolderKeepStruct = true;
        task->KeepDeletedFilesNum = KeepDeletedFilesNum;

        Options.ApplyTo(*task);
        AppendOldFiltersAndSchedule(*task, Filters, Schedule);
        FoldersMonitor.ApplyTo(*task);
        return task;
    } catch (const std::exception&) {
        // The half-built task is freed on the way out, so callers must check for null.
        return nullptr;
    }
}
