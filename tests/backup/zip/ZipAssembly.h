#pragma once

// Archives put together in a test from the record layer, zlib and the
// cipher, before any writer: what peers must accept from our records.

#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

struct AssemblyEntry {
    std::string name;  // "dir/" for a folder entry
    std::string data;
    bool deflate = true;
};

struct AssemblyOptions {
    std::string password;
    std::string comment;
    bool forceZip64 = false;  // every wide value behind its marker, small as it is
};

void AssembleArchive(const std::filesystem::path& file, const std::vector<AssemblyEntry>& entries,
                     const AssemblyOptions& options = {});

// Raw deflate (no zlib header) at level 6.
std::string RawDeflate(const std::string& data);

}  // namespace ziptest
