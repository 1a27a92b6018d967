/*
 * Opens a ZIP archive, whole or split into parts, and reads its directory into a list of entries
 * that can be looked up by index. SetZipName drops everything known about the former file; Entry
 * and GetArchiveComment then open the archive on demand. OpenArchive calls ReadDirectory, which
 * finds the end record, settles the multi-part mode, loads the central records or rebuilds the
 * list from local headers, and finally derives the sorted view that indexes refer to. CloseArchive
 * lets go of the stream but keeps the directory, which is read again only when the file's time
 * stamp differs. The end record, the current part and the multi-part mode are shared by all these
 * steps, so their order matters.
 */
#include "backup/zip/VCLUnZip.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "backup/zip/ZipErrors.h"
#include "platform/core/TextEncoding.h"
#include "platform/files/MountTable.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"

namespace fs = std::filesystem;

namespace {

// Follows symbolic links and accepts regular files only: a folder of that name, or a stat call
// that fails, counts as no file.
bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Replaces only the last extension: "a.b.zip" with ".zfc" becomes "a.b.zfc".
std::string ReplaceExtension(const std::string& path, const std::string& extension)
{
    return fs::path(path).replace_extension(extension).string();
}

// The lowest four bits of the flags choose the buttons and the next four the icon. Unknown buttons
// become a plain OK, and an unknown icon leaves the request's default.
platform::ui::MessageRequest BoxFor(const std::string& text, const std::string& caption, unsigned flags)
{
    using namespace platform::ui;
    MessageRequest request;
    request.caption = caption;
    request.text = text;
    switch (flags & 0x0F) {
    case kMbOkCancel: request.buttons = MessageButtons::OkCancel; break;
    case kMbYesNo: request.buttons = MessageButtons::YesNo; break;
    default: request.buttons = MessageButtons::Ok; break;
    }
    switch (flags & 0xF0) {
    case kMbIconError: request.icon = MessageIcon::Error; break;
    case kMbIconQuestion: request.icon = MessageIcon::Question; break;
    case kMbIconWarning: request.icon = MessageIcon::Warning; break;
    case kMbIconInformation: request.icon = MessageIcon::Information; break;
    default: break;
    }
    return request;
}

// Restores a flag when the scope ends, however it ends.
class FlagScope {
public:
    FlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag = value; }
    ~FlagScope() { flag_ = old_; }
    // Copying is ruled out because a second object would put the old value back a second time,
    // possibly after the flag had been changed again.
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool old_;
};

}  // namespace

TVCLUnZip::TVCLUnZip(TZipServices services) : services_(std::move(services)) {}

TVCLUnZip::~TVCLUnZip() = default;

// Copies names, options and handlers, but not the open stream, the directory or the end record,
// which belong to the object that read them.
void TVCLUnZip::Assign(const TVCLUnZip& source)
{
    if (this == &source) return;
    zipName_ = source.zipName_;
    partBaseName_ = source.partBaseName_;
    destDir_ = source.destDir_;
    rootDir_ = source.rootDir_;
    RelativePathList = source.RelativePathList;
    SortMode = source.SortMode;
    FilesList = source.FilesList;
    IncompleteZipMode = source.IncompleteZipMode;
    KeepZipOpen = source.KeepZipOpen;
    DoProcessMessages = source.DoProcessMessages;
    FlushFilesOnClose = source.FlushFilesOnClose;
    BlockMode = source.BlockMode;
    OEMConvert = source.OEMConvert;
    SetCheckDiskLabels(source.GetCheckDiskLabels());
    SetMultiMode(source.GetMultiMode());
    RecreateDirs = source.RecreateDirs;
    OverwriteMode = source.OverwriteMode;
    DoAll = source.DoAll;
    RetainAttributes = source.RetainAttributes;
    ReplaceReadOnly = source.ReplaceReadOnly;
    Password = source.Password;
    OnFilePercentDone = source.OnFilePercentDone;
    OnTotalPercentDone = source.OnTotalPercentDone;
    OnSkippingFile = source.OnSkippingFile;
    OnInCompleteZip = source.OnInCompleteZip;
    OnGetNextDisk = source.OnGetNextDisk;
    OnFileNameForSplitPart = source.OnFileNameForSplitPart;
    OnHandleMessage = source.OnHandleMessage;
}

