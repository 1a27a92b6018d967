// The local storage's side of copying ahead: how helpers look at stored
// copies, which new files they copy ahead of the scan (those the scan will
// store as new), and the destination folders made for them ahead of it.

#include "backup/runner/storage/local/LocalStorage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/FolderListing.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

TTargetLook TLocalStorage::TargetLook(TIndexSide side)
{
    // Only a plain copy or move judges by what is stored under the same name;
    // going back, a synchronise run's copy by what the source holds.
    if (side == TIndexSide::Backward && Task.TaskAction != taSynchronize) return {};
    if (Task.IsCompressed() || Task.IsEncrypted()) return {};
    auto root = std::make_shared<const files::BeneathRoot>(SideRoot(side));
    if (!root->ok()) return {};
    return [root](const std::string& destinationFolder, TFolderEntries& entries) {
        std::error_code ec;
        const platform::UniqueFd folder =
            root->open(WithoutTrailingSlash(destinationFolder), O_PATH | O_DIRECTORY, 0, ec);
        if (!folder) {
            // Not made yet: nothing is stored for any of them.
            if (ec == std::errc::no_such_file_or_directory) entries.targets.assign(entries.files.size(), {});
            return;
        }
        platform::LocalDateCache dates;
        entries.targets.reserve(entries.files.size());
        for (const TDirEntry& file : entries.files)
            entries.targets.push_back(FactsAt(folder.get(), file.name.c_str(), dates));
    };
}

bool TLocalStorage::CopiesAhead(const THelpers& helpers) const
{
    if (helpers.threads < 1 || Task.IsCompressed()) return false;
    // An encrypted file is stored as a file of its own, whatever the action.
    if (Task.IsEncrypted()) return static_cast<bool>(encryptAhead_);
    // A rate limit or an archive takes its own way; moves are renamed, but
    // onto another file system.
    return (Task.TaskAction != taMove || MovesAcrossFileSystems()) && RateLimit() == files::kNoRateLimit;
}

bool TLocalStorage::MovesAcrossFileSystems() const
{
    struct stat destination {};
    if (::stat(DestinationRoot().c_str(), &destination) != 0) return false;
    for (int i = 0; i < Task.GetSourceFoldersCount(); ++i) {
        struct stat source {};
        if (::stat(Task.GetSourceFolder(i).c_str(), &source) != 0 || source.st_dev == destination.st_dev) return false;
    }
    return Task.GetSourceFoldersCount() > 0;
}

bool TLocalStorage::EncryptsAhead(TMakeAhead make)
{
    // Under a rate limit every file goes in through the paced copy.
    if (!Task.IsEncrypted() || Task.IsCompressed() || RateLimit() != files::kNoRateLimit) return false;
    // Without unnamed files there the helpers could not put files in place;
    // they encrypt into the work folder instead and the scan moves them.
    if (make) {
        if (const files::BeneathRoot root(DestinationRoot()); root.ok() && !files::takesUnnamedFiles(root.fd()))
            return false;
    }
    // Helpers that use the way given before end first (with what they made).
    takenAhead_.reset();
    copyAhead_.reset();
    encryptAhead_ = std::move(make);
    return static_cast<bool>(encryptAhead_);
}

TCustomStorage::TMadeAhead TLocalStorage::EncryptedAhead(const std::string& file)
{
    takenAhead_.reset();
    // Stopping: what a helper put in place ahead is removed again, not taken.
    if (!copyAhead_ || copyAhead_->DestinationFolder().empty() || Run.IsTerminated()) return TMadeAhead::None;
    takenAhead_ = copyAhead_->Take(file, AddFittedExt(Task.SourceToDestination(file), "." + Task.GetEncryptorExtension()));
    if (!takenAhead_) return TMadeAhead::None;
    return takenAhead_->linked ? TMadeAhead::InPlace : TMadeAhead::Made;
}

void TLocalStorage::DropEncryptedAhead(const std::string& file)
{
    const std::optional<TCopyAhead::Made> ahead = std::exchange(takenAhead_, std::nullopt);
    if (ahead && ahead->linked)
        ahead->RemoveLinked(NameOf(AddFittedExt(Task.SourceToDestination(file), "." + Task.GetEncryptorExtension())));
}

int TLocalStorage::PlaceMadeAhead(TCopyAhead::Made& made, const std::string& target, const std::string& root)
{
    int folder = made.folder;
    std::string name = NameOf(target);
    std::optional<files::BeneathRoot::Parent> parent;
    // Made before the scan had the folder open: linked in from where it was made.
    if (folder < 0) {
        std::error_code ec;
        parent = folders_.Beneath(root).parentOf(target, ec);
        if (!parent) return ec.value() ? ec.value() : EPERM;
        folder = parent->folder.get();
        name = parent->name;
    }
    // Over the copy of an earlier run, through a temporary name beside it.
    if (const int error = files::replaceWithFlushedCopy(made.copy, folder, name, seen_, PlacingHook()))
        return error == files::kNameRefused ? files::kCopyCancelled : error;
    // Closed on a helper, a handful at a time.
    linkedCopies_.push_back(std::move(made.copy));
    if (linkedCopies_.size() >= kLinkedCopiesHandedOn) copyAhead_->CloseLater(linkedCopies_);
    return 0;
}

