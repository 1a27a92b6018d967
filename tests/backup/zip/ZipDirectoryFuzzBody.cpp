#include "tests/backup/zip/ZipDirectoryFuzzBody.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/zip/VCLUnZip.h"
#include "backup/zip/ZipErrors.h"

namespace {

// A private folder for the input file, made once per process.
const std::string& WorkFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zipfuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

void ReadOnce(const std::string& path, TIncompleteZipMode mode)
{
    TVCLUnZip zip({nullptr, nullptr, [](const std::string&) { return platform::files::DriveKind::Fixed; }});
    zip.IncompleteZipMode = mode;
    zip.SetZipName(path);
    try {
        zip.OpenArchive();
        for (std::size_t i = 0; i < zip.EntryCount(); ++i) {
            const TZipHeaderInfo& e = zip.Entry(static_cast<long long>(i));
            (void)e.CompressedSize();
            (void)e.UncompressedSize();
            (void)e.FullName();
            (void)zip.GetFileDateTime(static_cast<long long>(i));
            (void)zip.GetFileComment(static_cast<long long>(i));
        }
        (void)zip.GetArchiveComment();
        zip.SortEntries(TZipSortMode::ByDate);
        zip.SortEntries(TZipSortMode::ByName);
        zip.SortEntries(TZipSortMode::ByRate);
        if (zip.EntryCount() > 0) {
            // What the writer does with an entry carried over: its central record again.
            TZipMemoryStream out;
            TZipHeaderInfo copy(zip.Entry(0));
            TZipFileStream source(path, TZipOpenMode::Read);
            copy.WriteCentral(out, &source);
        }
    } catch (const EVCLZipException&) {
    } catch (const EListError&) {
    } catch (const EZipStreamError&) {
        // A part of a multi-part archive that is not there.
    }
}

}  // namespace

void FuzzZipDirectory(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the file's extension (".EXE" starts the rebuild at 14000).
    const bool exe = size > 0 && (data[0] & 1);
    const std::string path = WorkFolder() + (exe ? "/input.EXE" : "/input.zip");
    WriteInput(path, data, size);
    ReadOnce(path, TIncompleteZipMode::izAssumeMulti);
    ReadOnce(path, TIncompleteZipMode::izAssumeBad);
    ::unlink(path.c_str());
}
