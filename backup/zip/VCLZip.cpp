/*
 * Builds and updates ZIP archives. A Zip call expands FilesList into plain lines, picks one of
 * three outputs (a new file, a temporary file that later replaces the old archive, or a set of
 * parts), zips each line and ends with the central directory. The running state lives in an
 * Operation, and its entry list and end record replace the component's own after the output is
 * complete. Update has to run before the main loop, because it takes the lines that match old
 * entries out of FilesList and leaves the new ones. In multi-part mode an entry is finished in a
 * temporary file first, since its local header is written a second time once the sizes are known.
 */
#include "backup/zip/VCLZip.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include "backup/zip/ZipErrors.h"
#include "platform/core/TextEncoding.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/DirectoryListing.h"
#include "platform/files/FileAttributes.h"

namespace fs = std::filesystem;
namespace pf = platform::files;

namespace {

constexpr std::size_t kDeflateBuffer = 65535;
constexpr std::size_t kStoreBlock = 32768;
constexpr std::size_t kCrcBlock = 8192;
constexpr std::size_t kCopyChunk = 16384;
// Passes an encrypted entry gets before ZipFile gives it up: with 3, a CRC mismatch in attempt 1
// or 2 starts again and one in attempt 3 skips the file.
constexpr int kEncryptedTries = 3;

// "<", ">" and "|" count as well as "*" and "?", because ExpandWildcard reads a leading ">" or "|"
// as a switch for recursion.
bool HoldsWildcard(const std::string& line)
{
    return line.find_first_of("*?<>|") != std::string::npos;
}

bool Exists(const std::string& path)
{
    // lstat does not follow links, so a dangling link whose name holds "*" still counts as an
    // existing name and is not taken for a pattern.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The result has no trailing slash. It is empty both for a bare name and for a file directly under
// "/", so callers that need a real folder must tell the two apart themselves.
std::string FolderPart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NamePart(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Percent(std::uint64_t part, std::uint64_t whole)
{
    // An unknown or empty whole gives 0 and avoids the division. The result is rounded, so 1 of 3
    // gives 33, and capped, because the running totals are estimates: a file that grew, or the
    // extra CRC pass of an encrypted one, can push the part past the whole.
    if (whole == 0) return 0;
    const double p = std::round(static_cast<double>(part) * 100.0 / static_cast<double>(whole));
    return static_cast<int>(std::min(p, 100.0));
}

// A DOS date and time of a Unix time, held inside the DOS range: before 1980
// gives its first second, after 2107 its last.
std::uint32_t ClampedDos(std::time_t seconds)
{
    const platform::TDateTime value = platform::unixToDateTime(seconds);
    // The date half of a DOS stamp sits in the upper 16 bits, with the year counted from 1980, the
    // month shifted by 5 and the day in the low bits. January 1st 1980 is therefore (1 << 5) | 1 =
    // 33, and the packed value is 0x00210000 with a time of midnight.
    if (value < platform::encodeDate(1980, 1, 1)) return (std::uint32_t((1u << 5) | 1u) << 16);
    return platform::dateTimeToDos(value).packed();
}

platform::TDateTime DosToDateTimeOrNow(std::uint32_t dos)
{
    // Clamped first so that a stamp with impossible fields still yields a date. The current time
    // stands in if the conversion fails all the same.
    dos = ClampDosDateTime(dos);
    return platform::dosToDateTime(static_cast<std::uint16_t>(dos >> 16), static_cast<std::uint16_t>(dos))
        .value_or(platform::now());
}

// The first pattern of the list that the path matches: patterns holding a
// "/" against the whole path, the others against the file name; lower case.
bool MatchesList(const std::vector<std::string>& patterns, const std::string& path)
{
    const std::string lowerPath = platform::toLowerText(path);
    const std::string lowerName = NamePart(lowerPath);
    for (const std::string& pattern : patterns) {
        const std::string p = platform::toLowerText(pattern);
        const std::string& subject = p.find('/') != std::string::npos ? lowerPath : lowerName;
        if (::fnmatch(p.c_str(), subject.c_str(), 0) == 0) return true;
    }
    return false;
}

// Writes across the parts of a multi-part archive: each part has its room,
// a write that does not fit goes on in the next part, and a record that
// must not be cut starts a new part when the room left cannot hold it.
class TZipPartWriter : public TZipStream {
public:
    // The file of part `number` (1-based), made empty, and the bytes it may hold.
    struct Part {
        std::string name;
        // Measured from the start of the part, so it includes the four signature bytes of part 1.
        std::int64_t room = 0;
    };
    using PartMaker = std::function<Part(int number)>;

    // Part 1 is made during construction. The maker is therefore called before the owner's pointer
    // to this writer is set, and must not use that pointer when asked for part 1.
    explicit TZipPartWriter(PartMaker maker) : maker_(std::move(maker)) { NextPart(); }

    std::size_t Read(void*, std::size_t) override { throw EZipStreamError("A part being written cannot be read"); }
    void Write(const void* buffer, std::size_t count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        while (count > 0) {
            // The data of an entry may be cut anywhere. With a room of 1000 and the position at
            // 900, a write of 250 bytes puts 100 here and 150 at the start of the next part.
            if (RoomLeft() <= 0) NextPart();
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(RoomLeft(), static_cast<std::int64_t>(count)));
            file_->Write(bytes, n);
            bytes += n;
            count -= n;
        }
    }
    // Seek, Position and Size speak of the current part alone. That is what the ZIP records need,
    // since their offsets count from the start of the part they name.
    void Seek(std::int64_t position) override { file_->Seek(position); }
    std::int64_t Position() const override { return file_->Position(); }
    std::int64_t Size() override { return file_->Size(); }

    // Starts the next part unless `count` bytes fit into this one.
    void EnsureRoom(std::size_t count)
    {
        // A part that holds nothing yet (in part 1, nothing past its 4-byte signature) is kept
        // even when the record is too large for it. Moving on would leave an empty part behind,
        // and the next one might be no larger; Write then cuts the record instead.
        if (RoomLeft() < static_cast<std::int64_t>(count) && Position() > (number_ == 1 ? 4 : 0)) NextPart();
    }
    // ZIP records number the parts from 0, while the maker and the part names count from 1.
    int PartIndex() const { return number_ - 1; }
    const std::vector<std::string>& Names() const { return names_; }
    void Close(bool sync)
    {
        if (file_) file_->Close(sync);
        file_.reset();
    }
    // Keeps `bytes` of the first part's room back (the copy of the directory).
    void Reserve(std::int64_t bytes) { room_ -= bytes; }

private:
    std::int64_t RoomLeft() const { return room_ - file_->Position(); }
    void NextPart()
    {
        if (file_) file_->Close();
        ++number_;
        Part part = maker_(number_);
        names_.push_back(part.name);
        file_ = std::make_unique<TZipFileStream>(part.name, TZipOpenMode::Create);
        room_ = part.room;
        // A split archive begins with this signature. It shifts the first local header to offset
        // 4, and the offsets taken from Position() include that.
        if (number_ == 1) {
            std::uint8_t signature[4];
            ziprec::Put32(signature, 0x08074B50);
            file_->Write(signature, 4);
        }
        // Without this stop, Write would go on asking for parts that can take no byte and would
        // not end.
        if (RoomLeft() <= 0) throw ENotEnoughRoom(ZipText(TZipText::NotEnoughRoom));
    }

    PartMaker maker_;
    std::unique_ptr<TZipFileStream> file_;
    std::vector<std::string> names_;
    int number_ = 0;
    std::int64_t room_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// One Zip call: the output, the new entry lists and the running totals.

struct TVCLZip::Operation {
    explicit Operation(TVCLZip& owner) : zip(owner) {}

    TVCLZip& zip;
    std::unique_ptr<TZipFileStream> out;
    std::string outName;
    // Set by Update. It tells WriteDirectory that the old archive is open as a source of extra
    // blocks, and tells Zip to rename the temporary file over the old archive.
    bool updating = false;
    // True while a failure must remove what was written. Zip clears it as the last step of its try
    // block, once the output carries its final name.
    bool outputCreated = false;
    // The same entries are held twice: byName answers whether a stored name is already taken, and
    // archiveOrder keeps the order of writing, which becomes the order of the central directory
    // and then the component's own list.
    TSortedZip byName{TZipSortMode::ByName, TSortedZip::Duplicates::Accept};
    std::shared_ptr<TSortedZip> archiveOrder =
        std::make_shared<TSortedZip>(TZipSortMode::ByNone, TSortedZip::Duplicates::Refuse);
    TEndCentral end;
    // Source files to delete under Dispose. They are gathered here and removed after the archive
    // is in place, so a failed run deletes none of them.
    std::vector<std::string> disposeList;
    int count = 0;
    // The denominator of the total progress. It starts from the file sizes seen by ExpandList and
    // is corrected when a file is skipped, vetoed or kept from the old archive.
    std::uint64_t totalBytes = 0;
    std::uint64_t processedBytes = 0;
    std::uint64_t entryRead = 0;
    std::uint64_t entrySize = 0;
    // Shared by reading, storing and copying. These steps do not overlap within an entry, so one
    // buffer is enough, but a block must be written out before the next read.
    std::vector<std::uint8_t> inBuffer = std::vector<std::uint8_t>(kDeflateBuffer);
    std::vector<std::uint8_t> outBuffer = std::vector<std::uint8_t>(kDeflateBuffer);
    // The file being zipped: its name, where the next read starts, and what it was when opened.
    std::string inputName;
    // Reads pass this offset explicitly, so a second pass over the file needs no seek, just a
    // reset to 0.
    off_t inputOffset = 0;
    TZipFileIdentity opened;
    struct stat openedStatus {};
    // New entries read ahead, and the line of FilesList being zipped.
    std::unique_ptr<TZipDeflateAhead> ahead;
    // Index into FilesList as it stood when StartAhead copied it. The list must not change between
    // StartAhead and the end of the main loop, or the data of one file would be asked for under
    // another.
    std::optional<std::size_t> aheadIndex;

    // --- expansion
    bool Findable(const std::string& path, pf::FileStatus* status) const;
    void ExpandList();
    void ExpandWildcard(std::string entry, std::vector<std::string>& found);
    bool InArchive(const std::string& path) const;
    bool IsTheArchive(const std::string& path) const;

    // --- zipping
    // Whether the file's data is stored rather than deflated.
    bool Stores(const std::string& path) const;
    void StartAhead();
    bool ZipFile(const std::string& line, TZipHeaderInfo& entry);
    // One pass over the input into the output at the entry's data; the bytes read.
    std::uint64_t WriteData(int fd, TZipHeaderInfo& entry, bool store, std::uint64_t limit);
    std::size_t ReadBlock(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t& left);
    // Counts `got` bytes of the entry's file as read and tells the progress.
    void CountRead(std::size_t got);
    // The data of the entry as deflated ahead; false when the writer must make it itself.
    bool WriteAhead(TZipHeaderInfo& entry, bool store, std::uint64_t& read);
    void WriteBlock(std::uint8_t* buffer, std::size_t count);
    std::uint64_t Deflate(int fd, std::uint64_t limit);
    void AddEntry(std::shared_ptr<TZipHeaderInfo> entry);

    // --- update
    void Update();
    bool LineMatches(const std::string& line, const TZipHeaderInfo& entry) const;
    void CopyEntry(TZipHeaderInfo& entry, TZipStream& old);
    // The entries of the archive `carry` names, copied in after the others.
    void Carry();

    void WriteDirectory();

    // --- multi-part output
    bool multi = false;
    std::unique_ptr<TZipPartWriter> parts;
    std::string entryTempName;
    void StartParts();
    TZipPartWriter::Part MakePart(int number);
    void OpenEntryTemp();
    void CopyToParts(TZipHeaderInfo& entry, const std::string& line);
    void WriteMultiDirectory();
    void FinishParts();
    void RemoveParts();

    TZipCrypt crypt;
    bool encrypting() const { return !zip.Password.empty(); }
};

TZipPartWriter::Part TVCLZip::Operation::MakePart(int number)
{
    // Names the file of a part and works out its room. An empty name, from a handler or from a
    // cancelled message box, ends the whole call with EUserCanceled.
    const TMultiZipInfo& info = zip.MultiZipInfo;
    TZipPartWriter::Part part;
    if (info.MultiMode == TMultiMode::mmSpan) {
        part.name = zip.zipName_;
        if (zip.OnGetNextDisk) {
            zip.OnGetNextDisk(number, part.name);
        } else {
            const std::string text = std::string(ZipText(TZipText::InsertDisk)) + std::to_string(number)
                                     + ZipText(TZipText::OfMultiDiskSet);
            // With no message boxes in the services, HandleMessage answers Cancel, so a span run
            // without OnGetNextDisk and without any handler for messages stops here rather than
            // waiting.
            if (zip.HandleMessage(static_cast<int>(TZipText::InsertDisk), text, "", kMbOkCancel) == kIdCancel)
                part.name.clear();
        }
        if (part.name.empty()) throw EUserCanceled(ZipText(TZipText::UserCanceledZip));
        ::unlink(part.name.c_str());
        if (zip.OnPrepareNextDisk) zip.OnPrepareNextDisk(number);
        const std::string folder = FolderPart(part.name).empty() ? "." : FolderPart(part.name);
        // Asked after the old file of that name is gone, so its space counts as free. Without a
        // probe the room is 0, and NextPart then raises ENotEnoughRoom.
        part.room = zip.VolumeProbe.freeSpace ? zip.VolumeProbe.freeSpace(folder) : 0;
    } else {
        part.name = zip.DefaultPartName(number, false);
        if (zip.OnFileNameForSplitPart)
            zip.OnFileNameForSplitPart(part.name, number, number == 1 ? TSplitPartType::spFirst : TSplitPartType::spMiddle);
        if (part.name.empty()) throw EUserCanceled(ZipText(TZipText::UserCanceledZip));
        // The first part falls back to BlockSize when FirstBlockSize is 0. With FirstBlockSize
        // 1000000 and SaveOnFirstDisk 200000, part 1 gets a room of 800000 by the subtraction
        // below.
        part.room = number == 1 && info.FirstBlockSize > 0 ? info.FirstBlockSize : info.BlockSize;
    }
    if (number == 1) part.room -= info.SaveOnFirstDisk;
    return part;
}

void TVCLZip::Operation::StartParts()
{
    multi = true;
    // Each byte is counted once when read and again when its compressed form is copied to the
    // parts. Compressed data is mostly smaller than the input, so the total tends to end below
    // 100, and Zip reports the final 100 itself.
    totalBytes *= 2;
    std::string pattern = zip.GetTempFolder() + "/KPZXXXXXX";
    // The descriptor closes at the end of this method and the file stays. OpenEntryTemp opens it
    // again by name, emptied, for each entry.
    platform::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) throw EZipStreamError("Cannot make a temporary file: " + std::string(std::strerror(errno)));
    entryTempName = pattern;
    outputCreated = true;
    // This already calls MakePart for part 1, so a cancel or a lack of room shows up before any
    // file is read.
    parts = std::make_unique<TZipPartWriter>([this](int number) { return MakePart(number); });
    if (zip.MultiZipInfo.SaveZipInfoOnFirstDisk && zip.storePaths_) {
        // Room on the first part for a copy of the central directory.
        std::uint64_t pathLength = 0;
        for (const std::string& line : zip.FilesList) pathLength += zip.StoredNameOf(line).size();
        const std::uint64_t files = zip.FilesList.size();
        const std::uint64_t average = files ? pathLength / files : 0;
        // An estimate of the directory's size: 46 fixed bytes per record plus the average name
        // length less 2, then the comment, the 22-byte end record and 2048 spare. Ten files with
        // 200 characters of names average 20, which gives 10 * (46 + 18) + 22 + 2048 = 2710
        // without a comment.
        std::int64_t reserve = static_cast<std::int64_t>(files * (46 + (average > 2 ? average - 2 : 0)))
                               + zip.endCentral_.CommentLength() + 22 + 2048;
        if (zip.MultiZipInfo.MultiMode == TMultiMode::mmSpan) {
            const std::int64_t cluster = zip.VolumeProbe.clusterSize ? zip.VolumeProbe.clusterSize(FolderPart(parts->Names().front())) : 0;
            // Span mode adds one allocation unit, or 4096 when the cluster size is not known. The
            // 2710 of the example above then becomes 6806.
            reserve += cluster > 0 ? cluster : 4096;
        }
        // Part 1 is the current part at this point, and Reserve lowers the room of the current
        // part. It must therefore come before the first entry is copied.
        parts->Reserve(reserve);
    }
}

void TVCLZip::Operation::OpenEntryTemp()
{
    out = std::make_unique<TZipFileStream>(entryTempName, TZipOpenMode::Create);
}

// Moves a finished entry from the temporary file to the parts. The bytes go over unchanged,
// because a local header holds no offset of its own; the part number and offset are set in the
// entry and reach the central record later.
void TVCLZip::Operation::CopyToParts(TZipHeaderInfo& entry, const std::string& line)
{
    // The position, not the file size, marks the end of the entry: ZipFile leaves it just after
    // the data, while an abandoned longer attempt may have left bytes behind it.
    const std::int64_t size = out->Position();
    // The temporary file is read back below through a second stream, which would miss bytes still
    // held in this one's buffer.
    out->Flush();
    const std::uint16_t block = entry.Zip64ExtraSize(true);
    // A local header has 30 fixed bytes, then the name and the extra data. The ZIP64 block counts
    // with 4 more bytes for its own id and length. A name of 20 bytes with no extra data needs 50
    // bytes in one piece.
    const std::size_t header = 30u + entry.FileNameLength + entry.LocalExtraLength + (block ? block + 4u : 0u);
    // Comes before the part number and offset are taken, since it may move on to a new part and
    // make both different.
    parts->EnsureRoom(header);
    entry.SetDiskNumberStart(static_cast<std::uint32_t>(parts->PartIndex()));
    entry.SetRelativeOffset(static_cast<std::uint64_t>(parts->Position()));
    if (zip.OnStartSpanCopy) zip.OnStartSpanCopy(line, static_cast<std::uint64_t>(size));
    TZipFileStream source(entryTempName, TZipOpenMode::Read);
    std::int64_t copied = 0;
    while (copied < size) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(kCopyChunk, size - copied));
        if (!source.ReadAll(inBuffer.data(), n)) throw EZipStreamError("The temporary file of an entry ended early");
        parts->Write(inBuffer.data(), n);
        copied += static_cast<std::int64_t>(n);
        processedBytes += n;
        if (zip.OnTotalPercentDone) zip.OnTotalPercentDone(Percent(processedBytes, totalBytes));
        zip.CheckCancel();
    }
    out.reset();
}

