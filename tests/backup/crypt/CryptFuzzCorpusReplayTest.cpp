#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/crypt/CryptFormat.h"
#include "tests/backup/crypt/CryptFuzzBody.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpora = fs::path(FW_TEST_SOURCE_DIR) / "tests/fuzz/corpus";

std::string plainOf(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
}

std::string readAll(int fd)
{
    std::string bytes;
    ::lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
}

// The plain bytes sealed with the stream target's fixed key.
std::string sealedWithFuzzKey(const std::string& plain, const vkcrypt::KeyParams& params)
{
    const int in = ::memfd_create("plain", MFD_CLOEXEC), out = ::memfd_create("sealed", MFD_CLOEXEC);
    EXPECT_EQ(::write(in, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
    ::lseek(in, 0, SEEK_SET);
    const auto key = FuzzCryptKey();
    EXPECT_TRUE(vkcrypt::encryptChunks(in, "plain", out, "sealed", key.data(), params));
    std::string sealed = readAll(out);
    ::close(in);
    ::close(out);
    return sealed;
}

// The seeds: files as each version of the writer made them (a salt per
// file, as the helper run once per file writes them; one salt per run, as
// a keyring writes them), and headers a reader refuses.
void writeSeeds()
{
    const fs::path stream = kCorpora / "crypt_stream", header = kCorpora / "crypt_header";
    fs::create_directories(stream);
    fs::create_directories(header);
    vkcrypt::KeyParams params{2, 64 * 1024, {}};
    for (std::size_t i = 0; i < params.salt.size(); ++i) params.salt[i] = static_cast<unsigned char>(0xA0 + i);
    const vkcrypt::KeyParams cheap{1, 8, params.salt};
    for (const auto& [name, size, with] : {std::tuple{"empty", std::size_t{0}, params}, std::tuple{"one-byte", std::size_t{1}, cheap},
                                           std::tuple{"short", std::size_t{100}, params},
                                           std::tuple{"two-chunks", vkcrypt::kChunkSize + 1, cheap}})
        fwtest::writeFile(stream / name, sealedWithFuzzKey(plainOf(size), with));

    const fwtest::TempDir dir;
    fwtest::writeFile(dir / "short", plainOf(100));
    fwtest::writeFile(dir / "two-chunks", plainOf(vkcrypt::kChunkSize + 1));
    fwtest::writeFile(dir / "empty", "");
    // A salt per file, at a cost the target derives.
    ASSERT_TRUE(vkcrypt::encryptFile((dir / "short").string(), (header / "salt-per-file-short").string(),
                                     kFuzzCryptPassword, {2, 64}));
    ASSERT_TRUE(vkcrypt::encryptFile((dir / "empty").string(), (header / "salt-per-file-empty").string(),
                                     kFuzzCryptPassword, {1, 8}));
    // One salt per run, for every file of the run.
    vkcrypt::Keyring run(kFuzzCryptPassword, {1, 8});
    ASSERT_TRUE(run.encryptFile((dir / "short").string(), (header / "salt-per-run-short").string()));
    ASSERT_TRUE(run.encryptFile((dir / "two-chunks").string(), (header / "salt-per-run-two-chunks").string()));
    // At the helper's own cost, as it stored them: checked, not derived.
    fs::copy_file(fs::path(FW_TEST_SOURCE_DIR) / "tests/backup/crypt/fixtures/v1-empty.crypt", header / "helper-empty",
                  fs::copy_options::overwrite_existing);
    // A version this program does not know, and limits beyond what it accepts.
    std::string unknown = fwtest::readFile(header / "salt-per-run-short");
    unknown[7] = 2;
    fwtest::writeFile(header / "version-2", unknown);
    std::string greedy = fwtest::readFile(header / "salt-per-run-short");
    greedy[12] = greedy[13] = greedy[14] = greedy[15] = '\xff';
    fwtest::writeFile(header / "too-much-memory", greedy);
}

void replay(const std::string& corpus, void (*body)(const std::uint8_t*, std::size_t))
{
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(kCorpora / corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string bytes = fwtest::readFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    EXPECT_GT(count, 0u);
}

}  // namespace

// The saved corpora of the format's fuzz targets go through the same
// bodies as under the fuzzer, so every input that once found a fault stays
// a test. FW_WRITE_FUZZ_SEEDS writes the seeds again.
TEST(CryptFuzzCorpus, ReplaysEverySavedInput)
{
    if (std::getenv("FW_WRITE_FUZZ_SEEDS")) writeSeeds();
    replay("crypt_stream", FuzzCryptStream);
    replay("crypt_header", FuzzCryptHeader);
}

// The seeds open as they should: the fixed key opens the stream seeds, the
// password the header seeds made at a cost the header target derives.
TEST(CryptFuzzCorpus, SeedsOpenWithTheTargetsKeyAndPassword)
{
    const fwtest::TempDir dir;
    for (const char* name : {"empty", "one-byte", "short", "two-chunks"}) {
        SCOPED_TRACE(name);
        const int in = ::open((kCorpora / "crypt_stream" / name).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::memfd_create("out", MFD_CLOEXEC);
        vkcrypt::Header header;
        ASSERT_TRUE(vkcrypt::readHeader(in, name, header));
        const auto key = FuzzCryptKey();
        EXPECT_TRUE(vkcrypt::decryptChunks(in, name, header, key.data(), out, "out"));
        EXPECT_GE(readAll(out).size(), std::string(name) == "two-chunks" ? vkcrypt::kChunkSize + 1 : 0);
        ::close(in);
        ::close(out);
    }
    vkcrypt::Keyring keys(kFuzzCryptPassword);
    for (const char* name : {"salt-per-file-short", "salt-per-file-empty", "salt-per-run-short", "salt-per-run-two-chunks"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(keys.decryptFile((kCorpora / "crypt_header" / name).string(), (dir / "out").string()));
    }
    EXPECT_EQ(keys.derivations(), 3);
}
