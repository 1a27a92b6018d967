#include "backup/runner/scan/SourceScan.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/LocalStorageSupport.h"
#include "backup/runner/flow/MovedSources.h"
#include "backup/runner/storage/RootGuard.h"
#include "backup/runner/scan/SourceRead.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/helpers/FolderReadAhead.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/DirectoryListing.h"
#include "platform/files/ThrottledCopy.h"

namespace fs = std::filesystem;
namespace files = platform::files;
using localstorage::Fixed;
using localstorage::Message;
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

// One read of the folder, sorted into what the two passes take. A link
// counts as a file when it leads to a regular file and is left out
// otherwise.
// Entries are looked at relative to the open folder: one status read each,
// without walking the whole path again.
TFolderEntries ListFolder(const std::string& folder, std::uint32_t wanted)
{
    TFolderEntries entries;
    std::error_code& ec = entries.error;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
        ec = std::error_code(errno, std::generic_category());
        return entries;
    }
    const int fd = ::dirfd(dir.get());
    std::string name;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) ec = std::error_code(errno, std::generic_category());
            break;
        }
        name.assign(item->d_name);
        if (name == "." || name == "..") continue;

        // The kinds come with the listing; only a link (or a file system
        // that gives no kinds) costs a look at what it is.
        unsigned char type = item->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
        }
        if (type != DT_DIR && type != DT_REG && type != DT_LNK) continue;
        const bool isFolder = type == DT_DIR;

        auto status = files::statFileAt(fd, folder, name, wanted, files::Links::Follow);
        // A link counts only when it leads to a regular file.
        if (type == DT_LNK && (!status || !S_ISREG(status->mode))) continue;
        if (!status) status = files::statFileAt(fd, folder, name, wanted, files::Links::NoFollow);
        // Gone, or changed kind, since the folder was read.
        if (!status || ((status->attributes & files::kAttrDirectory) != 0) != isFolder) continue;

        TDirEntry entry;
        entry.name = name;
        entry.attributes = status->attributes;
        entry.size = status->size;
        entry.creationTime = status->creation ? files::toFileTime(*status->creation) : 0;
        entry.lastAccessTime = files::toFileTime(status->lastAccess);
        entry.lastWriteTime = files::toFileTime(status->lastWrite);
        entry.lastWriteNanoseconds = files::toUnixNanoseconds(status->lastWrite);
        entry.device = status->device;
        entry.inode = status->inode;
        entry.changeNanoseconds = files::toUnixNanoseconds(status->lastChange);
        (isFolder ? entries.folders : entries.files).push_back(std::move(entry));
    }
    return entries;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
}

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

