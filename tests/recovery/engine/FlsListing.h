#pragma once

// The files The Sleuth Kit lists on an image, by path: the oracle of what a
// recovery must give back.

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/recovery/engine/ToolOutput.h"

namespace recovery {

// A file as fls -r -m / lists it.
struct ListedFile {
    std::string address;  // for icat
    std::int64_t size = 0;
    bool deleted = false;
};

// The files of an image (of its volume at `sector`) by path, without TSK's
// own entries, folders, streams and volume labels.
inline std::map<std::string, ListedFile> flsFiles(const std::filesystem::path& image, std::uint64_t sector = 0)
{
    std::map<std::string, ListedFile> out;
    std::istringstream lines(output({"fls", "-r", "-m", "/", "-o", std::to_string(sector), image.string()}));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '|');) f.push_back(field);
        if (f.size() < 7 || f[1].starts_with("/$") || f[3].starts_with("d/")) continue;
        std::string path = f[1];
        if (path.find(':') != std::string::npos || path.find("(Volume Label Entry)") != std::string::npos ||
            path.find(" ($FILE_NAME)") != std::string::npos)
            continue;
        const bool deleted = path.ends_with(" (deleted)");
        if (deleted) path.resize(path.size() - 10);
        out[path] = {f[2], std::stoll(f[6]), deleted};
    }
    return out;
}

}  // namespace recovery
