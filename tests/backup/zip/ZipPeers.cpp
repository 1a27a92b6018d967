#include "tests/backup/zip/ZipPeers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/process/ChildProcess.h"

namespace ziptest {

std::filesystem::path SourceDir()
{
    return FW_TEST_SOURCE_DIR;
}

int Run(const std::vector<std::string>& argv, std::string* output)
{
    const auto run = platform::process::runCaptured(argv, 64 << 20);
    if (output) *output = run.output;
    if (run.startError) return -1;
    return run.status.shellCode();
}

std::vector<PeerVerdict> CheckWithPeers(const std::filesystem::path& archive, const std::string& password,
                                        PythonListing* pythonListing)
{
    const std::string a = archive.string();
    std::vector<PeerVerdict> verdicts;
    const auto check = [&](const std::string& peer, const std::vector<std::string>& argv) {
        PeerVerdict v{peer};
        v.ok = Run(argv, &v.output) == 0;
        verdicts.push_back(v);
    };
    std::vector<std::string> unzip{"unzip", "-t", "-qq"};
    if (!password.empty()) unzip.insert(unzip.end(), {"-P", password});
    unzip.push_back(a);
    check("unzip", unzip);
    // unzip warns (exit code 1) about an archive without entries.
    if (!verdicts.back().ok && verdicts.back().output.find("zipfile is empty") != std::string::npos)
        verdicts.back().ok = true;
    check("7z", {"7z", "t", "-p" + password, a});
    PythonListing python = ListWithPython(archive, password);
    verdicts.push_back({"python", python.ok, python.output});
    if (pythonListing) *pythonListing = std::move(python);
    std::vector<std::string> bsdtar{"bsdtar"};
    if (!password.empty()) bsdtar.insert(bsdtar.end(), {"--passphrase", password});
    bsdtar.insert(bsdtar.end(), {"-xOf", a});
    check("bsdtar", bsdtar);
    return verdicts;
}

PythonListing ExpectPeersAccept(const std::filesystem::path& archive, const std::string& password)
{
    PythonListing python;
    for (const PeerVerdict& v : CheckWithPeers(archive, password, &python))
        EXPECT_TRUE(v.ok) << v.peer << " refuses " << archive << ":\n" << v.output.substr(0, 4000);
    return python;
}

PythonListing ListWithPython(const std::filesystem::path& archive, const std::string& password)
{
    PythonListing listing;
    const std::string script = (SourceDir() / "tests/backup/zip/peers/zipcheck.py").string();
    const int code = Run({"/usr/bin/python3", script, archive.string(), password}, &listing.output);
    std::istringstream lines(listing.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "OK") {
            listing.ok = code == 0;
            continue;
        }
        std::istringstream fields(line);
        std::string hex, crc;
        PythonEntry e;
        if (!(fields >> hex >> e.size >> e.compressedSize >> crc >> e.offset >> e.date >> e.flags)) continue;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            e.name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        e.crc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
        listing.entries.push_back(e);
    }
    return listing;
}

}  // namespace ziptest