void TVCLUnZip::SetZipName(const std::string& name)
{
    // Setting the same name again changes nothing, so a directory already read stays in use.
    if (name == zipName_) return;
    std::string chosen = name;
    // A trailing "?" asks the user for the file: "/data/?" opens the chooser in "/data", or in "/"
    // when that folder does not exist.
    if (!name.empty() && name.back() == '?') {
        const fs::path folder = fs::path(name).parent_path();
        std::error_code error;
        platform::ui::ChooserRequest request;
        request.kind = platform::ui::ChooserKind::Open;
        request.title = ZipText(TZipText::OpenZipFileTitle);
        request.filters = platform::ui::parseFilterList(ZipText(TZipText::OpenZipFileFilter));
        request.startPath = !folder.empty() && fs::is_directory(folder, error) ? folder.string() : "/";
        std::vector<std::string> answer;
        if (services_.fileChooser) answer = services_.fileChooser->choose(request);
        // Also reached when there is no chooser service. No member has been changed yet, so the
        // former archive stays in place.
        if (answer.empty()) throw EUserCanceled(ZipText(TZipText::UserCanceledZipName));
        chosen = answer.front();
    }
    zipName_ = chosen;
    // The base of part names: the name up to the first "." of its file name.
    const std::size_t slash = zipName_.rfind('/');
    // The search starts behind the last slash, so a dot in a folder name does not count:
    // "/a.b/m.part.zip" gives the base "/a.b/m". With no dot at all the whole name is the base.
    const std::size_t dot = zipName_.find('.', slash == std::string::npos ? 0 : slash + 1);
    partBaseName_ = zipName_.substr(0, dot);
    // All of this was derived from the former file. Clearing rebuilt_ also allows one new attempt
    // at rebuilding for the new name.
    view_.reset();
    directory_.reset();
    fileDate_.reset();
    endCentral_.Clear();
    archive_.reset();
    rebuilt_ = false;
}

void TVCLUnZip::SetDestDir(const std::string& folder)
{
    std::string chosen = folder;
    // Here the whole text must be "?", unlike the archive name, where a trailing one is enough.
    // Cancelling leaves the old folder set.
    if (folder == "?") {
        platform::ui::ChooserRequest request;
        request.kind = platform::ui::ChooserKind::Folder;
        request.newFolderButton = true;
        request.startPath = destDir_;
        std::vector<std::string> answer;
        if (services_.fileChooser) answer = services_.fileChooser->choose(request);
        if (answer.empty()) throw EUserCanceled(ZipText(TZipText::UserCanceledDestDir));
        chosen = answer.front();
    }
    // Takes off one trailing slash, "/out/" to "/out", but leaves the root "/" alone, which would
    // otherwise become empty.
    if (!chosen.empty() && chosen.back() == '/' && chosen != "/") chosen.pop_back();
    destDir_ = chosen;
}

void TVCLUnZip::SetRootDir(const std::string& folder)
{
    rootDir_ = folder;
    // The reverse of the destination folder: a root folder that is not empty ends in a slash. The
    // path list is replaced by this single entry, so paths added earlier are gone.
    if (!rootDir_.empty() && rootDir_.back() != '/') rootDir_ += '/';
    RelativePathList = {rootDir_};
}

std::optional<std::int64_t> TVCLUnZip::ArchiveFileDate(const std::string& path) const
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // The modification time in nanoseconds since the epoch: 1 second and 5 nanoseconds give
    // 1000000005. It serves as a mark to compare for equality, which shows whether the file has
    // changed since its directory was read.
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void TVCLUnZip::CheckCancel()
{
    // exchange takes the request back while testing it, so one request ends one operation and not
    // the next one as well. With DoProcessMessages off the request is not looked at and stays
    // pending.
    if (DoProcessMessages && cancel_.exchange(false)) throw EUserCanceled(ZipText(TZipText::UserAborted));
}

int TVCLUnZip::HandleMessage(int messageId, const std::string& msg1, const std::string& msg2, unsigned flags)
{
    // A handler replaces the box completely; if it sets no answer, 0 is returned.
    if (OnHandleMessage) {
        int answer = 0;
        OnHandleMessage(messageId, msg1, msg2, flags, answer);
        return answer;
    }
    // With nobody to ask, the answer is cancel. This also ends the loop in OpenPart, which would
    // otherwise ask forever for a disk that is not there.
    if (!services_.messageBoxes) return kIdCancel;
    return static_cast<int>(services_.messageBoxes->show(BoxFor(msg1, msg2, flags)));
}