// Writes the central directory after the last entry, without cutting a record, and then the end
// record. The same bytes are gathered in directoryCopy, which supplies the directory's size and
// the content of the .zfc file.
void TVCLZip::Operation::WriteMultiDirectory()
{
    std::string directoryCopy;
    bool first = true;
    std::uint64_t entriesHere = 0;
    int part = parts->PartIndex();
    for (const auto& entry : archiveOrder->Items()) {
        TZipMemoryStream record;
        entry->WriteCentral(record);
        parts->EnsureRoom(record.Bytes().size());
        // The start of the directory is fixed after EnsureRoom of its first record, because that
        // call may open the part the directory begins in.
        if (first) {
            end.SetCentralStartDisk(static_cast<std::uint32_t>(parts->PartIndex()));
            end.SetCentralDirOffset(static_cast<std::uint64_t>(parts->Position()));
            first = false;
        }
        // The end record states how many records share its own part, so the count begins again
        // with each part. If 7 of 10 records fit into part 3 and 3 go into part 4 with the end
        // record, the count is 3 and the part index is also 3.
        if (parts->PartIndex() != part) {
            part = parts->PartIndex();
            entriesHere = 0;
        }
        parts->Write(record.Bytes().data(), record.Bytes().size());
        directoryCopy.append(record.Bytes().begin(), record.Bytes().end());
        ++entriesHere;
    }
    // With no entries the directory is empty, and its start is the place of the end record.
    if (first) {
        end.SetCentralStartDisk(static_cast<std::uint32_t>(parts->PartIndex()));
        end.SetCentralDirOffset(static_cast<std::uint64_t>(parts->Position()));
    }
    end.SetCentralDirSize(directoryCopy.size());
    // Room for the 22-byte end record, the comment, and 76 bytes for the ZIP64 end record (56)
    // with its locator (20). Keeping them together lets a reader find them all in the last part.
    parts->EnsureRoom(22u + end.CommentLength() + 76u);
    // The end record alone may have opened a new part, which then holds no directory record.
    if (parts->PartIndex() != part) entriesHere = 0;
    end.SetEntriesThisDisk(entriesHere);
    end.SetThisDisk(static_cast<std::uint32_t>(parts->PartIndex()));
    TZipMemoryStream endRecord;
    end.Write(endRecord);
    parts->Write(endRecord.Bytes().data(), endRecord.Bytes().size());
    parts->Close(zip.FlushFilesOnClose);

    if (zip.MultiZipInfo.SaveZipInfoOnFirstDisk && zip.storePaths_) {
        const std::string zfcName = fs::path(zip.zipName_).replace_extension(".zfc").string();
        try {
            TZipFileStream zfc(zfcName, TZipOpenMode::Create);
            zfc.Write(directoryCopy.data(), directoryCopy.size());
            zfc.Write(endRecord.Bytes().data(), endRecord.Bytes().size());
            zfc.Close(zip.FlushFilesOnClose);
        } catch (const std::exception&) {
            ::unlink(zfcName.c_str());
            // Raised inside Zip's try block, so failing to save this side file discards the parts
            // as well.
            throw EConfigFileSaveError("Unable to save Zip Configuration File to disk");
        }
    }
}