TCopyAhead& TLocalStorage::CopyAhead(const THelpers& helpers)
{
    if (copyAhead_) return *copyAhead_;
    TCopyAhead::EarlyFolder early;
    if (auto root = std::make_shared<const files::BeneathRoot>(DestinationRoot()); root->ok())
        early = [root](const std::string& destinationFolder) { return EarlyCopyFolder(*root, destinationFolder); };
    TCopyAhead::Product product;
    if (Task.IsEncrypted()) product = {encryptAhead_, "." + Task.GetEncryptorExtension()};
    TCopyAhead::Limits limits = TCopyAhead::Limits::ForHelpers(helpers.threads);
    // A run that journals records each file it carries as it puts it in
    // place (a run killed then must know it); only the scan does that.
    if (Indexes().Journalled()) limits.helpersLink = false;
    copyAhead_ = std::make_unique<TCopyAhead>(helpers.queue, Run.TerminatedRef(), [this] { Run.WaitWhilePaused(); },
                                              limits, std::move(early), std::move(product));
    return *copyAhead_;
}

std::vector<TCopyAhead::File> TLocalStorage::NewFilesToStore(const std::string& sourceFolder,
                                                             const TFolderEntries& entries,
                                                             const std::function<bool(const TDirEntry&)>& included)
{
    std::vector<TCopyAhead::File> files;
    for (std::size_t i = 0; i < entries.files.size(); ++i) {
        const TDirEntry& entry = entries.files[i];
        // Only what is known to be new: a copy made of a stored file would
        // be thrown away. An encrypted file is stored anew whenever the
        // scan stores it, which `included` judges.
        const bool isNew = Task.IsEncrypted() || (i < entries.targets.size() && !entries.targets[i].Exists);
        if (!isNew || !included(entry)) continue;
        // As the scan judges it: a synchronise run leaves alone what the user deleted there.
        if (DeletedOnOtherSide(sourceFolder + entry.name, TIndexSide::Forward)) continue;
        if (OwnConflictCopy(sourceFolder + entry.name)) continue;
        files.push_back({entry.name, static_cast<std::int64_t>(entry.size)});
    }
    return files;
}

void TLocalStorage::FilesAhead(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                               const std::function<bool(const TDirEntry&)>& included)
{
    dated_.RemoveWithHelpers(helpers);
    if (!CopiesAhead(helpers)) {
        if (copyAhead_) copyAhead_->Drop();
        return;
    }
    const std::string sourceFolder = WithTrailingSlash(folder);
    foldersAhead_.TakeVisited(sourceFolder);
    // Added while it was read ahead: its copies may be made already.
    if (copyAhead_ && copyAhead_->EnterAdded(sourceFolder)) {
        MakeFoldersAhead();
        return;
    }
    // Where the folder's files go, worked out once: a file the scan stores
    // elsewhere is not found among these and is copied by the scan itself.
    std::string destinationFolder = Task.SourceToDestination(sourceFolder);
    if (!destinationFolder.ends_with('/')) return;
    std::vector<TCopyAhead::File> ahead = NewFilesToStore(sourceFolder, entries, included);
    // The scan copies the first file itself while the helpers start.
    if (ahead.size() < 2) return;
    CopyAhead(helpers).Enter(sourceFolder, std::move(destinationFolder), std::move(ahead));
}

void TLocalStorage::FilesLater(const std::string& folder, const TFolderEntries& entries, const THelpers& helpers,
                               const std::function<bool(const TDirEntry&)>& included)
{
    if (!CopiesAhead(helpers)) return;
    const std::string sourceFolder = WithTrailingSlash(folder);
    std::vector<TCopyAhead::File> ahead = NewFilesToStore(sourceFolder, entries, included);
    // Helpers start with the first new file (an unchanged tree needs none).
    if (ahead.empty() && !copyAhead_) return;
    std::string destinationFolder = Task.SourceToDestination(sourceFolder);
    if (!destinationFolder.ends_with('/')) return;
    // Added even without new files: the scan comes to it in its order.
    CopyAhead(helpers).Add(sourceFolder, std::move(destinationFolder), std::move(ahead));
    MakeFoldersAhead();
}

void TLocalStorage::SubfoldersVisited(std::vector<std::string> folders)
{
    foldersAhead_.Visited(std::move(folders));
}

void TLocalStorage::MakeFoldersAhead()
{
    const std::string root = DestinationRoot();
    // Only where the scan will go: a folder its filters leave out stays unmade.
    const auto visited = [this](const std::string& source) { return foldersAhead_.TakeVisited(source); };
    for (const TCopyAhead::Folder& folder : copyAhead_->FoldersToMake(visited)) {
        if (Run.IsTerminated()) return;
        copyAhead_->FolderMade(folder.destination, folderMaker_.MakeAhead(folder.destination, folder.source, root));
    }
}

void TLocalStorage::FilesAheadDone()
{
    if (copyAhead_) copyAhead_->Leave();
}

void TLocalStorage::StartCopyAhead(const std::string& root)
{
    // Held already, as it mostly is: the same folder again, without a look-up.
    if (folders_.HoldsFolder(copyAhead_->DestinationFolder())) {
        copyAhead_->Start(platform::UniqueFd(::fcntl(folders_.TargetFolderFd(), F_DUPFD_CLOEXEC, 0)));
        return;
    }
    std::error_code ec;
    const files::BeneathRoot& beneath = folders_.Beneath(root);
    copyAhead_->Start(beneath.ok() ? beneath.open(WithoutTrailingSlash(copyAhead_->DestinationFolder()),
                                                  O_PATH | O_DIRECTORY, 0, ec)
                                   : platform::UniqueFd());
}