void TVCLUnZip::OpenArchive()
{
    if (!archive_)
        archive_ = std::make_unique<TZipSwitchStream>(std::make_unique<TZipFileStream>(zipName_, TZipOpenMode::Read));
    // The stream is opened even when the directory is still good, since callers may need the data.
    // The directory is kept as long as the file's time stamp equals the one noted when it was
    // read.
    if (directory_ && fileDate_ == ArchiveFileDate(zipName_)) return;
    try {
        ReadDirectory();
    } catch (...) {
        // A failed read holds no directory, so the next open reads again.
        archive_.reset();
        directory_.reset();
        view_.reset();
        throw;
    }
}

void TVCLUnZip::CloseArchive()
{
    // Only the stream goes; directory and view stay, so entries can still be looked up with the
    // file closed.
    if (!KeepZipOpen) archive_.reset();
}

// Goes back to having no archive at all, name included, while options such as SortMode and the
// destination folder stay. ReadDirectory calls this too when an archive proves unreadable, after
// which the name must be set again before the next use.
void TVCLUnZip::ClearArchive()
{
    archive_.reset();
    view_.reset();
    directory_.reset();
    endCentral_.Clear();
    fileDate_.reset();
    cancel_ = false;
    rebuilt_ = false;
    readingDirectory_ = false;
    currentPart_ = 0;
    numberOfParts_ = 1;
    SetMultiMode(TMultiMode::mmNone);
    zipName_.clear();
    partBaseName_.clear();
}

std::string TVCLUnZip::DefaultPartName(int number, bool last) const
{
    std::array<char, 16> digits{};
    if (BlockMode == TBlockMode::bmClassic) {
        // At least three digits: part 7 of "m" is "m.007" and part 1000 is "m.1000". The last part
        // gets no special name in this mode.
        std::snprintf(digits.data(), digits.size(), "%3.3d", number);
        return partBaseName_ + "." + digits.data();
    }
    // The split-ZIP convention that unzip and 7z follow: "m.z01", "m.z02"
    // ... and the last part "m.zip".
    if (last) return partBaseName_ + ".zip";
    std::snprintf(digits.data(), digits.size(), "z%2.2d", number);
    return partBaseName_ + "." + digits.data();
}

std::string TVCLUnZip::FormerPartName(int number) const
{
    std::array<char, 16> digits{};
    std::snprintf(digits.data(), digits.size(), "z%2.2d", number);
    return partBaseName_ + ".zip." + digits.data();
}

// Opens a part by its number counted from 1, while currentPart_ counts from 0. The switch stream
// in archive_ stays the same object and only its content is replaced, so ReadDirectory can go on
// using its pointer to it while a record runs over into the next part.
void TVCLUnZip::OpenPart(int number)
{
    // Puts an empty stream in place of the former part before asking for the next one, so that its
    // file is not held while the user changes disks.
    if (archive_) archive_->Replace(std::make_unique<TZipMemoryStream>());
    std::string name;
    if (GetMultiMode() == TMultiMode::mmSpan) {
        // A part is accepted when its file exists; Linux reads no volume labels.
        for (;;) {
            // Each round starts again from the archive's own name, so a name given in a failed
            // round is not carried over. An empty name means cancel.
            name = zipName_;
            if (OnGetNextDisk) {
                OnGetNextDisk(number, name);
            } else {
                const std::string text = std::string(ZipText(TZipText::InsertDisk)) + std::to_string(number)
                                         + ZipText(TZipText::OfMultiDiskSet);
                if (HandleMessage(static_cast<int>(TZipText::InsertDisk), text, "", kMbOkCancel) == kIdCancel)
                    name.clear();
            }
            if (name.empty()) throw EUserCanceled("User canceled loading new disk.");
            if (FileExists(name)) break;
        }
    } else {
        // numberOfParts_ is dependable for this only while ReadDirectory is at work, which sets it
        // before opening a part. In a set of three, part 3 is then "m.zip" and part 2 is "m.z02".
        const bool last = readingDirectory_ && number == numberOfParts_;
        name = DefaultPartName(number, last);
        // Sets written before the parts followed the convention are named
        // "m.zip.z01"; such a set is still read.
        if (!last && BlockMode == TBlockMode::bmStandard && !FileExists(name) && FileExists(FormerPartName(number)))
            name = FormerPartName(number);
        // Runs after both naming schemes, so the handler sees the name found and has the last word
        // on it. Part 1 is reported as the first even if it is also the last.
        if (OnFileNameForSplitPart)
            OnFileNameForSplitPart(name, number,
                                   number == 1 ? TSplitPartType::spFirst
                                   : last      ? TSplitPartType::spLast
                                               : TSplitPartType::spMiddle);
        if (name.empty()) throw EUserCanceled("User canceled loading new disk.");
    }
    auto part = std::make_unique<TZipFileStream>(name, TZipOpenMode::Read);
    if (archive_)
        archive_->Replace(std::move(part));
    else
        archive_ = std::make_unique<TZipSwitchStream>(std::move(part));
    // Set once the file has been opened; if opening throws, the old number stays.
    currentPart_ = number - 1;
}