void TVCLZip::Operation::FinishParts()
{
    ::unlink(entryTempName.c_str());
    // Span parts keep the names they were given. In block mode the last part is renamed, because
    // which part is last is known after the directory has been written.
    if (zip.MultiZipInfo.MultiMode != TMultiMode::mmBlocks) return;
    const int count = static_cast<int>(parts->Names().size());
    std::string last = zip.DefaultPartName(count, true);
    if (zip.OnFileNameForSplitPart) zip.OnFileNameForSplitPart(last, count, TSplitPartType::spLast);
    if (::rename(parts->Names().back().c_str(), last.c_str()) != 0)
        throw EZipStreamError("Cannot name the last part " + last + ": " + std::strerror(errno));
    // From here on the archive goes by the name of its last part, which is where the end record
    // lies.
    zip.zipName_ = last;
}

void TVCLZip::Operation::RemoveParts()
{
    // The name is empty if mkstemp failed, and parts is null if making the writer failed, so both
    // are tested before use.
    if (!entryTempName.empty()) ::unlink(entryTempName.c_str());
    if (!parts) return;
    // The open part is closed without syncing, as it is deleted right after.
    parts->Close(false);
    for (const std::string& name : parts->Names()) ::unlink(name.c_str());
}

bool TVCLZip::Operation::Findable(const std::string& path, pf::FileStatus* status) const
{
    // Links are followed here: a line that names a linked file outright stands for the file behind
    // the link.
    const auto found = pf::statFile(path, pf::kAllAttributes, pf::Links::Follow);
    if (!found) return false;
    // A find with the attribute mask: hidden and system files only when asked for.
    if ((found->attributes & pf::kAttrHidden) && !zip.IncludeHiddenFiles) return false;
    if ((found->attributes & pf::kAttrSystem) && !zip.IncludeSysFiles) return false;
    if (status) *status = *found;
    return true;
}

bool TVCLZip::Operation::InArchive(const std::string& path) const
{
    if (!zip.view_) return false;
    const std::string name = zip.StoredNameOf(path);
    return std::any_of(zip.directory_->Items().begin(), zip.directory_->Items().end(),
                       [&](const auto& e) { return e->FullName() == name; });
}

bool TVCLZip::Operation::IsTheArchive(const std::string& path) const
{
    struct stat a {}, b {};
    if (::stat(path.c_str(), &a) != 0 || ::stat(zip.zipName_.c_str(), &b) != 0) return path == zip.zipName_;
    // Compares device and inode, so the archive is recognised through another path or a link. When
    // either file cannot be examined the names decide.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void TVCLZip::Operation::ExpandWildcard(std::string entry, std::vector<std::string>& found)
{
    bool recurse = zip.Recurse;
    if (!entry.empty() && (entry.front() == '|' || entry.front() == '>')) {
        recurse = entry.front() == '>';
        entry.erase(0, 1);
    }
    std::string folder = FolderPart(entry);
    if (entry.find('/') == std::string::npos) folder = zip.rootDir_.empty() ? "." : zip.rootDir_;
    if (folder.empty() && entry.front() == '/') folder = "/";
    std::string pattern = NamePart(entry);
    // Makes "*.*" take names without a dot too, which fnmatch would leave out.
    if (pattern == "*.*") pattern = "*";
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        if (zip.OnNoSuchFile) zip.OnNoSuchFile(entry);
        return;
    }
    // Depth first, files of a folder before its subfolders; linked folders are never entered.
    std::vector<std::string> folders{folder};
    while (!folders.empty()) {
        std::string current = std::move(folders.back());
        folders.pop_back();
        // Takes off a trailing slash, as RootDir may bring one, so that the paths built below do
        // not get a double slash. The root folder itself stays "/".
        if (current.size() > 1 && current.back() == '/') current.pop_back();
        std::vector<pf::DirectoryEntry> entries = pf::listDirectory(current, pf::kAllAttributes, pf::Links::NoFollow);
        // Sorted so that the order of entries in the archive does not depend on the order in which
        // the file system lists them.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        std::vector<std::string> subfolders;
        for (const pf::DirectoryEntry& e : entries) {
            const std::string path = (current == "/" ? "" : current) + "/" + e.name;
            struct stat st {};
            // A link to a folder is neither entered nor zipped, so a link that points back up the
            // tree cannot make the walk endless. A link to a file goes on through the tests below.
            const bool linkedFolder = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && fs::is_directory(path, error);
            if (e.isFolder() && !linkedFolder) {
                if (recurse) {
                    subfolders.push_back(path);
                    // Folder lines carry a trailing slash, which is how the later steps tell them
                    // from files. They are added while their parent is read, so they come before
                    // their own contents.
                    if (zip.AddDirEntriesOnRecurse) {
                        if (zip.OnRecursingFile) zip.OnRecursingFile(path + "/");
                        found.push_back(path + "/");
                    }
                }
                continue;
            }
            // This match respects case, unlike the one against ExcludeList, which lowers both
            // sides.
            if (linkedFolder || ::fnmatch(pattern.c_str(), e.name.c_str(), 0) != 0) continue;
            if ((e.attributes & pf::kAttrHidden) && !zip.IncludeHiddenFiles) continue;
            if ((e.attributes & pf::kAttrSystem) && !zip.IncludeSysFiles) continue;
            if (zip.OnRecursingFile) zip.OnRecursingFile(path);
            if (MatchesList(zip.ExcludeList, path)) {
                bool retry = false;
                if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srExcludeList, path, -1, retry);
                continue;
            }
            zip.CheckCancel();
            // Keeps a pattern over the archive's own folder from zipping the archive into itself.
            if (IsTheArchive(path)) continue;
            if (zip.SkipIfArchiveBitNotSet && !(e.attributes & pf::kAttrArchive)) {
                bool retry = false;
                if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srArchiveBitNotSet, path, -1, retry);
                continue;
            }
            if (zip.ZipAction == TZipAction::zaFreshen && !InArchive(path)) {
                bool retry = false;
                if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srNoFileToFreshen, path, -1, retry);
                continue;
            }
            found.push_back(path);
            totalBytes += e.size;
        }
        // The stack gives back the last folder first, so the subfolders are pushed in reverse:
        // with a and b found, b is pushed before a, and a is walked first.
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) folders.push_back(*it);
    }
}

