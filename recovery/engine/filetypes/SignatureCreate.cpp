/*
 * Turns sample files into a new file type and packs a type into a mail link. ReadSignatureSample
 * takes a file's opening bytes; SignatureAnalysis::Run compares such samples, clears the mask bits
 * on which they differ and then derives the pattern from the mask. FillNewSignatureTypeDefaults
 * takes the type's names and extension from the first sample. MakeSignatureMailLink encodes the
 * type's record through SignatureMailText. The analysis result lives in one array, pattern first
 * and mask behind it.
 */
#include "recovery/engine/filetypes/SignatureCreate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/Base64Encoder.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

#include "platform/mime/FileTypeInfo.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/MessageFormat.h"

namespace recovery {
namespace {

constexpr int kMailLineLength = 76;

// Closes the descriptor on every return path; copies are deleted because two owners would close
// the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SignatureSample ReadSignatureSample(const std::string& path)
{
    SignatureSample sample;
    sample.path = path;
    // O_NONBLOCK: opening a FIFO without a writer would wait for one.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) return sample;
    struct stat info {};
    // The check goes to the open descriptor, not the path, so the file that is tested is the one
    // that is read.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return sample;
    // A short read only moves the position on, and an interrupted one is repeated. End of file or
    // an error ends the loop, and what was read so far is kept.
    while (sample.bytesRead < sample.data.size()) {
        const ssize_t got = ::pread(file.get(), sample.data.data() + sample.bytesRead,
                                    sample.data.size() - sample.bytesRead, static_cast<off_t>(sample.bytesRead));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        sample.bytesRead += static_cast<std::size_t>(got);
    }
    return sample;
}

SignatureAnalysis::SignatureAnalysis()
{
    // Run only clears mask bits, so the mask has to start with all of them set.
    std::fill(bytes_.begin() + kSignatureSampleSize, bytes_.end(), std::uint8_t{0xFF});
}

std::span<const std::uint8_t> SignatureAnalysis::Pattern() const
{
    return std::span(bytes_).first(kSignatureSampleSize);
}

std::span<const std::uint8_t> SignatureAnalysis::Mask() const
{
    return std::span(bytes_).subspan(kSignatureSampleSize);
}

bool SignatureAnalysis::HasPartialMaskBytes() const
{
    return std::ranges::any_of(Mask(), [](std::uint8_t m) { return m != 0 && m != 0xFF; });
}

void SignatureAnalysis::Run(std::span<const SignatureSample> samples, const SignatureAnalysisProgress& progress)
{
    const auto log = [&](const std::string& text) {
        if (progress.log) progress.log(text);
    };
    const auto step = [&] {
        if (progress.step) progress.step();
    };
    const auto count = static_cast<std::int32_t>(samples.size());
    log(Format("Begin Analyse %d files.", count));
    // A bit on which every sample equals the first agrees across all pairs,
    // so comparing each with the first clears what comparing every pair does.
    auto mask = std::span(bytes_).subspan(kSignatureSampleSize);
    for (const SignatureSample& sample : samples) {
        step();
        log(Format("\r\nAnalyse: %s", sample.path));
        const auto& first = samples.front().data;
        // With 0x41 in the first sample and 0x43 in this one, the difference is 0x02 and a full
        // mask byte becomes 0xFD. Zeros behind a short file's end are compared like read bytes.
        for (std::size_t p = 0; p < kSignatureSampleSize; ++p)
            mask[p] = static_cast<std::uint8_t>(mask[p] & ~(sample.data[p] ^ first[p]));
    }
    // The pattern needs the finished mask, so it comes after the loop. Bits outside the mask
    // become 0: 0x43 under 0xFD is stored as 0x41.
    if (!samples.empty()) {
        const auto& first = samples.front().data;
        for (std::size_t p = 0; p < kSignatureSampleSize; ++p)
            bytes_[p] = static_cast<std::uint8_t>(first[p] & mask[p]);
    }
    step();
    log(Format("\r\nEnd Analyse %d files.", count));
}

std::string SignatureMailText(const CFileType& type)
{
    const std::vector<std::uint8_t> record = type.Serialize();
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.rdbuf()->setLineLength(kMailLineLength);
    encoder.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    // close() writes out the last incomplete group and its padding, so it has to come before the
    // text is taken.
    encoder.close();
    return text.str();
}

std::optional<std::string> MakeSignatureMailLink(const CFileType& type, std::string_view recipient)
{
    const std::string text = SignatureMailText(type);
    // The limit counts the Base64 text with its line breaks, before percent-encoding makes it
    // longer.
    if (text.size() > kSignatureMailTextLimit) return std::nullopt;
    // "+" would read as a blank, "&" and "#" would end the body, "=" and "/"
    // are encoded too so that any mail program reads the text back as it is.
    std::string body;
    Poco::URI::encode(text, "+/=&#?", body);
    return "mailto:" + std::string(recipient) + "?subject=" + kSignatureMailSubject + "&body=" + body;
}

void FillNewSignatureTypeDefaults(CFileType& type, const CFileTypeDB& types, std::span<const SignatureSample> samples)
{
    type.SetDefaultSizeKb(1024);
    type.SetSearchOrder(50);
    type.SetNamePrefix("newprefix");
    std::string extension = "new";
    if (!samples.empty()) {
        const std::filesystem::path first(samples.front().path);
        const std::string dotted = first.extension().string();
        // The extension includes its dot: "a.jpg" gives "JPG", while a name ending in a bare dot
        // has size 1 and keeps "new".
        if (dotted.size() > 1) extension = AsciiUpper(dotted.substr(1));
        if (const auto described = platform::mime::currentFileTypeInfo()->describeFileName(first.filename().string())) {
            type.SetShortName(described->description);
            type.SetFullName(described->description);
        }
    }
    type.SetExtensions(extension);
    const auto groups = types.Groups();
    if (!groups.empty()) type.SetGroupId(groups.front()->GroupId());
    type.SetTypeId(types.FirstFreeTypeId().value_or(kFirstUserTypeId));
}

}  // namespace recovery
