#pragma once

// icat's output for many inodes of one image from one process (the
// icat_batch helper beside the tests).

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {

// Inode -> what `output({"icat", "-o", sector, image, inode})` gives: its
// bytes, a blank for none, empty where icat fails.
inline std::map<std::string, std::string> icatAll(const std::filesystem::path& image,
                                                  const std::vector<std::string>& inodes, std::uint64_t sector = 0)
{
    const std::filesystem::path folder = image.string() + ".icat";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::vector<std::string> args{FW_ICAT_BATCH, "-o", std::to_string(sector), image.string(), folder.string()};
    args.insert(args.end(), inodes.begin(), inodes.end());
    const bool ran = !output(args).empty();
    std::map<std::string, std::string> contents;
    for (const std::string& inode : inodes) {
        std::string& content = contents[inode];
        if (!ran || !std::filesystem::exists(folder / inode)) continue;
        content = fwtest::readFile(folder / inode);
        if (content.empty()) content = " ";
    }
    std::filesystem::remove_all(folder);
    return contents;
}

}  // namespace recovery
