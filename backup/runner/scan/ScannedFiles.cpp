#include "backup/runner/scan/SourceScan.h"

#include <algorithm>
#include <optional>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/log/ReadRetry.h"

using localstorage::NameOf;

// ---- Encrypting ahead ----

void TSourceScan::EndEncryptingAhead()
{
    encryptAhead_.reset();
    encryptAheadTried_ = false;
    // The storage's helpers call the encryptor: done before it goes.
    if (std::exchange(storageEncrypts_, false)) storage_.EncryptsAhead({});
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

// ---- Per file and folder ----

TFileOutcome TSourceScan::ProcessFile(const std::string& path, TIndexSide side, const TFileFacts* known,
                                      const TFileFacts* target)
{
    std::optional<TFileFacts> look;
    for (int tried = 1;; ++tried) {
        TFileOutcome outcome;
        bool changed = false;
        {
            const TReadRetry retry(path, tried == TReadRetry::kTries);
            outcome = StoreFile(path, side, look ? &*look : known, target);
            changed = retry.Changed();
        }
        if (!changed) return outcome;
        // Looked at afresh, and read again. A file that changed while read
        // and is empty now is a save between its truncate and its write: no
        // state to store.
        look = GetFileFacts(path);
        if (run_.IsTerminated() || !look->Exists || look->Size == 0) {
            run_.FileChangedWhileRead(path);
            return outcome;
        }
    }
}

TFileOutcome TSourceScan::StoreFile(const std::string& path, TIndexSide side, const TFileFacts* known,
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
    TFileFacts judgedCopy;  // what lay under the copy's name when it was judged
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
            judgedCopy = copy;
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
            // Read no further than the scan looked, where it is read here.
            if (encryptor_) encryptor_->SetLookedAt(source);
            const bool encryptedNow =
                encryptor_
                && (madeAhead != TCustomStorage::TMadeAhead::None ? encryptor_->EncryptedAhead(path, temporary)
                    : prepared ? encryptor_->EncryptPrepared(path, *prepared, temporary)
                               : encryptor_->Encrypt(path, temporary));
            if (encryptor_) encryptor_->SetLookedAt(std::nullopt);
            // Stored only from one whole read of the file.
            const bool whole =
                encryptedNow
                && madeFlow_.MadeFromWhole(path, source,
                                           madeAhead == TCustomStorage::TMadeAhead::None && !prepared
                                               ? encryptor_->LastRead()
                                               : std::nullopt);
            if (encryptedNow && !whole) storage_.DropEncryptedAhead(path);
            if (whole) storage_.NextEncryptedInProcess(encryptor_->EncryptedInProcess());
            const std::string work = temporary;
            // Its intent goes down just before the copy takes its name (a
            // compressed backup keeps no journal).
            if (whole && tracked)
                storage_.NextPlacing(madeFlow_.PlacingMade({.from = path, .to = destination, .source = source},
                                                           task_.AddProcessingExtension(destination)),
                                     judgedCopy);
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
        if (compressed
            && (compressor_->ReadJudged(path) || madeFlow_.MadeFromWhole(path, compressor_->AsLeft(path, source)))) {
            if (encrypted) {
                // The file's own name with the encryptor's extension, not the archive's.
                encryptedArchive = work + NameOf(AddFittedExt(path, "." + task_.GetEncryptorExtension()));
                if (encryptor_ && encryptor_->Encrypt(archive, encryptedArchive)) {
                    storage_.NextEncryptedInProcess(encryptor_->EncryptedInProcess());
                    stored = storage_.StoreFileEncrypted(path, encryptedArchive);
                }
            } else {
                // The intent of its copy, where the run journals, as an encrypted copy's.
                if (tracked)
                    storage_.NextPlacing(madeFlow_.PlacingMade({.from = path, .to = destination, .source = source},
                                                               task_.AddProcessingExtension(destination)),
                                         judgedCopy);
                stored = storage_.StoreFileArchive(path, archive);
            }
        }
        const TFileOutcome outcome = settle(stored);
        for (const std::string& left : {archive, encryptedArchive}) localstorage::RemoveWorkFile(left);
        return outcome;
    }

    // One archive for the whole run, made after the scan (TRunArchive), which records it.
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

// ---- The run's one archive ----

std::unordered_map<std::string_view, TFileFacts> TSourceScan::ArchivedLooks() const
{
    std::unordered_map<std::string_view, TFileFacts> looks;
    if (!list_) return looks;
    looks.reserve(inArchive_.size());
    for (const TArchivedFile& file : inArchive_)
        if (file.index < list_->Count()) looks.emplace((*list_)[file.index], file.source);
    return looks;
}

void TSourceScan::CountArchived(const std::vector<bool>* stored, TRunTotals& totals)
{
    for (const TArchivedFile& file : inArchive_) {
        const bool inArchive = stored && file.index < stored->size() && (*stored)[file.index];
        if (!inArchive) continue;
        totals.StoredBytes += file.size;
        ++totals.StoredFiles;
        if (file.folder < folderStored_.size() && !folderStored_[file.folder]) {
            folderStored_[file.folder] = true;
            ++totals.StoredFolders;
        }
    }
    inArchive_.clear();
}
