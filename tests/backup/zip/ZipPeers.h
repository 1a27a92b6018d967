#pragma once

// Real readers of ZIP archives: Info-ZIP's unzip, 7-Zip, Python's zipfile
// (Debian's own python3) and bsdtar. Every archive the tests make goes
// through all four.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ziptest {

struct PythonEntry {
    std::string name;
    std::uint64_t size = 0, compressedSize = 0;
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;
    std::string date;  // Y-M-D-h-m-s
    unsigned flags = 0;
};
struct PythonListing {
    bool ok = false;  // read and every entry's data checked
    std::vector<PythonEntry> entries;
    std::string output;
};
PythonListing ListWithPython(const std::filesystem::path& archive, const std::string& password = {});

struct PeerVerdict {
    std::string peer;
    bool ok = false;
    std::string output;
};

// Tests the archive with each peer, with the password if one is given;
// Python's listing, made on the way, goes to `python` when asked for.
std::vector<PeerVerdict> CheckWithPeers(const std::filesystem::path& archive, const std::string& password = {},
                                        PythonListing* python = nullptr);
// A gtest expectation that every peer accepts the archive; gives Python's
// listing of it, so a test reads a large archive through Python only once.
PythonListing ExpectPeersAccept(const std::filesystem::path& archive, const std::string& password = {});

// Runs a program and gives its exit code and standard output.
int Run(const std::vector<std::string>& argv, std::string* output = nullptr);

std::filesystem::path SourceDir();

}  // namespace ziptest
