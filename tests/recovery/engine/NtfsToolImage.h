#pragma once

// An NTFS image made at test time without a mount: mkntfs makes it, ntfscp
// puts files in its root folder, and a test then edits a file's record (or
// the root's index) into a state a driver leaves and ntfs-3g's tools cannot
// make: compressed data, a valid data length short of the size, a stale
// name size, a deleted record. The Sleuth Kit reads the result as the oracle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::testbytes {

class NtfsToolImage {
public:
    static constexpr std::size_t kClusterBytes = 4096;
    static constexpr std::size_t kRecordBytes = 1024;

    // A fresh volume of `megabytes`; its free clusters hold `fill`.
    NtfsToolImage(std::filesystem::path image, std::size_t megabytes, char fill = '\0') : image_(std::move(image))
    {
        fwtest::writeFile(image_, std::string(megabytes << 20, fill));
        made_ = !output({"mkntfs", "-F", "-q", "-Q", "-U", "-s", "512", "-c", std::to_string(kClusterBytes), "-L",
                         "made", image_.string()})
                     .empty();
    }

    bool Made() const { return made_; }
    // Where record `number` lies in the image.
    std::uint64_t RecordOffset(std::uint64_t number) { return recordOffset(number); }
    const std::filesystem::path& Path() const { return image_; }

    // Copies `content` to /name; the file's record number, 0 when it failed.
    std::uint64_t Put(const std::string& name, const std::string& content)
    {
        const std::filesystem::path source = image_.parent_path() / "put.tmp";
        fwtest::writeFile(source, content);
        if (output({"ntfscp", "-f", "-q", image_.string(), source.string(), name}).empty()) return 0;
        std::filesystem::remove(source);
        const std::string found = output({"ifind", "-n", "/" + name, image_.string()});
        return found.empty() ? 0 : std::stoull(found);
    }

    // A record with its sector ends restored, or empty.
    std::vector<std::uint8_t> Record(std::uint64_t number)
    {
        std::vector<std::uint8_t> record = read(recordOffset(number), kRecordBytes);
        if (record.size() != kRecordBytes || !unfix(record)) return {};
        return record;
    }

    void SetRecord(std::uint64_t number, std::vector<std::uint8_t> record)
    {
        fix(record);
        write(recordOffset(number), record);
    }

    // The first attribute of `type` in a record (restored); its offset.
    static std::optional<std::size_t> Attribute(const std::vector<std::uint8_t>& record, std::uint32_t type)
    {
        for (std::size_t at = get<std::uint16_t>(record, 20); at + 8 <= record.size();) {
            const auto found = get<std::uint32_t>(record, at);
            const auto length = get<std::uint32_t>(record, at + 4);
            if (found == 0xFFFFFFFF || length == 0) break;
            if (found == type) return at;
            at += length;
        }
        return std::nullopt;
    }

    // The clusters of the non-resident attribute at `attribute`, in order.
    static std::vector<std::uint64_t> Clusters(const std::vector<std::uint8_t>& record, std::size_t attribute)
    {
        std::vector<std::uint64_t> clusters;
        std::int64_t lcn = 0;
        for (std::size_t i = attribute + get<std::uint16_t>(record, attribute + 32); record[i] != 0;) {
            const unsigned lengthBytes = record[i] & 0x0F, offsetBytes = record[i] >> 4;
            std::uint64_t length = 0;
            std::int64_t delta = 0;
            for (unsigned b = 0; b < lengthBytes; ++b) length |= std::uint64_t{record[i + 1 + b]} << (8 * b);
            for (unsigned b = 0; b < offsetBytes; ++b) delta |= std::int64_t{record[i + 1 + lengthBytes + b]} << (8 * b);
            if (offsetBytes > 0 && (record[i + lengthBytes + offsetBytes] & 0x80)) delta -= std::int64_t{1} << (8 * offsetBytes);
            lcn += delta;
            for (std::uint64_t c = 0; c < length; ++c) clusters.push_back(static_cast<std::uint64_t>(lcn) + c);
            i += 1 + lengthBytes + offsetBytes;
        }
        return clusters;
    }

    void WriteCluster(std::uint64_t cluster, const std::vector<std::uint8_t>& bytes)
    {
        write(cluster * kClusterBytes, bytes);
    }