void TVCLZip::Operation::ExpandList()
{
    // Filters FilesList in place. A line that stays advances the index, while an erased one does
    // not, because the next line has moved into its position. Folder lines pass untested.
    totalBytes = 0;
    processedBytes = 0;
    std::vector<std::string>& lines = zip.FilesList;
    std::vector<std::string> wildcards;
    for (std::size_t i = 0; i < lines.size();) {
        std::string& line = lines[i];
        if (!line.empty() && line.back() == '/') {
            ++i;
            continue;
        }
        // "*", "?", "<", ">" and "|" are legal in Linux names: a line is a
        // wildcard entry only when nothing of exactly that name exists.
        if (HoldsWildcard(line) && !Exists(line) && !(line.find('/') == std::string::npos && Exists(zip.rootDir_ + line))) {
            // Patterns are set aside and expanded after the loop. Their results are appended to
            // this same list, which would otherwise invalidate the reference to the current line
            // and send the new lines through the loop again.
            wildcards.push_back(line);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        // From here on the line holds the joined path, and later steps use it without adding
        // RootDir again.
        if (line.find('/') == std::string::npos) line = zip.rootDir_ + line;
        bool retry = false;
        pf::FileStatus status;
        if (MatchesList(zip.ExcludeList, line)) {
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srExcludeList, line, -1, retry);
        } else if (!Findable(line, &status)) {
            if (zip.OnNoSuchFile) zip.OnNoSuchFile(line);
        } else if (zip.SkipIfArchiveBitNotSet && !(status.attributes & pf::kAttrArchive)) {
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srArchiveBitNotSet, line, -1, retry);
        } else if (zip.ZipAction == TZipAction::zaFreshen && !InArchive(line)) {
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srNoFileToFreshen, line, -1, retry);
        } else {
            totalBytes += status.size;
            ++i;
            continue;
        }
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (const std::string& entry : wildcards) ExpandWildcard(entry, lines);
}

std::size_t TVCLZip::Operation::ReadBlock(int fd, std::uint8_t* buffer, std::size_t count, std::uint64_t& left)
{
    // Never reads past what is left of the entry's limit. A result of 0 means either the end of
    // the file or a used-up limit, and callers treat both as the end of the data.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
    const ssize_t n = ReadZipInput(zip.ReadAt, fd, buffer, count, inputOffset);
    if (n < 0) throw EZipStreamError("Cannot read " + inputName + ": " + std::strerror(errno));
    const auto got = static_cast<std::size_t>(n);
    if (got == 0) return 0;
    inputOffset += n;
    left -= got;
    CountRead(got);
    // The CRC is taken from the plain bytes, before WriteBlock may encrypt the same buffer in
    // place.
    crypt.UpdateCrc32(buffer, got);
    return got;
}

void TVCLZip::Operation::CountRead(std::size_t got)
{
    entryRead += got;
    if (zip.OnFilePercentDone)
        zip.OnFilePercentDone(Percent(zip.GetMultiMode() == TMultiMode::mmNone ? entryRead : entryRead / 2, entrySize));
    processedBytes += got;
    if (zip.OnTotalPercentDone) zip.OnTotalPercentDone(Percent(processedBytes, totalBytes));
}

bool TVCLZip::Operation::WriteAhead(TZipHeaderInfo& entry, bool store, std::uint64_t& read)
{
    // Replacements made during Update arrive before StartAhead has run, and encrypted entries need
    // the writer's own passes. Both cases are left to WriteData.
    if (!ahead || !aheadIndex || encrypting()) return false;
    const std::int64_t start = out->Position();
    const std::uint64_t processedBefore = processedBytes;
    // The identity taken at opening goes along, so that the data read ahead can be held against
    // the file that this entry's date and size came from.
    const auto done = ahead->Take(*aheadIndex, opened, store,
                                  [this](const std::uint8_t* data, std::size_t count, std::size_t fileBytes) {
                                      if (count) out->Write(data, count);
                                      CountRead(fileBytes);
                                      zip.CheckCancel();
                                  });
    if (!done) {
        // Whatever part of it was written is written over by the writer's own pass.
        out->Seek(start);
        // The progress counts of the partial attempt are undone as well, as the writer's own pass
        // counts the whole file again.
        processedBytes = processedBefore;
        entryRead = 0;
        return false;
    }
    // Crc32() gives the complement of the register, so the finished CRC is put back complemented.
    // ZipFile can then read it in the same way as after a pass of its own.
    crypt.CrcRegister = ~done->crc;
    entry.CompressionMethod = store ? 0 : 8;
    entry.SetCompressedSize(done->stored);
    read = done->size;
    return true;
}

void TVCLZip::Operation::WriteBlock(std::uint8_t* buffer, std::size_t count)
{
    // Encrypts in place, so the buffer no longer holds the plain or deflated bytes afterwards. The
    // keys move on with each block, and blocks must therefore come in file order and once each.
    if (encrypting()) {
        if (zip.OnEncrypt)
            zip.OnEncrypt(buffer, count, zip.Password);
        else
            crypt.EncryptBuffer(buffer, count);
    }
    out->Write(buffer, count);
    zip.CheckCancel();
}