// Makes a directory from the local headers when the central one cannot be used. It finds the first
// header, then steps from entry to entry by their stated sizes. On success directory_ and the end
// record describe a single-part archive; it returns false when no entry was found.
bool TVCLUnZip::RebuildFromLocalHeaders()
{
    // One attempt for each archive: the flag is set before the work starts, so a failed rebuild
    // cannot be tried over and over by ReadDirectory.
    if (rebuilt_) return false;
    rebuilt_ = true;
    TZipStream& stream = *archive_;
    const std::string extension = platform::toUpperText(fs::path(zipName_).extension().string());
    const std::int64_t size = stream.Size();
    // In an .EXE the first 14000 bytes are not searched; in one shorter than that the search
    // starts at the end and finds nothing.
    std::int64_t at = extension == ".EXE" ? std::min<std::int64_t>(14000, size) : 0;

    // Scan for a local signature followed by a version whose high byte is below 10.
    std::vector<std::uint8_t> block(65536);
    std::int64_t found = -1;
    std::int64_t sinceCheck = 0;
    while (found < 0 && at < size) {
        stream.Seek(at);
        const std::size_t have = stream.Read(block.data(), block.size());
        if (have < 6) break;
        // The last position at which all six bytes of the pattern still fit. A full block tests 0
        // to 65530 and the next read starts at 65531, so the blocks overlap by five bytes and a
        // header lying across the border is still found.
        const std::size_t last = have - 6;
        std::size_t i = 0;
        for (; i <= last; ++i) {
            if (block[i] == 0x50 && block[i + 1] == 0x4B && block[i + 2] == 0x03 && block[i + 3] == 0x04
                && block[i + 5] < 10) {
                found = at + static_cast<std::int64_t>(i);
                break;
            }
            // Looks for a cancel request once in 10240 positions; the count carries on from block
            // to block.
            if (++sinceCheck >= 10240) {
                sinceCheck = 0;
                CheckCancel();
            }
        }
        at += static_cast<std::int64_t>(last + 1);
    }
    if (found < 0) return false;

    auto list = std::make_shared<TSortedZip>(TZipSortMode::ByNone, TSortedZip::Duplicates::Refuse);
    std::int64_t position = found;
    stream.Seek(position);
    for (;;) {
        CheckCancel();
        auto entry = std::make_shared<TZipHeaderInfo>();
        entry->OEMConvert = OEMConvert;
        if (!entry->ReadLocal(stream)) break;
        const std::int64_t extraStart = stream.Position();
        // The distance from the extra field to the next header: 100 bytes of data, 4 of extra
        // field and a descriptor, taken as 16 bytes, make 120.
        const std::uint64_t skip =
            entry->CompressedSize() + entry->LocalExtraLength + (entry->HasDescriptor() ? 16u : 0u);
        // A size larger than the file can only be damage. The walk stops here, before the value is
        // turned into a signed offset, and keeps the entries found so far.
        if (skip > static_cast<std::uint64_t>(size)) break;
        try {
            list->Add(entry);
        } catch (const EListError&) {
            break;
        }
        position = extraStart + static_cast<std::int64_t>(skip);
        stream.Seek(position);
    }
    if (list->Empty()) return false;
    // Describes the result as a one-part archive whose central directory starts where the walk
    // stopped. ReadDirectory then looks there for central records to merge. The offset is held to
    // the file size because the last entry may claim to run past the end.
    endCentral_.SetThisDisk(0);
    endCentral_.SetCentralStartDisk(0);
    endCentral_.SetCentralDirOffset(static_cast<std::uint64_t>(std::min(position, size)));
    endCentral_.SetTotalEntries(list->Count());
    endCentral_.SetEntriesThisDisk(list->Count());
    currentPart_ = 0;
    directory_ = list;
    return true;
}