    // Takes the entry that names `name` out of the root folder's index
    // (one index record, as in a fresh volume), as a deletion does.
    bool Unindex(const std::u16string& name)
    {
        const std::vector<std::uint8_t> root = Record(5);
        const auto allocation = Attribute(root, 0xA0);
        if (!allocation) return false;
        const std::uint64_t offset = Clusters(root, *allocation).front() * kClusterBytes;
        std::vector<std::uint8_t> index = read(offset, kClusterBytes);
        if (!unfix(index)) return false;
        const std::size_t header = 24;
        const std::size_t end = header + get<std::uint32_t>(index, header + 4);
        for (std::size_t at = header + get<std::uint32_t>(index, header); at < end;) {
            const std::size_t length = get<std::uint16_t>(index, at + 8);
            if (length == 0 || (index[at + 12] & 2)) break;
            const std::size_t chars = index[at + 16 + 64];
            std::u16string entry(chars, u'\0');
            for (std::size_t c = 0; c < chars; ++c) entry[c] = get<std::uint16_t>(index, at + 16 + 66 + 2 * c);
            if (entry == name) {
                std::copy(index.begin() + static_cast<std::ptrdiff_t>(at + length), index.begin() + static_cast<std::ptrdiff_t>(end),
                          index.begin() + static_cast<std::ptrdiff_t>(at));
                std::fill(index.begin() + static_cast<std::ptrdiff_t>(end - length), index.begin() + static_cast<std::ptrdiff_t>(end), 0);
                put<std::uint32_t>(index, header + 4, static_cast<std::uint32_t>(end - length - header));
                fix(index);
                write(offset, index);
                return true;
            }
            at += length;
        }
        return false;
    }

    template <typename T>
    static T get(const std::vector<std::uint8_t>& bytes, std::size_t at)
    {
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    }

    template <typename T>
    static void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value)
    {
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }

private:
    // The $MFT's clusters as The Sleuth Kit lists them; record n lies in
    // the one at n × record size / cluster size.
    std::uint64_t recordOffset(std::uint64_t number)
    {
        if (mft_.empty()) {
            std::istringstream lines(output({"istat", image_.string(), "0"}));
            bool data = false;
            for (std::string line; std::getline(lines, line);) {
                if (line.starts_with("Type: ")) data = line.starts_with("Type: $DATA");
                else if (data)
                    for (std::istringstream words(line); words >> line;)
                        if (line != "0") mft_.push_back(std::stoull(line));
            }
        }
        const std::uint64_t byte = number * kRecordBytes;
        return mft_.at(byte / kClusterBytes) * kClusterBytes + byte % kClusterBytes;
    }

    // The update sequence of a multi-sector record: sector ends put back, or made.
    static bool unfix(std::vector<std::uint8_t>& record)
    {
        const std::size_t usa = get<std::uint16_t>(record, 4), count = get<std::uint16_t>(record, 6);
        for (std::size_t i = 1; i < count; ++i) {
            if (get<std::uint16_t>(record, i * 512 - 2) != get<std::uint16_t>(record, usa)) return false;
            put(record, i * 512 - 2, get<std::uint16_t>(record, usa + 2 * i));
        }
        return true;
    }

    static void fix(std::vector<std::uint8_t>& record)
    {
        const std::size_t usa = get<std::uint16_t>(record, 4), count = get<std::uint16_t>(record, 6);
        for (std::size_t i = 1; i < count; ++i) {
            put(record, usa + 2 * i, get<std::uint16_t>(record, i * 512 - 2));
            put(record, i * 512 - 2, get<std::uint16_t>(record, usa));
        }
    }

    std::vector<std::uint8_t> read(std::uint64_t offset, std::size_t length)
    {
        std::ifstream in(image_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::vector<std::uint8_t> bytes(length);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
        bytes.resize(static_cast<std::size_t>(in.gcount()));
        return bytes;
    }

    void write(std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
    {
        std::fstream out(image_, std::ios::binary | std::ios::in | std::ios::out);
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::filesystem::path image_;
    bool made_ = false;
    std::vector<std::uint64_t> mft_;
};

}  // namespace recovery::testbytes
