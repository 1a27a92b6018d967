/*
 * Builds a complete ZIP archive directly from header records, raw deflate and the cipher, so that
 * these can be checked without the archive writer. Each entry's data is prepared in memory first,
 * because its local header already states CRC and sizes; then header and data are written. The
 * same header objects are kept in a list and written again as the central directory, followed by
 * the end record.
 */
#include "tests/backup/zip/ZipAssembly.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "backup/zip/ZipCrypt.h"
#include "backup/zip/kpZipObj.h"
#include "platform/core/DateTime.h"

namespace ziptest {

std::string RawDeflate(const std::string& data)
{
    z_stream z{};
    // Negative window bits ask for a bare deflate stream, as ZIP entries hold it. The buffer is
    // sized by deflateBound, so one Z_FINISH call must reach the end of the stream.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void AssembleArchive(const std::filesystem::path& file, const std::vector<AssemblyEntry>& entries,
                     const AssemblyOptions& options)
{
    TZipFileStream out(file.string(), TZipOpenMode::Create);
    TZipCrypt crypt;
    TSortedZip list(TZipSortMode::ByNone);
    const bool wide = options.forceZip64;
    for (const AssemblyEntry& item : entries) {
        auto e = std::make_shared<TZipHeaderInfo>();
        e->OEMConvert = TOEMConvert::oemAlways;
        const bool folder = !item.name.empty() && item.name.back() == '/';
        const std::size_t slash = item.name.rfind('/');
        // The folder keeps its slash: docs/deflated.txt splits into docs/ and deflated.txt, while
        // docs/ leaves an empty file name.
        e->SetDirectory(slash == std::string::npos ? "" : item.name.substr(0, slash + 1));
        e->SetFileName(item.name.substr(slash == std::string::npos ? 0 : slash + 1));
        // A fixed time lets tests compare dates; the seconds are even because DOS time counts in
        // steps of two.
        e->FileDateTime = platform::dateTimeToDos(platform::encodeDateTime(2024, 5, 17, 10, 30, 12)).packed();
        e->InternalAttributes = 0;
        e->ExternalAttributes = folder ? 0x10 : 0x20;
        std::string data = folder ? std::string() : item.deflate ? RawDeflate(item.data) : item.data;
        crypt.ResetCrc();
        // The CRC covers the original bytes, before deflate and encryption.
        crypt.UpdateCrc32(item.data.data(), item.data.size());
        e->Crc32 = folder ? 0 : crypt.Crc32();
        e->CompressionMethod = folder || !item.deflate ? 0 : 8;
        const bool encrypt = !options.password.empty() && !folder;
        if (encrypt) e->GeneralFlags |= kFlagEncrypted;
        e->SetUncompressedSize(item.data.size(), wide);
        e->SetCompressedSize(data.size() + (encrypt ? 12 : 0), wide);
        // Has to be read before WriteLocal moves the position.
        e->SetRelativeOffset(static_cast<std::uint64_t>(out.Position()), wide);
        e->SetDiskNumberStart(0, wide);
        e->WriteLocal(out);
        if (encrypt) {
            // The header goes first: it starts the keys from the password, and the data is
            // encrypted with the state it leaves.
            crypt.WriteEncryptionHeader(out, options.password, e->Crc32);
            crypt.EncryptBuffer(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
        }
        out.Write(data.data(), data.size());
        list.Add(e);
    }
    TEndCentral end;
    // Marks where the central directory starts; its size is the position after the loop minus
    // this.
    const auto offset = static_cast<std::uint64_t>(out.Position());
    for (const auto& e : list.Items()) e->WriteCentral(out);
    end.SetThisDisk(0, wide);
    end.SetCentralStartDisk(0, wide);
    end.SetEntriesThisDisk(list.Count(), wide);
    end.SetTotalEntries(list.Count(), wide);
    end.SetCentralDirSize(static_cast<std::uint64_t>(out.Position()) - offset, wide);
    end.SetCentralDirOffset(offset, wide);
    if (!options.comment.empty()) end.SetComment(options.comment);
    end.Write(out);
    out.Close();
}

}  // namespace ziptest
