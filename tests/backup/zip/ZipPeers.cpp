/*
 * Runs outside ZIP programs on an archive and turns their exit codes and output into verdicts for
 * the tests. Each check goes through Run, which starts one child process; CheckWithPeers starts
 * four of them at once and collects the results in a fixed order. Python's run also yields a
 * parsed listing, which ExpectPeersAccept hands on after reporting each refusal.
 */
#include "tests/backup/zip/ZipPeers.h"

#include <gtest/gtest.h>

#include <future>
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
    // A program that could not be started gives -1, which is not 0, so a peer that is not
    // installed counts as a refusal and not as a pass.
    if (run.startError) return -1;
    return run.status.shellCode();
}

std::vector<PeerVerdict> CheckWithPeers(const std::filesystem::path& archive, const std::string& password,
                                        PythonListing* pythonListing)
{
    const std::string a = archive.string();
    // The peers read the archive side by side: an entry of gigabytes costs
    // each of them many seconds.
    struct Started {
        std::string peer;
        std::future<PeerVerdict> verdict;
    };
    std::vector<Started> started;
    // The lambda run by std::async owns its copies of the name and the arguments, because `start`
    // returns while the peer is still running.
    const auto start = [&](const std::string& peer, std::vector<std::string> argv) {
        started.push_back({peer, std::async(std::launch::async, [peer, argv = std::move(argv)] {
                               PeerVerdict v{peer};
                               v.ok = Run(argv, &v.output) == 0;
                               return v;
                           })});
    };
    std::vector<std::string> unzip{"unzip", "-t", "-qq"};
    if (!password.empty()) unzip.insert(unzip.end(), {"-P", password});
    unzip.push_back(a);
    start("unzip", unzip);
    // 7z gets -p even without a password, so that it does not stop to ask for one.
    start("7z", {"7z", "t", "-p" + password, a});
    // This task holds references to the parameters, so it must end before the function returns;
    // python.get() below waits for it.
    std::future<PythonListing> python =
        std::async(std::launch::async, [&archive, &password] { return ListWithPython(archive, password); });
    std::vector<std::string> bsdtar{"bsdtar"};
    if (!password.empty()) bsdtar.insert(bsdtar.end(), {"--passphrase", password});
    // -O sends the extracted data to standard output: each entry is read in full, yet nothing is
    // written to disk.
    bsdtar.insert(bsdtar.end(), {"-xOf", a});
    start("bsdtar", bsdtar);

    std::vector<PeerVerdict> verdicts;
    // Results are taken in starting order, not finishing order, so verdicts[0] is unzip, as the
    // next step needs.
    for (Started& s : started) verdicts.push_back(s.verdict.get());
    // unzip warns (exit code 1) about an archive without entries.
    if (!verdicts[0].ok && verdicts[0].output.find("zipfile is empty") != std::string::npos) verdicts[0].ok = true;
    PythonListing listing = python.get();
    // The listing is copied from here before it is moved out below.
    verdicts.push_back({"python", listing.ok, listing.output});
    if (pythonListing) *pythonListing = std::move(listing);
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
            // "OK" alone is not enough: the script must also have exited with 0.
            listing.ok = code == 0;
            continue;
        }
        std::istringstream fields(line);
        std::string hex, crc;
        PythonEntry e;
        // Lines that do not parse as an entry, such as an error message, are skipped here but stay
        // in listing.output.
        if (!(fields >> hex >> e.size >> e.compressedSize >> crc >> e.offset >> e.date >> e.flags)) continue;
        // Names arrive as hex digits, so spaces and non-ASCII bytes survive the splitting at
        // blanks: "612e" gives "a.".
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            e.name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        e.crc = static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16));
        listing.entries.push_back(e);
    }
    return listing;
}

}  // namespace ziptest