void TVCLUnZip::ReadDirectory()
{
    // Lets OpenPart recognise the last part during this call; the scope resets the flag even when
    // reading throws.
    FlagScope reading(readingDirectory_, true);
    // Noted before reading, so a change made to the file meanwhile shows up as a different time at
    // the next OpenArchive.
    fileDate_ = ArchiveFileDate(zipName_);
    view_.reset();
    directory_.reset();

    // A comment set for the archive survives reading its directory.
    const bool keepComment = endCentral_.Modified;
    const std::optional<std::string> newComment = endCentral_.ArchiveComment();

    TZipStream* source = archive_.get();
    std::unique_ptr<TZipFileStream> zfc;
    // An end record counts only if the directory does not claim to start on a later disk than the
    // one holding the record itself.
    bool found = endCentral_.Find(*archive_) && endCentral_.ThisDisk() >= endCentral_.CentralStartDisk();
    if (!found) {
        // Without a usable end record, a file beside the archive is tried, "m.zfc" for "m.zip". It
        // is read from offset 0, and it is open only during this call, so source must not be kept
        // beyond it.
        const std::string zfcName = ReplaceExtension(zipName_, ".zfc");
        if (FileExists(zfcName)) {
            zfc = std::make_unique<TZipFileStream>(zfcName, TZipOpenMode::Read);
            found = endCentral_.Find(*zfc) && endCentral_.ThisDisk() >= endCentral_.CentralStartDisk();
            if (found)
                source = zfc.get();
            else
                zfc.reset();
        }
    }
    if (keepComment) {
        endCentral_.SetComment(newComment);
        endCentral_.Modified = true;
    }

    if (found) {
        // The end record sits in the last part, so the open file is that part; with a separate
        // directory file the count starts at part 0. The limit is one below the largest int, so
        // that adding 1 for the number of parts cannot overflow.
        currentPart_ = zfc ? 0 : static_cast<int>(std::min<std::uint32_t>(endCentral_.ThisDisk(), 0x7FFFFFFE));
        // A mode set beforehand is kept. Otherwise a split archive on a removable drive or CD is
        // read disk by disk, and one anywhere else as files side by side.
        if (endCentral_.ThisDisk() != 0 && GetMultiMode() == TMultiMode::mmNone) {
            const platform::files::DriveKind kind =
                services_.driveKindOf ? services_.driveKindOf(zipName_) : [&] {
                    const auto drive = platform::files::driveOf(platform::files::MountTable::current(), zipName_);
                    return drive ? drive->kind : platform::files::DriveKind::Unknown;
                }();
            const bool removable =
                kind == platform::files::DriveKind::Removable || kind == platform::files::DriveKind::CdRom;
            SetMultiMode(removable ? TMultiMode::mmSpan : TMultiMode::mmBlocks);
        } else if (endCentral_.ThisDisk() == 0) {
            SetMultiMode(TMultiMode::mmNone);
        }
        // Must be settled before OpenPart runs below, which tells the last part by it. An end
        // record on disk 2 means three parts.
        numberOfParts_ = currentPart_ + 1;
        if (zfc) numberOfParts_ = static_cast<int>(std::min<std::uint32_t>(endCentral_.ThisDisk(), 0x7FFFFFFE)) + 1;
        if (endCentral_.TotalEntries() != 0 && !zfc) {
            // The directory may begin in an earlier part than the end record: start disk 1 opens
            // part number 2.
            if (GetMultiMode() != TMultiMode::mmNone && endCentral_.CentralStartDisk() != endCentral_.ThisDisk())
                OpenPart(static_cast<int>(endCentral_.CentralStartDisk()) + 1);
        }
    } else {
        // Works on a copy, so the handler's choice holds for this read and the property keeps its
        // value.
        TIncompleteZipMode mode = IncompleteZipMode;
        if (OnInCompleteZip) OnInCompleteZip(mode);
        switch (mode) {
        case TIncompleteZipMode::izAssumeNotAZip: throw ENotAZipFile(ZipText(TZipText::NotValidZip));
        case TIncompleteZipMode::izAssumeMulti: throw EIncompleteZip(ZipText(TZipText::IncompleteZip));
        case TIncompleteZipMode::izAssumeBad:
            if (!RebuildFromLocalHeaders()) {
                ClearArchive();
                throw EBadZipFile(ZipText(TZipText::NotValidZip));
            }
            break;
        }
    }

    const bool multiPart = GetMultiMode() != TMultiMode::mmNone;
    const std::function<bool()> nextPart = [this] {
        // Two more, since currentPart_ counts from 0 and OpenPart from 1: with part 0 open, the
        // next is number 2. A cancelled or failed open leaves by exception, so returning true
        // means the part is ready.
        OpenPart(currentPart_ + 2);
        return true;
    };
    // Does not return: it throws after clearing the archive. In the checks below, the line after
    // it is therefore reached only when the rebuild succeeded.
    const auto failBadly = [this] {
        ClearArchive();
        throw EBadZipFile(ZipText(TZipText::NotValidZip));
    };

    // Reads the central records; false when the directory had to be rebuilt
    // from the local headers and the records are to be merged into it.
    const auto readRecords = [&]() -> bool {
        TZipStream& stream = *source;
        // True when the list already comes from local headers. From here on a bad or absent
        // central record is no error: the merge just stops and the list stays as it is.
        const bool merging = rebuilt_;
        if (!merging) directory_ = std::make_shared<TSortedZip>(TZipSortMode::ByNone, TSortedZip::Duplicates::Refuse);
        const std::uint64_t total = endCentral_.TotalEntries();
        if (total == 0) return true;
        const std::uint64_t offset = zfc ? 0 : endCentral_.CentralDirOffset();
        // An offset past the end leads to a rebuild, but not for a split archive, because the
        // header scan covers a single file.
        if (offset > static_cast<std::uint64_t>(stream.Size())) {
            if (merging) return true;
            if (multiPart || !RebuildFromLocalHeaders()) failBadly();
            return false;
        }
        stream.Seek(static_cast<std::int64_t>(offset));
        std::shared_ptr<TZipHeaderInfo> previous;
        std::vector<bool> merged(merging ? directory_->Count() : 0);
        for (std::uint64_t n = 0; n < total; ++n) {
            CheckCancel();
            auto entry = std::make_shared<TZipHeaderInfo>();
            entry->OEMConvert = OEMConvert;
            bool read = entry->ReadCentral(stream, multiPart ? nextPart : std::function<bool()>{});
            if (!read && previous && previous->CentralExtraLength != 0) {
                // The previous record's extra length was too large: take it as 0.
                stream.Seek(std::max<std::int64_t>(0, stream.Position() - previous->CentralExtraLength));
                // The three lengths are cleared together, so the previous entry no longer lays
                // claim to bytes that belong to this record.
                previous->CentralExtraLength = 0;
                previous->ExtraFieldSize = 0;
                previous->Zip64BlockSize = 0;
                read = entry->ReadCentral(stream, multiPart ? nextPart : std::function<bool()>{});
            }
            if (merging) {
                if (!read) return true;
                // A record takes the place of the local header it names, once,
                // and only when both carry the same name.
                const auto at = directory_->Find(*entry);
                if (at && !merged[*at] && (*directory_)[*at]->StoredName() == entry->StoredName()) {
                    merged[*at] = true;
                    (*directory_)[*at]->Assign(*entry);
                }
            } else {
                if (!read) {
                    if (multiPart || !RebuildFromLocalHeaders()) failBadly();
                    return false;
                }
                try {
                    directory_->Add(entry);
                } catch (const EListError&) {
                    if (multiPart || !RebuildFromLocalHeaders()) failBadly();
                    return false;
                }
            }
            // The file comment follows the extra field.
            stream.Seek(stream.Position() + entry->CentralExtraLength);
            if (entry->FileCommentLength != 0) {
                std::string comment(entry->FileCommentLength, '\0');
                // Cut to what was really read, so a comment broken off by the end of the file
                // carries no padding zeros.
                comment.resize(stream.Read(comment.data(), comment.size()));
                entry->SetFileComment(comment);
                if (merging)
                    if (const auto at = directory_->Find(*entry); at && (*directory_)[*at]->StoredName() == entry->StoredName())
                        (*directory_)[*at]->SetFileComment(comment);
            }
            // Kept for the next round, which may have to correct this record's extra length.
            previous = entry;
        }
        return true;
    };
    // False means a rebuild has just succeeded. The second pass finds rebuilt_ set and merges, and
    // each return on that path is true, so its result needs no check.
    if (!readRecords()) readRecords();

    // The directory runs up to the end record, so after reading it the last part is the current
    // one. A rebuilt list or a separate directory file leaves part 0 current.
    if (!zfc && !rebuilt_) currentPart_ = static_cast<int>(std::min<std::uint32_t>(endCentral_.ThisDisk(), 0x7FFFFFFE));
    if (zfc) currentPart_ = 0;
    BuildEntryView();
}