std::uint64_t TVCLZip::Operation::Deflate(int fd, std::uint64_t limit)
{
    z_stream z{};
    std::uint64_t written = 0;
    std::uint64_t left = limit;
    std::size_t have = ReadBlock(fd, inBuffer.data(), kDeflateBuffer, left);
    // A negative window size asks zlib for raw deflate data without its header and checksum, which
    // is the form a ZIP entry holds.
    int result = deflateInit2(&z, zip.PackLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (result < 0) throw EZCompressionError();
    struct End {
        z_stream& z;
        // Frees zlib's state on each way out, including a cancel thrown from ReadBlock or
        // WriteBlock.
        ~End() { deflateEnd(&z); }
    } end{z};
    // An empty file goes straight to Z_FINISH, and zlib still produces a short, valid stream for
    // it.
    int flush = have == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = inBuffer.data();
    z.avail_in = static_cast<uInt>(have);
    z.next_out = outBuffer.data();
    z.avail_out = static_cast<uInt>(kDeflateBuffer);
    do {
        if (z.avail_in == 0 && flush != Z_FINISH) {
            have = ReadBlock(fd, inBuffer.data(), kDeflateBuffer, left);
            // An empty read switches to finishing. From then on no more input is read, and the
            // loop runs until zlib reports the end of the stream.
            if (have == 0) flush = Z_FINISH;
            z.next_in = inBuffer.data();
            z.avail_in = static_cast<uInt>(have);
        }
        result = deflate(&z, flush);
        // Z_BUF_ERROR means that no progress was possible with the present buffers. It is not
        // fatal, as the next round brings input or an emptied output buffer.
        if (result < 0 && result != Z_BUF_ERROR) throw EZCompressionError();
        // A partly filled buffer is kept while input is still coming, so output leaves in full
        // blocks. Once finishing, whatever is there is written.
        if (z.avail_out != 0 && flush != Z_FINISH) continue;
        const std::size_t filled = kDeflateBuffer - z.avail_out;
        if (filled) {
            WriteBlock(outBuffer.data(), filled);
            written += filled;
        }
        z.next_out = outBuffer.data();
        z.avail_out = static_cast<uInt>(kDeflateBuffer);
    } while (result != Z_STREAM_END);
    return written;
}

std::uint64_t TVCLZip::Operation::WriteData(int fd, TZipHeaderInfo& entry, bool store, std::uint64_t limit)
{
    // Both counters are reset here because an encrypted entry has already gone through the file
    // once for its CRC.
    crypt.ResetCrc();
    entryRead = 0;
    if (std::uint64_t read = 0; WriteAhead(entry, store, read)) return read;
    const std::int64_t start = out->Position();
    if (store) {
        std::uint64_t left = limit;
        while (const std::size_t n = ReadBlock(fd, inBuffer.data(), kStoreBlock, left)) WriteBlock(inBuffer.data(), n);
        entry.CompressionMethod = 0;
    } else {
        Deflate(fd, limit);
        entry.CompressionMethod = 8;
    }
    // Measured from the output position after any encryption header, so the size covers the data
    // alone. ZipFile adds the 12 header bytes itself.
    entry.SetCompressedSize(static_cast<std::uint64_t>(out->Position() - start));
    return entryRead;
}

bool TVCLZip::Operation::Stores(const std::string& path) const
{
    return zip.PackLevel == 0 || MatchesList(zip.NoCompressList, path);
}

void TVCLZip::Operation::StartAhead()
{
    // Threads pay off only past a chunk of data (a one-file archive of a small file, say).
    if (zip.DeflateThreads <= 1 || encrypting() || totalBytes < TZipDeflateAhead::Options{}.chunkBytes) return;
    std::vector<TZipDeflateAhead::File> files;
    files.reserve(zip.FilesList.size());
    // Takes the list as Update left it, which keeps the indexes in step with the main loop.
    for (const std::string& line : zip.FilesList) files.push_back({line, Stores(line)});
    TZipDeflateAhead::Options options;
    options.threads = zip.DeflateThreads;
    options.level = zip.PackLevel;
    options.readAt = zip.ReadAt;
    ahead = std::make_unique<TZipDeflateAhead>(std::move(files), std::move(options));
}

// Writes one entry, header and data, at the current output position. On false the output stands at
// the position it had on entry, so the next entry overwrites whatever was left; on true it stands
// just after the data.
bool TVCLZip::Operation::ZipFile(const std::string& line, TZipHeaderInfo& entry)
{
    entryRead = 0;
    const bool folder = !line.empty() && line.back() == '/';
    const std::string path = folder ? line.substr(0, line.size() - 1) : line;
    platform::UniqueFd input;
    std::uint64_t sizeAtOpen = 0;
    if (folder) {
        const auto status = pf::statFile(path.empty() ? "/" : path);
        if (status) {
            entry.FileDateTime = ClampedDos(std::chrono::system_clock::to_time_t(status->lastWrite));
            entry.ExternalAttributes = status->attributes;
        } else {
            entry.FileDateTime = platform::dateTimeToDos(platform::now()).packed();
            entry.ExternalAttributes = 0x20;
        }
        entry.SetUncompressedSize(0);
        entry.SetCompressedSize(0);
        entry.CompressionMethod = 0;
        entry.Crc32 = 0;
    } else {
        const auto status = pf::statFile(path);
        if (!status) {
            if (zip.OnNoSuchFile) zip.OnNoSuchFile(line);
            return false;
        }
        entry.ExternalAttributes = status->attributes;
        for (;;) {
            input.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (input) break;
            bool retry = false;
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srFileOpenError, line, -1, retry);
            if (!retry) return false;
        }
        struct stat st {};
        // A path that has become a folder can still be opened for reading, so the type is checked
        // on the open descriptor. Date and size come from that descriptor too, and so belong to
        // the file actually read.
        if (::fstat(input.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
            bool retry = false;
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srFileOpenError, line, -1, retry);
            return false;
        }
        inputName = path;
        openedStatus = st;
        opened = TZipFileIdentity::Of(st);
        entry.FileDateTime = ClampedDos(st.st_mtim.tv_sec);
        sizeAtOpen = static_cast<std::uint64_t>(st.st_size);
        entry.SetUncompressedSize(sizeAtOpen);
    }
    entrySize = sizeAtOpen;

    entry.SetFileName(folder ? std::string() : NamePart(path));
    entry.InternalAttributes = 0;
    entry.SetDiskNumberStart(static_cast<std::uint32_t>(zip.currentPart_));
    if (zip.storePaths_) {
        const std::string stored = zip.StoredNameOf(line);
        entry.SetDirectory(folder ? stored : FolderPart(stored));
    } else {
        entry.SetDirectory("");
    }

    // Two lines can lead to one stored name: without stored paths, a/x.txt and b/x.txt both become
    // x.txt. The first is kept and the second is reported as srNoOverwrite.
    if (byName.Find(entry)) {
        bool retry = false;
        if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srNoOverwrite, line, -1, retry);
        totalBytes -= std::min(totalBytes, sizeAtOpen);
        return false;
    }
    bool skip = false;
    // The handler sees the entry before its header is written, and its size is taken off the total
    // if it asks for a skip.
    if (zip.OnStartZip) zip.OnStartZip(line, entry, skip);
    if (skip) {
        totalBytes -= std::min(totalBytes, sizeAtOpen);
        bool retry = false;
        if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srSkippedInStartZip, line, -1, retry);
        return false;
    }

    const std::int64_t headerAt = out->Position();
    if (folder) {
        entry.SetRelativeOffset(static_cast<std::uint64_t>(headerAt));
        entry.WriteLocal(*out);
        if (zip.OnEndZip) zip.OnEndZip(line, 0, 0, 0);
        return true;
    }

    const bool store = Stores(path);
    // Reserve the local ZIP64 block when the data may pass 4 GiB, so that
    // both writes of the local header have one length.
    entry.ReserveLocalZip64 = ReservesLocalZip64(sizeAtOpen, zip.PackLevel, store);

    const std::uint64_t processedBefore = processedBytes;
    for (int attempt = 1;; ++attempt) {
        // Each attempt begins at the same header position with the progress set back, so a
        // repeated pass is not counted twice.
        processedBytes = processedBefore;
        out->Seek(headerAt);
        entry.SetRelativeOffset(static_cast<std::uint64_t>(headerAt));
        entry.WriteLocal(*out);
        // Remembers how long the ZIP64 block was in this first header. The check after the data
        // compares it, because a header of another length would run into the data or leave a gap.
        const std::uint16_t localBlock = entry.Zip64ExtraSize(true);
        inputOffset = 0;

        std::uint64_t limit =
            zip.ReadLimit ? zip.ReadLimit(line, openedStatus) : std::numeric_limits<std::uint64_t>::max();
        std::uint32_t crcPass = 0;
        if (encrypting()) {
            // The header needs the CRC before the data: one pass for it, and
            // the data pass reads no more than this one did.
            crypt.ResetCrc();
            std::uint64_t left = limit, read = 0;
            while (const std::size_t n = ReadBlock(input.get(), inBuffer.data(), kCrcBlock, left)) read += n;
            crcPass = crypt.Crc32();
            limit = read;
            entryRead = 0;
            inputOffset = 0;
            crypt.WriteEncryptionHeader(*out, zip.Password, crcPass);
        }
        const std::uint64_t read = WriteData(input.get(), entry, store, limit);
        // The encryption header was made from the CRC of the first pass, and a reader uses it to
        // test the password. The two CRCs must therefore agree before the entry may stand.
        if (encrypting() && crypt.Crc32() != crcPass) {
            // The file changed between the passes: its header would read as a wrong password.
            if (attempt < kEncryptedTries) continue;
            out->Seek(headerAt);
            bool retry = false;
            if (zip.OnSkippingFile) zip.OnSkippingFile(TSkipReason::srFileOpenError, line, -1, retry);
            totalBytes -= std::min(totalBytes, sizeAtOpen);
            return false;
        }
        if (read < sizeAtOpen)
            zip.HandleMessage(static_cast<int>(TZipText::ShortRead), ZipText(TZipText::ShortRead), line, 0);
        entry.SetUncompressedSize(read);
        entry.Crc32 = crypt.Crc32();
        entry.GeneralFlags = 0;
        // Bits 1 and 2 record the deflate effort: levels up to 2 are marked as fast, 8 and 9 as
        // maximum, and the levels between leave both clear.
        if (zip.PackLevel <= 2) entry.GeneralFlags |= 0x0004;
        if (zip.PackLevel >= 8) entry.GeneralFlags |= 0x0002;
        if (encrypting()) {
            entry.GeneralFlags |= kFlagEncrypted;
            // The recorded size has to include the 12-byte encryption header, since readers count
            // it as part of the data.
            entry.SetCompressedSize(entry.CompressedSize() + 12);
        }
        const std::int64_t dataEnd = out->Position();
        if (entry.Zip64ExtraSize(true) != localBlock) {
            // The final sizes need a block the first header did not have: write the entry again with it.
            entry.ReserveLocalZip64 = true;
            if (attempt < kEncryptedTries + 1) continue;
        }
        // CRC and sizes are known at last, so the header is written again over the first one. The
        // position then returns to the end of the data, where the next entry begins.
        out->Seek(headerAt);
        entry.WriteLocal(*out);
        out->Seek(dataEnd);
        break;
    }
    // The handler can still refuse the entry when the bytes read are not what it expected. Seeking
    // back is enough: the next entry overwrites them, or WriteDirectory cuts them off.
    if (zip.OnFileRead && !zip.OnFileRead(line, entry.UncompressedSize(), entry.Crc32)) {
        out->Seek(headerAt);
        processedBytes = processedBefore;
        totalBytes -= std::min(totalBytes, sizeAtOpen);
        return false;
    }
    // One that grew while read is stored as it was: what it gained is not.
    struct stat now {};
    const bool whole = ::fstat(input.get(), &now) == 0 && static_cast<std::uint64_t>(now.st_size) == entry.UncompressedSize();
    input.reset();
    // The archive bit marks a file as not yet backed up. It is cleared when the size still equals
    // what was read, so a file that grew meanwhile keeps it and a later run with
    // SkipIfArchiveBitNotSet takes it again.
    if (zip.ResetArchiveBitOnZip && whole)
        pf::writeAttributes(path, entry.ExternalAttributes & ~std::uint32_t{pf::kAttrArchive});
    if (zip.OnEndZip)
        zip.OnEndZip(line, entry.UncompressedSize(), entry.CompressedSize(), static_cast<std::uint64_t>(out->Position()));
    return true;
}

