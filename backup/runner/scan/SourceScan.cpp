#include "backup/runner/scan/SourceScan.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/helpers/FolderReadAhead.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/files/PathHelpers.h"

using localstorage::Fixed;
using localstorage::NameOf;

namespace {

// Ends what the storage and the scan's own helpers prepare from a folder's
// listing before the listing goes.
struct FilesAheadScope {
    explicit FilesAheadScope(TCustomStorage* storage) : storage(storage) {}
    ~FilesAheadScope()
    {
        if (storage) storage->FilesAheadDone();
        if (ahead) ahead->Leave();
    }
    FilesAheadScope(const FilesAheadScope&) = delete;
    FilesAheadScope& operator=(const FilesAheadScope&) = delete;

    TCustomStorage* const storage;
    TCopyAhead* ahead = nullptr;
};

std::string LastComponent(const std::string& folder)
{
    if (folder.ends_with('/')) return {};
    return NameOf(folder);
}

}  // namespace

TSourceScan::TSourceScan(TTask& task, TRunContext& run, TCustomStorage& storage, TCustomCompressor* compressor,
                         TCustomEncryptor* encryptor, TFolderLister lister, int workers)
    : task_(task), run_(run), storage_(storage), compressor_(compressor), encryptor_(encryptor), decision_(task),
      madeFlow_(task, run, storage.Indexes(), storage),
      lister_(lister ? std::move(lister) : TFolderLister(ListFolder)), workers_(std::max(1, workers)),
      helpers_(THelpers::Of(workers_ - 1))
{
}

TSourceScan::~TSourceScan()
{
    EndEncryptingAhead();
}

// ---- Scan ----

void TSourceScan::ScanSource(const std::string& root, TFilesList& list, TIndexSide side, const std::string& caption,
                             TRunTotals& totals, bool includeSubfolders)
{
    list_ = &list;
    // One folder's scan meets each path once: into a list that held nothing
    // before, names go without a look for an earlier copy.
    newPathsOnly_ = list.Empty();
    // Paths stay listed only where something reads them after the scan: the
    // run's one archive, and later source folders that take a file once.
    keepsPaths_ = (task_.IsCompressed() && !task_.GetCompressSeparate()) || task_.GetSourceFoldersCount() > 1;
    totals_ = &totals;
    caption_ = caption;
    includeSubfolders_ = includeSubfolders;
    // Helpers started on this root read these: set when they were started.
    const bool prepared = readAhead_ && readAheadOf_ == root && readAheadSide_ == side && includeSubfolders;
    if (!prepared) {
        readAhead_.reset();
        side_ = side;
        selection_ = TScanSelection::Of(task_);
        wantedAttributes_ = task_.Filters.WantedAttributes();
    }
    if (side == TIndexSide::Forward) keepsListed_ = KeepsListed(root);

    // A root that cannot be read must not make a destination folder for it.
    if (std::error_code error; !CanListFolder(root, &error)) {
        ReportUnreadableRoot(root, error);
        return;
    }
    if (side == TIndexSide::Forward)
        storage_.PrepareFolderForward(root);
    else
        storage_.PrepareFolderBackward(root);
    if (!prepared && workers_ > 1 && includeSubfolders) {
        StartReadAhead(storage_.TargetLook(side));
        // The root too is read with where its files go looked at.
        readAhead_->Expect({{root, TargetFolderOf(localstorage::WithTrailingSlash(root))}});
    }
    ScanFolder(root, true);
    readAhead_.reset();
    // The way back is over: what the first pass listed has served.
    if (side == TIndexSide::Backward) listed_.Clear();
    // Its folder in the work folder goes with it.
    EndEncryptingAhead();
}

bool TSourceScan::KeepsListed(const std::string& root) const
{
    if (task_.TaskAction != taSynchronize || workers_ <= 1) return false;
    // Where one root holds the other, the first pass writes below the source.
    const std::string destination = task_.GetDestinationFolder(-1);
    return !IsLexicallyBelow(destination, root, true) && !IsLexicallyBelow(root, destination, true);
}

void TSourceScan::StartReadAhead(TTargetLook look)
{
    // The way back looks at the source files the first pass listed in
    // what it listed; a folder it did not list whole is looked at anew.
    if (side_ == TIndexSide::Backward && look && !listed_.Empty())
        look = [this, source = std::move(look)](const std::string& folder, TFolderEntries& entries) {
            if (!listed_.Fill(folder, entries)) source(folder, entries);
        };
    const bool looks = static_cast<bool>(look);
    readAhead_ = std::make_unique<TFolderReadAhead>(
        helpers_.queue, lister_, wantedAttributes_, std::move(look),
        [this, looks](const std::string& folder, const TFolderEntries& entries) {
            return SubfoldersToRead(folder, entries, looks);
        });
}