void TVCLUnZip::BuildEntryView()
{
    if (!directory_) {
        view_.reset();
        return;
    }
    if (SortMode == TZipSortMode::ByNone) {
        // Unsorted, the view is the directory itself and not a copy.
        view_ = directory_;
        return;
    }
    // Entries may share a sort key, such as the same size, so duplicates must be accepted here or
    // files would go missing from the view. Both lists point to the same entries, so a comment set
    // through the view is also seen in the directory.
    view_ = std::make_shared<TSortedZip>(SortMode, TSortedZip::Duplicates::Accept);
    view_->Reserve(directory_->Count());
    for (const auto& entry : directory_->Items()) view_->Add(entry);
}

// Changes what an index means, so indexes obtained earlier may name other entries afterwards.
// Before the directory has been read it just records the mode, which ReadDirectory applies later.
void TVCLUnZip::SortEntries(TZipSortMode mode)
{
    SortMode = mode;
    BuildEntryView();
}

// The index counts from 0 in the order of the view. The first call reads the directory, later ones
// use what is in memory. The reference must not be kept past a new archive name or another reading
// of the directory.
const TZipHeaderInfo& TVCLUnZip::Entry(long long index)
{
    if (!directory_) {
        OpenArchive();
        CloseArchive();
    }
    // The sign is tested before the cast, which would turn a negative index into a huge positive
    // one.
    if (!view_ || index < 0 || static_cast<std::size_t>(index) >= view_->Count()) throw IndexOutOfRange(index);
    return *(*view_)[static_cast<std::size_t>(index)];
}

