#include "tests/backup/zip/ZipDirectoryFuzzBody.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backup/zip/VCLUnZip.h"
#include "backup/zip/ZipErrors.h"
#include "tests/support/FuzzFiles.h"

namespace {

// A private folder for the input file, made once per process.
const std::string& WorkFolder()
{
    static const std::string folder = fwtest::makeFuzzFolder("zipfuzz").string();
    return folder;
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
    fwtest::writeFuzzFile(path, data, size);
    ReadOnce(path, TIncompleteZipMode::izAssumeMulti);
    ReadOnce(path, TIncompleteZipMode::izAssumeBad);
    ::unlink(path.c_str());
}
