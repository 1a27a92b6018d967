#pragma once

// The disk image that fixtures/make-partitioned-disk makes (an MBR with a
// FAT32 primary and an NTFS and a FAT16 logical partition), and what the
// peer tools say of its partitions: sfdisk their numbers and extents,
// fsstat their file systems and labels.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/recovery/engine/ToolOutput.h"

namespace recovery::partitioned {

struct Partition {
    std::uint32_t number = 0;  // as Linux numbers it
    std::uint64_t start = 0;   // sectors
    std::uint64_t sectors = 0;
    std::string fileSystem;    // fsstat's "File System Type"
    std::string label;         // fsstat's volume label or name, without trailing blanks
};

inline bool MakeDisk(const std::filesystem::path& image)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    const std::filesystem::path script = std::filesystem::path(source ? source : FW_TEST_SOURCE_DIR) /
                                         "tests/recovery/engine/fixtures/make-partitioned-disk";
    return !output({script.string(), image.string()}).empty();
}

inline std::string fsstatField(const std::string& stat, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(stat, m, std::regex(name + ": ([^\n]*)"))) return {};
    std::string value = m[1];
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
}

// Every partition but the extended ones, in sfdisk's order.
inline std::vector<Partition> Partitions(const std::filesystem::path& image)
{
    std::vector<Partition> out;
    std::istringstream lines(output({"sfdisk", "-d", image.string()}));
    const std::regex row(R"(^\S+?(\d+) : start=\s*(\d+), size=\s*(\d+), type=([0-9a-f]+).*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        const std::string type = m[4];
        if (type == "5" || type == "f" || type == "85") continue;
        Partition p;
        p.number = static_cast<std::uint32_t>(std::stoul(m[1]));
        p.start = std::stoull(m[2]);
        p.sectors = std::stoull(m[3]);
        const std::string stat = output({"fsstat", "-o", std::to_string(p.start), image.string()});
        p.fileSystem = fsstatField(stat, "File System Type");
        p.label = fsstatField(stat, "Volume Name");
        if (p.label.empty()) p.label = fsstatField(stat, R"(Volume Label \(Boot Sector\))");
        out.push_back(p);
    }
    return out;
}

// What mmls lists of a DOS disk: each partition that is no extended one,
// numbered as Linux numbers it (slots 1-4 of the master table, then 5 on in
// the order of the extended tables and their slots), with the table's start
// and length in sectors.
struct Listed {
    std::uint32_t number = 0;
    std::uint64_t start = 0;
    std::uint64_t sectors = 0;
    bool operator==(const Listed&) const = default;
};

inline std::vector<Listed> MmlsPartitions(const std::filesystem::path& image)
{
    std::map<std::pair<int, int>, Listed> bySlot;
    std::istringstream lines(output({"mmls", "-t", "dos", image.string()}));
    const std::regex row(R"(^\d+:\s+(\d+):(\d+)\s+(\d+)\s+\d+\s+(\d+)\s.*$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        bySlot[{std::stoi(m[1]), std::stoi(m[2])}] = {0, std::stoull(m[3]), std::stoull(m[4])};
    }
    std::vector<Listed> out;
    std::uint32_t nextLogical = 5;
    for (auto& [slot, listed] : bySlot) {
        listed.number = slot.first == 0 ? static_cast<std::uint32_t>(slot.second + 1) : nextLogical++;
        out.push_back(listed);
    }
    std::ranges::sort(out, {}, &Listed::number);
    return out;
}

}  // namespace recovery::partitioned