platform::TDateTime TVCLUnZip::GetFileDateTime(long long index)
{
    // The DOS date is in the upper 16 bits and the time in the lower: 0x58216000 is 1 January
    // 2024, 12:00. A value that is no valid date gives the current time.
    const std::uint32_t value = Entry(index).FileDateTime;
    return platform::dosToDateTime(static_cast<std::uint16_t>(value >> 16), static_cast<std::uint16_t>(value))
        .value_or(platform::now());
}

std::string TVCLUnZip::GetFileComment(long long index)
{
    return Entry(index).FileComment().value_or("");
}

void TVCLUnZip::SetFileComment(long long index, const std::string& text)
{
    // Called for its effects: it reads the directory if needed and checks the index, without which
    // the next line could use an empty view or run past its end.
    Entry(index);
    auto& entry = *(*view_)[static_cast<std::size_t>(index)];
    if (entry.FileComment().value_or("") == text) return;
    // An empty text removes the comment. The change is made in memory, and the end record's
    // Modified flag marks the archive as changed.
    entry.SetFileComment(text.empty() ? std::nullopt : std::optional<std::string>(text));
    endCentral_.Modified = true;
}

std::string TVCLUnZip::GetArchiveComment()
{
    // Reads the archive only if nothing is known yet. A comment already set is returned without
    // touching the file, and a missing file gives an empty text and no exception.
    if (!directory_ && !endCentral_.Modified && !zipName_.empty() && FileExists(zipName_)) {
        OpenArchive();
        CloseArchive();
    }
    return endCentral_.ArchiveComment().value_or("");
}

void TVCLUnZip::SetArchiveComment(const std::string& text)
{
    if (endCentral_.ArchiveComment().value_or("") == text) return;
    endCentral_.SetComment(text.empty() ? std::nullopt : std::optional<std::string>(text));
    // The flag also protects the new text: ReadDirectory sees it and puts this comment back over
    // the one found in the file.
    endCentral_.Modified = true;
}