void TVCLZip::Operation::AddEntry(std::shared_ptr<TZipHeaderInfo> entry)
{
    // byName shares the entry, and the second list then takes over the pointer, so the order of
    // these two lines matters.
    byName.Add(entry);
    archiveOrder->Add(std::move(entry));
}

bool TVCLZip::Operation::LineMatches(const std::string& line, const TZipHeaderInfo& entry) const
{
    const bool folder = !line.empty() && line.back() == '/';
    std::string stored;
    if (zip.storePaths_) {
        stored = zip.StoredNameOf(line);
    } else {
        stored = folder ? std::string() : NamePart(line);
    }
    return stored == entry.FullName();
}

// Copies an entry without unpacking it. The local header is made anew from the entry's fields, and
// the old extra data and the packed, possibly encrypted, bytes follow as they are.
void TVCLZip::Operation::CopyEntry(TZipHeaderInfo& entry, TZipStream& old)
{
    old.Seek(static_cast<std::int64_t>(entry.RelativeOffset()));
    ziprec::LocalHeader header;
    if (!old.ReadAll(header.bytes.data(), header.kSize) || header.u32(ziprec::local::Signature) != ZipSignatures().local)
        throw EBadZipFile(ZipText(TZipText::NotValidZip));
    old.Seek(old.Position() + header.u16(ziprec::local::NameLength));
    // The length must come from the local header, because the extra data there may differ from
    // that in the central record. It also sets where the data begins and how much is copied: 400
    // packed bytes behind 28 of extra data make 428.
    entry.LocalExtraLength = header.u16(ziprec::local::ExtraLength);
    // The sizes and the CRC are already known from the directory and go into the new header, and
    // the copy stops before any trailing descriptor. The flag that announces one must go too.
    entry.GeneralFlags &= static_cast<std::uint16_t>(~kFlagDescriptor);
    entry.ReserveLocalZip64 = false;
    entry.SetRelativeOffset(static_cast<std::uint64_t>(out->Position()));
    entry.WriteLocal(*out);
    const std::uint64_t toCopy = entry.CompressedSize() + entry.LocalExtraLength;
    std::uint64_t copied = 0;
    while (copied < toCopy) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, toCopy - copied));
        if (!old.ReadAll(inBuffer.data(), n)) throw EBadZipFile(ZipText(TZipText::NotValidZip));
        out->Write(inBuffer.data(), n);
        copied += n;
        if (zip.OnFilePercentDone) zip.OnFilePercentDone(Percent(copied, toCopy));
        processedBytes += n;
        if (zip.OnTotalPercentDone) zip.OnTotalPercentDone(Percent(processedBytes, totalBytes));
        zip.CheckCancel();
    }
}

// Writes the updated archive into a temporary file, going through the old entries in order: each
// is replaced by its file or copied over. Lines used up here leave FilesList, and the remaining
// ones are added by Zip.
void TVCLZip::Operation::Update()
{
    updating = true;
    // The temporary file lies in the archive's own folder, because rename can replace a file in
    // one step within a single file system.
    const std::string folder = FolderPart(zip.zipName_).empty() ? "." : FolderPart(zip.zipName_);
    std::string pattern = folder + "/KPZXXXXXX";
    platform::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd) throw EZipStreamError("Cannot make a temporary file in " + folder + ": " + std::strerror(errno));
    outName = pattern;
    outputCreated = true;
    struct stat st {};
    // mkstemp makes the file readable by its owner alone, so the old archive's permissions are put
    // on it before it takes that archive's place.
    if (::stat(zip.zipName_.c_str(), &st) == 0) ::fchmod(fd.get(), st.st_mode & 07777);
    fd.reset();
    out = std::make_unique<TZipFileStream>(outName, TZipOpenMode::Create);

    zip.OpenArchive();
    end.Assign(zip.endCentral_);
    // The end record keeps the old archive's comment, while its counts start at zero and grow with
    // each entry that is written.
    end.SetTotalEntries(0);
    end.SetEntriesThisDisk(0);
    end.Modified = false;

    std::vector<std::string>& lines = zip.FilesList;
    const auto& existing = zip.directory_->Items();
    for (std::size_t i = 0; i < existing.size(); ++i) {
        auto current = std::make_shared<TZipHeaderInfo>(*existing[i]);
        current->OEMConvert = existing[i]->OEMConvert;
        bool keep = true;
        for (std::size_t j = 0; j < lines.size(); ++j) {
            zip.CheckCancel();
            if (!LineMatches(lines[j], *current)) continue;
            // Copied, because the erase below would leave a reference pointing at the next line.
            const std::string line = lines[j];
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(j));
            const auto status = pf::statFile(line.back() == '/' ? line.substr(0, line.size() - 1) : line);
            const std::uint32_t fileDos =
                status ? ClampedDos(std::chrono::system_clock::to_time_t(status->lastWrite)) : 0xFFFFFFFFu;
            // Both sides are compared as DOS stamps, which step by two seconds. A file saved at an
            // odd second would otherwise look newer than its own entry on every run. Equal stamps
            // count as older, so an unchanged file is not zipped again.
            const bool older = DosToDateTimeOrNow(current->FileDateTime) >= DosToDateTimeOrNow(fileDos);
            if (zip.ZipAction != TZipAction::zaReplace && older) {
                if (zip.Dispose) disposeList.push_back(line);
                // The file will not be read, but the old entry will be copied, so its packed size
                // takes the file's place in the total: a file of 1000 bytes with an entry of 400
                // lowers it by 600.
                totalBytes = totalBytes - std::min(totalBytes, status ? status->size : 0) + current->CompressedSize();
            } else {
                if (zip.OnUpdate) zip.OnUpdate(TUpdateAction::uaReplacing, static_cast<long long>(i));
                auto replacement = std::make_shared<TZipHeaderInfo>();
                replacement->OEMConvert = zip.OEMConvert;
                if (ZipFile(line, *replacement)) {
                    AddEntry(replacement);
                    ++count;
                    end.SetTotalEntries(end.TotalEntries() + 1);
                    if (zip.Dispose) disposeList.push_back(line);
                    keep = false;
                }
                // A file that could not be zipped leaves the old entry in the archive.
            }
            break;
        }
        if (!keep) continue;
        if (zip.OnUpdate) zip.OnUpdate(TUpdateAction::uaKeeping, static_cast<long long>(i));
        CopyEntry(*current, *zip.archive_);
        AddEntry(current);
        end.SetTotalEntries(end.TotalEntries() + 1);
    }
}