void TSourceScan::ReadAheadOf(const std::string& root, TIndexSide side, bool includeSubfolders)
{
    if (workers_ <= 1 || !includeSubfolders) return;
    // Only where the stored copies can be looked at already: a destination
    // still to be made is left to the scan, as without this start.
    TTargetLook look = storage_.TargetLook(side);
    if (!look) return;
    side_ = side;
    selection_ = TScanSelection::Of(task_);
    wantedAttributes_ = task_.Filters.WantedAttributes();
    StartReadAhead(std::move(look));
    readAheadOf_ = root;
    readAheadSide_ = side;
    readAhead_->Expect({{root, TargetFolderOf(localstorage::WithTrailingSlash(root))}});
}

std::string TSourceScan::TargetFolderOf(const std::string& folder) const
{
    return side_ == TIndexSide::Forward ? storage_.DestinationPath(folder) : task_.DestinationToSource(folder);
}

void TSourceScan::ReportUnreadableRoot(const std::string& root, const std::error_code& error)
{
    ReportUnreadableFolder(root, error);
    // Without the root every stored file would look gone: no obsolete
    // handling and no index save for this run.
    run_.Terminate();
}

void TSourceScan::ReportUnreadableFolder(const std::string& folder, const std::error_code& error)
{
    run_.Log(ltError, UnreadableFolderText(folder, error));
    const std::string below = localstorage::WithTrailingSlash(folder);
    storage_.Indexes().FolderUnread(
        below, side_ == TIndexSide::Forward ? storage_.DestinationPath(below) : task_.DestinationToSource(below), side_);
}

void TSourceScan::ReportUnreadableEntries(const std::string& folder, const std::vector<TUnreadableEntry>& unreadable,
                                          const std::string& indexName, bool skipDated)
{
    for (const TUnreadableEntry& item : unreadable) {
        const bool mayBeFolder = item.kind != TUnreadableEntry::Kind::File;
        // Judged by its name alone: nothing else of it can be read.
        TDirEntry entry;
        entry.name = item.name;
        if (item.kind == TUnreadableEntry::Kind::Folder) entry.attributes = platform::files::kAttrDirectory;
        if (selection_.IsLeftOutTemporary(entry) || !task_.Filters.IsIncluded(folder, entry, indexName, skipDated))
            continue;
        if (item.kind == TUnreadableEntry::Kind::Folder && !includeSubfolders_) continue;
        const std::string path = JoinPath(folder, item.name);
        if (item.kind == TUnreadableEntry::Kind::Folder) {
            ReportUnreadableFolder(path, item.error);
            continue;
        }
        // Its stored copy is not obsolete, and it counts among the files not stored.
        storage_.Indexes().MarkSeen(TargetFolderOf(path), side_);
        if (mayBeFolder) {
            const std::string below = localstorage::WithTrailingSlash(path);
            storage_.Indexes().FolderUnread(below, TargetFolderOf(below), side_);
        }
        run_.FileNotStored(path, "it cannot be looked at (" + item.error.message() + ")");
    }
}

void TSourceScan::ReportLeftOutFolder(const std::string& folder, const std::string& reason)
{
    run_.Log(ltError, Fixed("Folder \"%s\" is left out: %s.", {folder, reason}));
    // What an earlier run stored of it is not gone from the source.
    const std::string below = localstorage::WithTrailingSlash(folder);
    storage_.Indexes().FolderUnread(below, storage_.DestinationPath(below), side_);
}

bool TSourceScan::IsArchiveFolder(const std::string& folder) const
{
    return selection_.IsArchiveFolder(folder);
}

bool TSourceScan::Takes(const std::string& folder, const TDirEntry& entry, const std::string& indexName) const
{
    return !selection_.IsLeftOutTemporary(entry)
           && task_.Filters.IsIncluded(folder, entry, indexName, selection_.SkipsDatedIn(folder));
}

