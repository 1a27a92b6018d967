#include "backup/runner/run/RunArchive.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/flow/MovedSources.h"
#include "backup/runner/scan/SourceScan.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/storage/Storage.h"

using localstorage::Fixed;
using localstorage::Message;
using localstorage::NameOf;
using localstorage::RemoveWorkFile;

TRunArchive::TRunArchive(const TTask& task, TRunContext& run, TCustomStorage& storage, TCustomCompressor& compressor,
                         TCustomEncryptor* encryptor, TSourceScan& scan, std::string workFolder)
    : task_(task), run_(run), storage_(storage), compressor_(compressor), encryptor_(encryptor), scan_(scan),
      workFolder_(std::move(workFolder)), flow_(task, run, storage.Indexes(), storage)
{
}

void TRunArchive::Store(const TFilesList& files, TRunTotals& totals)
{
    std::string archive = workFolder_ + NameOf(task_.GetCompressFilename());
    std::vector<bool> stored;
    // A file changed since the scan looked at it is read anew by the next run.
    const auto looks = scan_.ArchivedLooks();
    compressor_.SetLookedAt([&looks](const std::string& file) -> std::optional<TFileFacts> {
        const auto found = looks.find(file);
        return found == looks.end() ? std::nullopt : std::optional<TFileFacts>(found->second);
    });
    const bool compressed = compressor_.CompressFiles(files, archive, stored);
    compressor_.SetLookedAt({});
    if (!compressed) {
        run_.Log(ltError, GetLangString("Error compressing files!", "strTaskCompressError"));
        RemoveWorkFile(archive);
        Settle(files, nullptr, totals);
        return;
    }
    stored.resize(files.Count(), false);
    // What the archive left out was not stored (a kept empty folder is no file).
    std::vector<std::string> leftOut;
    for (std::size_t i = 0; i < files.Count(); ++i)
        if (!stored[i] && !files[i].ends_with('/')) leftOut.push_back(files[i]);
    // A move's archive that would hold no file is not added.
    if (task_.TaskAction == taMove && std::find(stored.begin(), stored.end(), true) == stored.end()) {
        for (const std::string& file : leftOut) flow_.ArchiveLeftOut(file, compressor_.LeftOutReason(file));
        RemoveWorkFile(archive);
        Settle(files, nullptr, totals);
        return;
    }
    // A file left out keeps the copy the archive this one replaces holds:
    // carried over into this one, or, where the compressor cannot carry
    // entries or that archive could not be read whole (fetched, decrypted,
    // opened, each entry's CRC), in that archive, kept as it is beside this one.
    const bool carries = compressor_.CarriesOver();
    TCustomCompressor::TCarried carried;
    if (!leftOut.empty() && carries) carried = CarryOver(archive, leftOut);
    const auto isCarried = [&carried](const std::string& file) {
        return std::find(carried.files.begin(), carried.files.end(), file) != carried.files.end();
    };
    const auto held = [&](const std::string& file) { return !isCarried(file) && StoredBefore(file); };
    const bool kept = (!carries || !carried.earlierRead) && std::any_of(leftOut.begin(), leftOut.end(), held)
                      && storage_.KeepReplacedArchive(task_.IsEncrypted());
    for (const std::string& file : leftOut) {
        std::string reason = compressor_.LeftOutReason(file);
        const char* keeps = isCarried(file)            ? "the archive keeps its copy from an earlier run"
                            : kept && held(file) ? "the earlier archive keeps its copy and stays beside this run's"
                                                 : nullptr;
        if (keeps) reason += std::string(reason.empty() ? "" : "; ") + keeps;
        flow_.ArchiveLeftOut(file, reason);
    }

    const std::string work = archive;
    bool done = false;
    if (task_.IsEncrypted()) {
        std::string encrypted = workFolder_ + NameOf(archive) + "." + task_.GetEncryptorExtension();
        const std::string encryptedWork = encrypted;
        done = encryptor_->Encrypt(archive, encrypted) && storage_.StoreSingleArchiveEncrypted(encrypted);
        RemoveWorkFile(encryptedWork);
    } else {
        done = storage_.StoreSingleArchive(archive);
    }
    // A store that failed left the archive in the work folder.
    RemoveWorkFile(work);
    Settle(files, done ? &stored : nullptr, totals);
    if (done) DeleteSources(files, stored);
}

bool TRunArchive::StoredBefore(const std::string& file)
{
    // Without an index nothing tells: an earlier archive may hold it.
    if (!storage_.IndexLoaded(TIndexSide::Forward)) return true;
    return storage_.FindIndexItem(storage_.DestinationPath(file), TIndexSide::Forward) != nullptr;
}

TCustomCompressor::TCarried TRunArchive::CarryOver(const std::string& archive, const std::vector<std::string>& files)
{
    const bool encrypted = task_.IsEncrypted();
    std::string earlier;
    bool copied = false;
    // Not had: none may be there (KeepReplacedArchive then keeps nothing), or it could not be fetched.
    if (!storage_.FetchReplacedArchive(encrypted, earlier, copied)) return {.earlierRead = false};
    const std::string fetched = copied ? earlier : std::string();
    std::string plain;
    if (encrypted) {
        plain = workFolder_ + "replaced-" + NameOf(archive);
        const std::string decrypted = plain;
        if (!encryptor_ || !encryptor_->Decrypt(earlier, plain)) {
            for (const std::string& left : {fetched, decrypted}) RemoveWorkFile(left);
            return {.earlierRead = false};
        }
        earlier = plain;
    }
    TCustomCompressor::TCarried carried = compressor_.CarryOver(archive, earlier, files);
    for (const std::string& left : {fetched, plain}) RemoveWorkFile(left);
    return carried;
}


void TRunArchive::Settle(const TFilesList& files, const std::vector<bool>* stored, TRunTotals& totals)
{
    const bool move = task_.TaskAction == taMove;
    for (const TArchivedFile& file : scan_.Archived()) {
        const bool inArchive = stored && file.index < stored->size() && (*stored)[file.index];
        const std::string from = file.index < files.Count() ? files[file.index] : std::string();
        // Stored: its index date; else the old one, still met by this run.
        flow_.RecordArchived({.from = from, .to = file.destination, .source = file.source}, inArchive);
        if (inArchive && move) moved_[file.index] = file.source;
    }
    scan_.CountArchived(stored, totals);
}

void TRunArchive::DeleteSources(const TFilesList& files, const std::vector<bool>& stored)
{
    if (task_.TaskAction != taMove) return;
    run_.Log(ltSummary, Message("Deleting Source files...", "strTaskMoveDeleteSourceBegin"));

    std::vector<std::string> folders;
    for (std::size_t i = 0; i < files.Count(); ++i)
        if (i < stored.size() && stored[i] && files[i].ends_with('/')) folders.push_back(files[i]);
    for (const auto& [index, read] : moved_)
        if (index < files.Count()) flow_.HandOverArchived(files[index], compressor_.AsLeft(files[index], read));
    moved_.clear();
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