void TSourceScan::EndEncryptingAhead()
{
    encryptAhead_.reset();
    encryptAheadTried_ = false;
    // The storage's helpers call the encryptor: done before it goes.
    if (std::exchange(storageEncrypts_, false)) storage_.EncryptsAhead({});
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

TCopyAhead* TSourceScan::EncryptAhead()
{
    if (encryptAheadTried_) return encryptAhead_.get();
    encryptAheadTried_ = true;
    const std::string work = run_.WorkFolder();
    if (encryptor_ && task_.IsEncrypted() && !task_.IsCompressed() && helpers_.threads > 0 && !work.empty()
        && encryptor_->PrepareAhead()) {
        // Put in place by the storage's helpers, as its copies are; else
        // made in the work folder for the scan to store.
        storageEncrypts_ = storage_.EncryptsAhead(EncryptingAhead(*encryptor_));
        if (!storageEncrypts_)
            encryptAhead_ = EncryptIntoWorkFolder(*encryptor_, work, helpers_.queue, run_.TerminatedRef(),
                                                  [this] { run_.WaitWhilePaused(); });
    }
    return encryptAhead_.get();
}

TStoreVerdict TSourceScan::JudgeStored(const TFileFacts& source, const TFileFacts& copy,
                                       const TIndexFileItem* item) const
{
    std::optional<TIndexRecord> recorded;
    if (copy.Exists && storage_.IndexLoaded(TIndexSide::Forward))
        recorded = item ? TIndexRecord{item->FileDate, item->Facts} : TIndexRecord{};
    return decision_.Judge(source, StoredCopy(copy), recorded);
}

TStoredCopy TSourceScan::StoredCopy(const TFileFacts& copy)
{
    return {copy.Exists, copy.Exists ? copy.Size : -1, copy.DateTime, copy.WriteTime, false};
}

// The scan's own judgement, without a look at the stored copy: taken as
// there and of the size recorded. Where it went missing or changed, the
// scan finds so and encrypts the file itself.
bool TSourceScan::StoredAgain(const std::string& path, const TDirEntry& entry)
{
    if (!TStoreFlow::CarriesEnding(task_, path)) return false;
    if (!storage_.IndexLoaded(TIndexSide::Forward)) return true;
    const TIndexFileItem* item = storage_.FindIndexItem(storage_.DestinationPath(path), TIndexSide::Forward);
    if (!item) return true;
    TFileFacts copy;
    copy.Exists = true;
    copy.Size = -1;
    return TStoreDecision::Stores(JudgeStored(FileFactsOf(entry, dates_), copy, item));
}

std::vector<TCopyAhead::File> TSourceScan::FilesToEncrypt(const std::string& folder, const TFolderEntries& entries,
                                                          const std::function<bool(const TDirEntry&)>& takes)
{
    std::vector<TCopyAhead::File> files;
    for (const TDirEntry& entry : entries.files)
        if (takes(entry) && StoredAgain(JoinPath(folder, entry.name), entry))
            files.push_back({entry.name, static_cast<std::int64_t>(entry.size)});
    return files;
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

bool CanListFolder(const std::string& folder, std::error_code* error)
{
    const platform::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd && error) *error = std::error_code(errno, std::generic_category());
    return static_cast<bool>(fd);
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
    // What was stored from below it has not gone: it just could not be seen.
    const std::string below = localstorage::WithTrailingSlash(folder);
    const bool forward = side_ == TIndexSide::Forward;
    storage_.Indexes().KeepEntriesBelow(
        forward ? storage_.DestinationPath(below) : task_.DestinationToSource(below), side_);
    // A synchronise run keeps the folder's own side's entries too.
    if (task_.TaskAction == taSynchronize)
        storage_.Indexes().KeepEntriesBelow(below, forward ? TIndexSide::Backward : TIndexSide::Forward);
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

// ---- Per file and folder ----

TFileOutcome TSourceScan::ProcessFile(const std::string& path, TIndexSide side, const TFileFacts* known,
                                      const TFileFacts* target)
{
    const bool forward = side == TIndexSide::Forward;
    const bool compressed = task_.IsCompressed();
    const bool encrypted = task_.IsEncrypted();

    // An archive or encrypted copy of its own is judged as every copy is,
    // by what the index recorded of it; the entry is set once the store
    // has succeeded.
    std::string destination;
    TFileFacts source;
    bool tracked = false;
    TCustomStorage::TMadeAhead madeAhead = TCustomStorage::TMadeAhead::None;
    if (forward && (compressed || encrypted)) {
        destination = storage_.DestinationPath(path);
        source = known ? *known : GetFileFacts(path);
        tracked = storage_.IndexEnabled();
        if (!madeFlow_.NameFits({.from = path, .to = tracked ? destination : std::string(), .source = source}))
            return TFileOutcome::NotStored;
        if (!compressed || task_.GetCompressSeparate()) {
            // Taken first: a copy a helper put in place ahead is this run's
            // own, under a name that was free, and the file is judged as if
            // the scan met it alone.
            if (!compressed && storageEncrypts_ && encryptor_) madeAhead = storage_.EncryptedAhead(path);
            const std::string stored = task_.AddProcessingExtension(destination);
            const TFileFacts copy = madeAhead == TCustomStorage::TMadeAhead::InPlace
                                        ? TFileFacts{}
                                        : storage_.DestinationFileFacts(stored);
            if (!madeFlow_.JudgeMade({.from = path, .to = destination, .source = source}, stored, copy)) {
                storage_.LetGoEncryptedAhead();
                return TFileOutcome::Stored;
            }
        }
    }
    // A file of its own in the work folder: encrypted, or an archive of it.
    const auto settle = [&](bool stored) {
        // Where the index is kept, what was stored of it is recorded.
        const TFileFacts copy = stored && tracked
                                    ? storage_.DestinationFileFacts(task_.AddProcessingExtension(destination))
                                    : TFileFacts{};
        madeFlow_.RecordMade({.from = path, .to = destination, .source = source}, stored, copy,
                             stored && compressor_ ? compressor_->AsLeft(path, source) : source,
                             stored ? std::string() : storage_.LeftOutReason(destination));
        return stored ? TFileOutcome::Stored : TFileOutcome::NotStored;
    };
    if (!forward || !compressed) {
        if (encrypted) {
            std::string temporary = run_.WorkFolder() + NameOf(AddFittedExt(path, "." + task_.GetEncryptorExtension()));
            const std::optional<std::string> prepared =
                encryptAhead_ && forward ? TakeEncryptedAhead(*encryptAhead_, path, run_.WorkFolder()) : std::nullopt;
            // Made and maybe put in place by the storage's helpers: the
            // encryptor's line, and the storage puts it where it goes.
            const bool encryptedNow =
                encryptor_
                && (madeAhead != TCustomStorage::TMadeAhead::None ? encryptor_->EncryptedAhead(path, temporary)
                    : prepared ? encryptor_->EncryptPrepared(path, *prepared, temporary)
                               : encryptor_->Encrypt(path, temporary));
            // Stored only from one whole read of the file.
            const bool whole = encryptedNow && SourceReadWhole(run_, path, source);
            if (encryptedNow && !whole) storage_.DropEncryptedAhead(path);
            if (whole) storage_.NextEncryptedInProcess(encryptor_->EncryptedInProcess());
            const std::string work = temporary;
            // Its intent goes down just before the copy takes its name (a
            // compressed backup keeps no journal).
            if (whole && tracked)
                storage_.NextPlacing(madeFlow_.PlacingMade({.from = path, .to = destination, .source = source},
                                                           task_.AddProcessingExtension(destination)));
            const TFileOutcome outcome = settle(whole && storage_.StoreFileEncrypted(path, temporary));
            // Made ahead by the storage's helpers, it never lay in the work folder.
            if (madeAhead == TCustomStorage::TMadeAhead::None) localstorage::RemoveWorkFile(work);
            return outcome;
        }
        const TFileFacts facts = known ? *known : GetFileFacts(path);
        const TStoreOutcome stored = forward ? storage_.ProcessScannedFileForward(path, facts, target)
                                             : storage_.ProcessScannedFileBackward(path, facts, target);
        if (stored.result == TStoreResult::Failed) return TFileOutcome::NotStored;
        // Going back, only what was copied is new: the rest was counted going forward.
        if (stored.leftAlone || (!forward && stored.result != TStoreResult::Stored)) return TFileOutcome::NotCounted;
        return TFileOutcome::Stored;
    }

    if (task_.GetCompressSeparate()) {
        const std::string work = run_.WorkFolder();
        std::string archive = work + NameOf(AddFittedExt(path, "." + task_.GetCompressorExtension()));
        std::string encryptedArchive;
        bool stored = false;
        // The archive holds the file only as the scan looked at it.
        if (compressor_)
            compressor_->SetLookedAt([&](const std::string& file) -> std::optional<TFileFacts> {
                return file == path ? std::optional<TFileFacts>(source) : std::nullopt;
            });
        const bool compressed = compressor_ && compressor_->CompressFile(path, archive);
        if (compressor_) compressor_->SetLookedAt({});
        if (compressed && SourceReadWhole(run_, path, compressor_->AsLeft(path, source))) {
            if (encrypted) {
                // The file's own name with the encryptor's extension, not the archive's.
                encryptedArchive = work + NameOf(AddFittedExt(path, "." + task_.GetEncryptorExtension()));
                if (encryptor_ && encryptor_->Encrypt(archive, encryptedArchive)) {
                    storage_.NextEncryptedInProcess(encryptor_->EncryptedInProcess());
                    stored = storage_.StoreFileEncrypted(path, encryptedArchive);
                }
            } else {
                stored = storage_.StoreFileArchive(path, archive);
            }
        }
        const TFileOutcome outcome = settle(stored);
        for (const std::string& left : {archive, encryptedArchive}) localstorage::RemoveWorkFile(left);
        return outcome;
    }

    // One archive for the whole run, made after the scan; the scan sets the index.
    run_.Log(ltFile, path);
    const std::uint64_t size = known ? static_cast<std::uint64_t>(std::max<std::int64_t>(known->Size, 0))
                                     : static_cast<std::uint64_t>(std::max<std::int64_t>(FileSizeByName(path), 0));
    inArchive_.push_back({0, size, folderStored_.empty() ? 0 : folderStored_.size() - 1,
                          tracked ? destination : std::string(), source});
    return TFileOutcome::InArchive;
}

void TSourceScan::ProcessFolder(const std::string& folder, TIndexSide side)
{
    if (task_.IsCompressed() && !task_.GetCompressSeparate())
        run_.Log(ltFile, folder);
    else if (side == TIndexSide::Forward)
        storage_.PrepareFolderForward(folder);
    else
        storage_.PrepareFolderBackward(folder);
}

// ---- Sources of a move ----

bool TSourceScan::IsInsideItsSource(const std::string& path) const
{
    return IsInsideItsSourceFolder(task_, path);
}

std::unordered_map<std::string_view, TFileFacts> TSourceScan::ArchivedLooks() const
{
    std::unordered_map<std::string_view, TFileFacts> looks;
    if (!list_) return looks;
    looks.reserve(inArchive_.size());
    for (const InArchive& file : inArchive_)
        if (file.index < list_->Count()) looks.emplace((*list_)[file.index], file.source);
    return looks;
}

void TSourceScan::SettleArchive(const std::vector<bool>* stored, TRunTotals& totals)
{
    for (const InArchive& file : inArchive_) {
        const bool inArchive = stored && file.index < stored->size() && (*stored)[file.index];
        if (!file.destination.empty()) {
            if (inArchive)
                storage_.RecordIndex(file.destination, TIndexSide::Forward, file.source);
            else
                storage_.MarkIndexSeen(file.destination, TIndexSide::Forward);
        }
        if (!inArchive) continue;
        if (task_.TaskAction == taMove) archived_[file.index] = file.source;
        totals.StoredBytes += file.size;
        ++totals.StoredFiles;
        if (file.folder < folderStored_.size() && !folderStored_[file.folder]) {
            folderStored_[file.folder] = true;
            ++totals.StoredFolders;
        }
    }
    inArchive_.clear();
}

void TSourceScan::DeleteSources(const TFilesList& files, const std::vector<bool>& stored)
{
    if (task_.TaskAction != taMove) return;
    run_.Log(ltSummary, Message("Deleting Source files...", "strTaskMoveDeleteSourceBegin"));

    std::vector<std::string> folders;
    for (std::size_t i = 0; i < files.Count(); ++i) {
        if (i >= stored.size() || !stored[i]) continue;
        const std::string& path = files[i];
        if (path.ends_with('/')) {
            folders.push_back(path);
            continue;
        }
        const auto read = archived_.find(i);
        if (read != archived_.end())
            storage_.SourceStored(path, compressor_ ? compressor_->AsLeft(path, read->second) : read->second);
    }
    archived_.clear();
    storage_.DeleteStoredSources();

    // Kept empty folders go once their files are gone, inner ones first. A
    // folder that still holds something (files the filters left, or that
    // were not stored) stays without a word.
    std::stable_sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
    });
    for (const std::string& folder : folders) {
        const std::error_code ec = RemoveFromItsSourceFolder(task_, folder, true);
        if (!ec || ec == std::errc::directory_not_empty || ec == std::errc::file_exists
            || ec == std::errc::no_such_file_or_directory)
            continue;
        run_.Log(ltError, Fixed("Error deleting Source file: %s.", {folder}));
    }

    run_.Log(ltSummary, Message("...deletion done!", "strTaskMoveDeleteSourceDone"));
}