// The walk of ScanFolder, its files only counted.
std::int64_t TSourceScan::CountFiles(const std::string& root, bool includeSubfolders,
                                     std::unordered_set<std::string>* met)
{
    selection_ = TScanSelection::Of(task_);
    wantedAttributes_ = task_.Filters.WantedAttributes();
    const std::string indexName = task_.GetIndexFileName();
    std::int64_t count = 0;
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        const TFolderEntries entries = lister_(folder, wantedAttributes_);
        for (const TDirEntry& entry : entries.files)
            if (Takes(folder, entry, indexName) && (!met || met->insert(JoinPath(folder, entry.name)).second))
                ++count;
        if (!includeSubfolders) continue;
        for (const TDirEntry& entry : entries.folders) {
            std::string path = JoinPath(folder, entry.name);
            if (!IsArchiveFolder(path) && Takes(folder, entry, indexName)) folders.push_back(std::move(path));
        }
    }
    return count;
}

std::string TSourceScan::ProgressText(const std::string& folder, const std::string& name) const
{
    return caption_ + ": " + LastComponent(folder) + "/" + name;
}

void TSourceScan::ScanFolder(const std::string& folder, bool isRoot)
{
    if (run_.IsTerminated()) return;
    TFolderEntries entries = readAhead_ ? readAhead_->Take(folder) : lister_(folder, wantedAttributes_);
    // The subfolders are read while this folder's files are handled.
    if (readAhead_ && includeSubfolders_) readAhead_->Expect(SubfoldersToRead(folder, entries, true));
    if (entries.error) {
        if (isRoot) {
            ReportUnreadableRoot(folder, entries.error);
            return;
        }
        // The entries read before the fault are still handled.
        ReportUnreadableFolder(folder, entries.error);
    }
    const std::string indexName = task_.GetIndexFileName();
    const bool skipDated = selection_.SkipsDatedIn(folder);
    ReportUnreadableEntries(folder, entries.unreadable, indexName, skipDated);
    const auto takes = [&](const std::string& from, const TDirEntry& entry) { return Takes(from, entry, indexName); };
    const std::size_t folderNumber = folderStored_.size();
    folderStored_.push_back(false);
    bool contributed = false;
    {
        // What the storage prepares from the listing ends with the folder's files.
        FilesAheadScope filesAhead(workers_ > 1 && side_ == TIndexSide::Forward ? &storage_ : nullptr);
        if (filesAhead.storage) {
            TCopyAhead* const encrypting = EncryptAhead();
            // What the storage encrypts ahead the scan stores encrypted
            // unless the index has it unchanged (or its stored copy went
            // missing, which the scan then encrypts itself).
            const auto prepares = [&](const std::string& from, const TDirEntry& entry) {
                return takes(from, entry) && (!storageEncrypts_ || StoredAgain(JoinPath(from, entry.name), entry));
            };
            // Judged now, so that nothing is prepared where the scan will not go.
            if (includeSubfolders_) storage_.SubfoldersVisited(SubfoldersEntered(folder, entries, indexName));
            storage_.FilesAhead(folder, entries, helpers_,
                                [&](const TDirEntry& entry) { return prepares(folder, entry); });
            if (encrypting) {
                filesAhead.ahead = encrypting;
                // Added while it was read ahead: its files may be encrypted already.
                const std::string from = localstorage::WithTrailingSlash(folder);
                if (!encrypting->EnterAdded(from))
                    encrypting->Enter(from, from, FilesToEncrypt(folder, entries, [&](const TDirEntry& entry) {
                                          return takes(folder, entry);
                                      }));
            }
            // And the folders read ahead that come next: their files are
            // prepared while this folder's are handled.
            if (readAhead_) {
                readAhead_->ForEachReadNext([&](const TReadAheadFolder& later, const TFolderEntries& laterEntries) {
                    storage_.FilesLater(later.source, laterEntries, helpers_,
                                        [&](const TDirEntry& entry) { return prepares(later.source, entry); });
                    if (encrypting) {
                        const std::string from = localstorage::WithTrailingSlash(later.source);
                        encrypting->Add(from, from,
                                        FilesToEncrypt(later.source, laterEntries, [&](const TDirEntry& entry) {
                                            return takes(later.source, entry);
                                        }));
                    }
                });
            }
        }

        for (std::size_t i = 0; i < entries.files.size(); ++i) {
            const TDirEntry& entry = entries.files[i];
            // What was stored until a stop is still summed up.
            if (run_.IsTerminated()) break;
            // Made only when the status bar will show it.
            if (run_.ProgressTextDue()) run_.SetProgress(ProgressText(folder, entry.name), 0);
            if (selection_.IsLeftOutTemporary(entry)) {
                if (task_.GetLogIncludeSkipping() && task_.Filters.IsIncluded(folder, entry, indexName, skipDated))
                    run_.Log(ltSkipping, Fixed("Skipping \"%s\": an unfinished copy that an earlier run left.",
                                               {JoinPath(folder, entry.name)}));
                continue;
            }
            if (!task_.Filters.IsIncluded(folder, entry, indexName, skipDated)) continue;
            std::string joined = i < entries.paths.size() ? std::move(entries.paths[i]) : JoinPath(folder, entry.name);
            // The list's own copy: a deque's strings stay where they are.
            const std::size_t index = keepsPaths_ ? AddToList(std::move(joined)) : 0;
            const std::string& path = keepsPaths_ ? (*list_)[index] : joined;
            const TFileFacts facts = FileFactsOf(entry, dates_);
            const TFileOutcome outcome =
                ProcessFile(path, side_, &facts, i < entries.targets.size() ? &entries.targets[i] : nullptr);
            totals_->Bytes += entry.size;
            ++totals_->Files;
            contributed = true;
            if (outcome == TFileOutcome::Stored) {
                totals_->StoredBytes += entry.size;
                ++totals_->StoredFiles;
                folderStored_[folderNumber] = true;
            } else if (outcome == TFileOutcome::InArchive) {
                inArchive_.back().index = index;
            }
        }
    }
    if (contributed) ++totals_->Folders;
    if (folderStored_[folderNumber] && CountsFolder(folder)) ++totals_->StoredFolders;
    // The files' part of the listing has served this pass.
    if (keepsListed_ && side_ == TIndexSide::Forward)
        listed_.Keep(folder, std::move(entries.files), static_cast<bool>(entries.error));

    if (!includeSubfolders_) return;
    for (const TDirEntry& entry : entries.folders) {
        if (run_.IsTerminated()) return;
        const std::string path = JoinPath(folder, entry.name);
        if (IsArchiveFolder(path)) continue;
        if (run_.ProgressTextDue()) run_.SetProgress(ProgressText(folder, entry.name), 0);
        const std::string sub = path + "/";
        const bool keepEmpty = task_.Filters.IncludeEmptyFolders();
        if (keepEmpty) AddToList(sub);
        if (!takes(folder, entry)) continue;
        if (side_ == TIndexSide::Forward) {
            if (const std::string reason = storage_.FolderLeftOutReason(path); !reason.empty()) {
                ReportLeftOutFolder(path, reason);
                continue;
            }
        }
        if (keepEmpty) ProcessFolder(sub, side_);
        ScanFolder(path, false);
    }
}