namespace {

// Whether an entry's data reads back to its recorded size and CRC: a damaged
// entry, or one under another password, is not carried as if it were whole.
bool EntryMatchesCrc(TZipStream& archive, const TZipHeaderInfo& entry, const std::string& password)
{
    // Other methods cannot be unpacked here, so such an entry counts as not matching, and Carry
    // lists it as damaged.
    if (entry.CompressionMethod != 0 && entry.CompressionMethod != Z_DEFLATED) return false;
    archive.Seek(static_cast<std::int64_t>(entry.RelativeOffset()));
    ziprec::LocalHeader header;
    if (!archive.ReadAll(header.bytes.data(), header.kSize) || header.u32(ziprec::local::Signature) != ZipSignatures().local)
        return false;
    archive.Seek(archive.Position() + header.u16(ziprec::local::NameLength) + header.u16(ziprec::local::ExtraLength));
    std::uint64_t left = entry.CompressedSize();
    TZipCrypt keys;
    const bool encrypted = (entry.GeneralFlags & kFlagEncrypted) != 0;
    const auto decrypt = [&keys](std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] ^= keys.DecryptByte();
            // The keys advance with the plain byte, so the byte must be decrypted before the keys
            // are updated, and in file order.
            keys.UpdateKeys(bytes[i]);
        }
    };
    std::vector<std::uint8_t> in(kCopyChunk), out(kDeflateBuffer);
    if (encrypted) {
        constexpr std::size_t kHeader = 12;
        if (password.empty() || left < kHeader || !archive.ReadAll(in.data(), kHeader)) return false;
        keys.InitKeys(password);
        // The header's content is not used, but decrypting it moves the keys to the state in which
        // the data was encrypted. A wrong password shows up later, in the inflate result, the size
        // or the CRC.
        decrypt(in.data(), kHeader);
        left -= kHeader;
    }
    z_stream inflater{};
    const bool deflated = entry.CompressionMethod == Z_DEFLATED;
    if (deflated && ::inflateInit2(&inflater, -MAX_WBITS) != Z_OK) return false;
    struct End {
        // Null for stored entries, whose inflater was not set up and must not be ended.
        z_stream* stream;
        ~End()
        {
            if (stream) ::inflateEnd(stream);
        }
    } end{deflated ? &inflater : nullptr};
    TZipCrypt crc;
    std::uint64_t produced = 0;
    int status = Z_OK;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), left));
        if (!archive.ReadAll(in.data(), n)) return false;
        left -= n;
        if (encrypted) decrypt(in.data(), n);
        if (!deflated) {
            crc.UpdateCrc32(in.data(), n);
            produced += n;
            continue;
        }
        inflater.next_in = in.data();
        inflater.avail_in = static_cast<uInt>(n);
        do {
            inflater.next_out = out.data();
            inflater.avail_out = static_cast<uInt>(out.size());
            status = ::inflate(&inflater, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return false;
            const std::size_t made = out.size() - inflater.avail_out;
            crc.UpdateCrc32(out.data(), made);
            // Goes on while input is left or the output buffer came back full, since a full buffer
            // may mean that more output is waiting inside zlib.
            produced += made;
        } while (status != Z_STREAM_END && (inflater.avail_in > 0 || inflater.avail_out == 0));
        if (status == Z_STREAM_END) break;
    }
    // The packed bytes ran out before the stream ended, so the entry is cut short whatever its
    // size and CRC say.
    if (deflated && status != Z_STREAM_END) return false;
    return produced == entry.UncompressedSize() && crc.Crc32() == entry.Crc32;
}

}  // namespace

void TVCLZip::Operation::Carry()
{
    // A separate component with no services, so reading the other archive cannot open a window in
    // the middle of this call.
    TVCLZip earlier;
    earlier.SetZipName(zip.carry_->from);
    earlier.OpenArchive();
    for (const auto& item : earlier.directory_->Items()) {
        zip.CheckCancel();
        // Names are compared exactly, and the entries come over in the order of the other archive.
        // They do not add to `count`, so Zip's result leaves them out.
        if (!zip.carry_->names.contains(item->FullName())) continue;
        auto entry = std::make_shared<TZipHeaderInfo>(*item);
        entry->OEMConvert = item->OEMConvert;
        // Not one already in the archive.
        if (byName.Find(*entry)) continue;
        if (!EntryMatchesCrc(*earlier.archive_, *entry, zip.Password)) {
            zip.carry_->damaged.push_back(entry->FullName());
            continue;
        }
        CopyEntry(*entry, *earlier.archive_);
        // Its central extra blocks lie in the other archive: only the ZIP64
        // block, made anew from the sizes, goes with it.
        entry->ExtraFieldSize = 0;
        AddEntry(entry);
        end.SetTotalEntries(end.TotalEntries() + 1);
        zip.carry_->carried.push_back(entry->FullName());
    }
}

void TVCLZip::Operation::WriteDirectory()
{
    const auto offset = static_cast<std::uint64_t>(out->Position());
    end.SetCentralDirOffset(offset);
    end.SetCentralStartDisk(static_cast<std::uint32_t>(zip.currentPart_));
    end.SetEntriesThisDisk(0);
    // Kept entries may have extra blocks in the old archive's directory, and WriteCentral gets
    // that archive to read them from. It must still be open here, which is why Zip closes it after
    // this method.
    TZipStream* source = updating && zip.archive_ ? zip.archive_.get() : nullptr;
    for (const auto& entry : archiveOrder->Items()) {
        entry->WriteCentral(*out, source);
        end.SetEntriesThisDisk(end.EntriesThisDisk() + 1);
    }
    end.SetCentralDirSize(static_cast<std::uint64_t>(out->Position()) - offset);
    end.SetThisDisk(static_cast<std::uint32_t>(zip.currentPart_));
    end.Write(*out);
    // A rewritten entry may have left bytes past the end.
    out->Flush();
    // Cuts off what a vetoed or abandoned last entry left behind. Otherwise the end record would
    // not be the end of the file, where readers look for it.
    if (::ftruncate(out->Handle(), out->Position()) != 0)
        throw EZipStreamError(std::string("Cannot set the size of ") + outName + ": " + std::strerror(errno));
}

// ---------------------------------------------------------------------------