// Judged as the loop over the subfolders in ScanFolder judges them.
std::vector<std::string> TSourceScan::SubfoldersEntered(const std::string& folder, const TFolderEntries& entries,
                                                        const std::string& indexName) const
{
    std::vector<std::string> entered;
    for (const TDirEntry& entry : entries.folders) {
        std::string path = JoinPath(folder, entry.name);
        if (!IsArchiveFolder(path) && task_.Filters.IsIncluded(folder, entry, indexName, selection_.SkipsDatedIn(folder)))
            entered.push_back(std::move(path) + "/");
    }
    return entered;
}

// Also called on the helpers: it reads only what stays fixed during the scan.
std::vector<TReadAheadFolder> TSourceScan::SubfoldersToRead(const std::string& folder,
                                                                   const TFolderEntries& entries,
                                                                   bool withDestination) const
{
    std::vector<TReadAheadFolder> next;
    for (const TDirEntry& entry : entries.folders) {
        std::string path = JoinPath(folder, entry.name);
        if (IsArchiveFolder(path)) continue;
        std::string destination = withDestination ? TargetFolderOf(path + "/") : "";
        next.push_back({std::move(path), std::move(destination)});
    }
    return next;
}

bool TSourceScan::CountsFolder(const std::string& folder)
{
    if (task_.TaskAction != taSynchronize) return true;
    const std::string below = localstorage::WithTrailingSlash(folder);
    if (side_ == TIndexSide::Forward) {
        foldersCounted_.insert(localstorage::WithTrailingSlash(storage_.DestinationPath(below)));
        return true;
    }
    return !foldersCounted_.contains(below);
}

std::size_t TSourceScan::AddToList(std::string path)
{
    return newPathsOnly_ ? list_->Add(std::move(path)) : list_->FileAdd(std::move(path));
}