bool ReservesLocalZip64(std::uint64_t size, int level, bool store)
{
    // Compares the worst case of the packed size, plus 12 bytes for an encryption header, with the
    // 32-bit limit of 4294967295. A stored file of 4294967283 bytes reaches it exactly and gets
    // the block, while one of 4294967282 does not.
    std::uint64_t bound = size;
    z_stream probe{};
    if (!store && deflateInit2(&probe, std::clamp(level, 1, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        bound = deflateBound(&probe, static_cast<uLong>(std::min<std::uint64_t>(size, std::numeric_limits<uLong>::max())));
        deflateEnd(&probe);
    }
    return bound + 12 >= 0xFFFFFFFFull;
}

TVCLZip::TVCLZip(TZipServices services) : TVCLUnZip(std::move(services)) {}

TVCLZip::~TVCLZip() = default;

void TVCLZip::Assign(const TVCLZip& source)
{
    TVCLUnZip::Assign(source);
    PackLevel = source.PackLevel;
    Recurse = source.Recurse;
    Dispose = source.Dispose;
    storePaths_ = source.storePaths_;
    relativePaths_ = source.relativePaths_;
    storeVolumes_ = source.storeVolumes_;
    ZipAction = source.ZipAction;
    MultiZipInfo = source.MultiZipInfo;
    Store83Names = source.Store83Names;
    TempPath = source.TempPath;
    SkipIfArchiveBitNotSet = source.SkipIfArchiveBitNotSet;
    ResetArchiveBitOnZip = source.ResetArchiveBitOnZip;
    ExcludeList = source.ExcludeList;
    NoCompressList = source.NoCompressList;
    AddDirEntriesOnRecurse = source.AddDirEntriesOnRecurse;
    IncludeHiddenFiles = source.IncludeHiddenFiles;
    IncludeSysFiles = source.IncludeSysFiles;
    IncludeReadOnlyFiles = source.IncludeReadOnlyFiles;
    IncludeArchiveFiles = source.IncludeArchiveFiles;
    RootFor = source.RootFor;
    DeflateThreads = source.DeflateThreads;
    ReadAt = source.ReadAt;
    OnStartZipInfo = source.OnStartZipInfo;
    OnStartZip = source.OnStartZip;
    OnEndZip = source.OnEndZip;
    OnNoSuchFile = source.OnNoSuchFile;
    OnRecursingFile = source.OnRecursingFile;
    OnDisposeFile = source.OnDisposeFile;
    OnUpdate = source.OnUpdate;
    OnZipComplete = source.OnZipComplete;
    OnEncrypt = source.OnEncrypt;
    OnPrepareNextDisk = source.OnPrepareNextDisk;
    OnStartSpanCopy = source.OnStartSpanCopy;
}

std::vector<std::string> TVCLZip::CarryEntries(const std::string& from, std::set<std::string> names,
                                               std::vector<std::string>* damaged)
{
    struct Reset {
        std::optional<CarryFrom>& carry;
        // Clears the request even if Zip throws, so that a later ordinary Zip call does not carry
        // entries again.
        ~Reset() { carry.reset(); }
    } reset{carry_};
    carry_ = CarryFrom{from, std::move(names), {}, {}};
    // With no lines of its own the run keeps the existing entries and adds just the carried ones,
    // or makes a new archive if there is none.
    FilesList.clear();
    Zip();
    if (damaged) *damaged = std::move(carry_->damaged);
    // The list is moved into the result before `reset` is destroyed, so clearing carry_ does not
    // touch it.
    return std::move(carry_->carried);
}

void TVCLZip::SetZipName(const std::string& name)
{
    if (name == zipName_) return;
    TVCLUnZip::SetZipName(name);
}

void TVCLZip::SetStorePaths(bool value)
{
    storePaths_ = value;
    // Relative paths and volumes mean something only with stored paths, so turning these off
    // clears both. The two setters below keep the same rule from the other side.
    if (!value) relativePaths_ = storeVolumes_ = false;
}

void TVCLZip::SetRelativePaths(bool value)
{
    relativePaths_ = value;
    // Turning relative paths on also turns Recurse on, and turning them off again does not undo
    // either setting.
    if (value) storePaths_ = Recurse = true;
}

void TVCLZip::SetStoreVolumes(bool value)
{
    storeVolumes_ = value;
    if (value) storePaths_ = true;
}

std::string TVCLZip::GetTempFolder() const
{
    std::error_code error;
    // A TempPath that does not exist is passed over in favour of the system's temporary folder
    // rather than failing.
    if (!TempPath.empty() && fs::is_directory(TempPath, error)) return TempPath;
    return fs::temp_directory_path(error).string();
}

std::string TVCLZip::StoredNameOf(const std::string& path) const
{
    const bool folder = !path.empty() && path.back() == '/';
    // Ends with a slash in either case. A bare name gives "/", which the stripping below reduces
    // to nothing, so "a.txt" stays "a.txt".
    std::string dir = folder ? path : FolderPart(path) + "/";
    if (relativePaths_) {
        std::string root;
        if (RootFor) {
            root = RootFor(path);
            // The slash keeps a root of "/home/u" from matching "/home/user/a.txt" and cutting the
            // name in the middle of a folder.
            if (!root.empty() && root.back() != '/') root += '/';
        } else {
            for (const std::string& line : RelativePathList)
                if (dir.compare(0, line.size(), line) == 0) {
                    root = line;
                    break;
                }
        }
        // With the root "/home/u/", the path "/home/u/docs/a.txt" is stored as "docs/a.txt".
        // Without a matching root it becomes "home/u/docs/a.txt".
        if (!root.empty() && dir.compare(0, root.size(), root) == 0) dir.erase(0, root.size());
    }
    // A stored name never begins with "/" (there is no drive part to keep on Linux).
    while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
    return folder ? dir : dir + NamePart(path);
}

// Runs the whole operation and returns how many files were zipped. An empty or blank archive name
// returns 0 at once, and any failure leaves as an exception after the unfinished output has been
// removed.
int TVCLZip::Zip()
{
    const bool busyBefore = busy_;
    busy_ = true;
    // A cancel asked for before the call is dropped; one that comes during it is seen at the next
    // CheckCancel.
    cancel_ = false;
    struct RestoreBusy {
        bool& flag;
        bool value;
        ~RestoreBusy() { flag = value; }
    } restoreBusy{busy_, busyBefore};

    std::string trimmed = zipName_;
    trimmed.erase(0, trimmed.find_first_not_of(" \t"));
    if (trimmed.empty()) {
        if (OnZipComplete) OnZipComplete(0);
        return 0;
    }

    const TZipSortMode savedSort = SortMode;
    const bool savedKeepOpen = KeepZipOpen;
    // The old archive has to stay open from Update to WriteDirectory, since entries and extra
    // blocks are read from it. The guard below restores the caller's choice.
    KeepZipOpen = true;
    readingDirectory_ = false;
    Operation op(*this);
    struct Restore {
        TVCLZip& zip;
        TZipSortMode sort;
        bool keepOpen;
        ~Restore()
        {
            zip.SortMode = sort;
            zip.KeepZipOpen = keepOpen;
            zip.CloseArchive();
            // FilesList is used up by the call, whether it succeeds or throws, so a caller must
            // fill it again before the next one.
            zip.FilesList.clear();
        }
    } restore{*this, savedSort, savedKeepOpen};

    if (directory_ && SortMode != TZipSortMode::ByNone) {
        SortMode = TZipSortMode::ByNone;
        BuildEntryView();
    }
    if (!FilesList.empty()) op.ExpandList();
    if (!FilesList.empty() && OnStartZipInfo) {
        bool stop = false;
        OnStartZipInfo(static_cast<int>(FilesList.size()), op.totalBytes, op.end, stop);
        // Thrown before any output is made, so there is nothing to clean up.
        if (stop) throw EUserCanceled(ZipText(TZipText::UserCanceledZip));
    }

    try {
        struct stat st {};
        if (GetMultiMode() != TMultiMode::mmNone) {
            // Multi-part archives are always written anew.
            op.StartParts();
            if (endCentral_.Modified) op.end.SetComment(endCentral_.ArchiveComment());
        } else if (::stat(zipName_.c_str(), &st) != 0) {
            op.outName = zipName_;
            op.out = std::make_unique<TZipFileStream>(zipName_, TZipOpenMode::Create);
            op.outputCreated = true;
            if (endCentral_.Modified) op.end.SetComment(endCentral_.ArchiveComment());
        } else {
            op.Update();
        }
        // After Update, so that the lines still left and the entries already taken over are both
        // counted.
        op.archiveOrder->Reserve(FilesList.size() + op.archiveOrder->Count());
        op.StartAhead();
        for (std::size_t index = 0; index < FilesList.size(); ++index) {
            const std::string& line = FilesList[index];
            op.aheadIndex = index;
            auto entry = std::make_shared<TZipHeaderInfo>();
            entry->OEMConvert = OEMConvert;
            if (op.multi) op.OpenEntryTemp();
            // A skipped file does not end the run: ZipFile has told the handler, and the loop goes
            // on with the next line.
            if (!op.ZipFile(line, *entry)) continue;
            if (op.multi) op.CopyToParts(*entry, line);
            op.AddEntry(entry);
            ++op.count;
            op.end.SetTotalEntries(op.end.TotalEntries() + 1);
            if (Dispose) op.disposeList.push_back(line);
        }
        // The threads are finished with before the directory is written.
        op.ahead.reset();
        op.aheadIndex.reset();
        if (carry_) op.Carry();
        if (op.multi) {
            op.out.reset();
            op.WriteMultiDirectory();
            op.FinishParts();
        } else {
            op.WriteDirectory();
            op.out->Close(FlushFilesOnClose);
            op.out.reset();
        }
        if (op.updating) {
            const std::string name = zipName_;
            const std::string base = partBaseName_;
            // Lets go of the old archive before the new file takes its name. Until the rename the
            // old file has not been touched, so a failure up to here leaves it as it was.
            archive_.reset();
            if (::rename(op.outName.c_str(), name.c_str()) != 0)
                throw EZipStreamError("Cannot replace " + name + ": " + std::strerror(errno));
            zipName_ = name;
            partBaseName_ = base;
        }
        op.outputCreated = false;
    } catch (...) {
        // Closes the output before its name is removed.
        op.out.reset();
        if (op.multi)
            op.RemoveParts();
        else if (op.outputCreated)
            ::unlink(op.outName.c_str());
        throw;
    }

    // Comes after the output has its final name, so no source file is deleted for an archive that
    // was not completed.
    if (Dispose)
        for (const std::string& file : op.disposeList) {
            bool skip = false;
            if (OnDisposeFile) OnDisposeFile(file, skip);
            if (!skip) ::unlink(file.c_str());
        }
    // The component takes over the new directory and the date of the new file, so the entries can
    // be used without reading the archive again.
    endCentral_.Assign(op.end);
    directory_ = op.archiveOrder;
    fileDate_ = ArchiveFileDate(zipName_);
    rebuilt_ = false;
    // Set back by hand, because the guard runs on leaving, which is too late for the view built on
    // the next line.
    SortMode = savedSort;
    BuildEntryView();
    if (op.multi) {
        numberOfParts_ = static_cast<int>(op.parts->Names().size());
        // The directory lies in the last part, so that one is current: with 4 parts the index is
        // 3.
        currentPart_ = numberOfParts_ - 1;
        archive_.reset();
    } else {
        numberOfParts_ = currentPart_ + 1;
    }
    if (OnTotalPercentDone) OnTotalPercentDone(100);
    const int count = op.count;
    if (OnZipComplete) OnZipComplete(count);
    return count;
}
