// The encrypted file format: round trips at the chunk edges, the layout a
// reader relies on, and every kind of damage refused without a file left.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// A full chunk once sealed: its plain bytes and 17 more. The damage test steps over the file in
// units of this size.
constexpr std::size_t kSealedChunk = vkcrypt::kChunkSize + 17;

std::string pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // The i / 7 term keeps the bytes from repeating every 256: byte 256 is 36 where i * 131 alone
    // would give 0 again. The whole repeats after 1792 bytes.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) % 256);
    return bytes;
}

std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    // The iterator yields hidden names too, so a temporary left behind shows up in the list.
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorted names can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Holds the three paths the tests work on. GoogleTest builds a new fixture for each test, so none
// sees another's files. seal() checks its own success, while open() hands its result back, because
// many tests expect a refusal.
class CryptFileTest : public ::testing::Test {
protected:
    // The plain file encrypted into "sealed.crypt".
    fs::path seal(const std::string& bytes, const std::string& password = "right")
    {
        fwtest::writeFile(plain_, bytes);
        const vkcrypt::Result result = vkcrypt::encryptFile(plain_.string(), sealed_.string(), password);
        // EXPECT and not ASSERT: ASSERT returns without a value, which a function returning a path
        // cannot do. After a failure here the test runs on.
        EXPECT_TRUE(result) << result.message;
        return sealed_;
    }

    vkcrypt::Result open(const std::string& password = "right")
    {
        return vkcrypt::decryptFile(sealed_.string(), opened_.string(), password);
    }

    // Must stay above the paths: members are initialised in the order of declaration, and the
    // three below are built from it.
    fwtest::TempDir dir_;
    fs::path plain_ = dir_ / "plain file.bin";
    fs::path sealed_ = dir_ / "sealed.crypt";
    fs::path opened_ = dir_ / "opened.bin";
};

TEST_F(CryptFileTest, RoundTripsAtTheChunkEdgesWithTheDocumentedSize)
{
    const std::size_t chunk = vkcrypt::kChunkSize;
    // The paths stay the same for all sizes, so from the second size on both directions also
    // replace an existing file.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        SCOPED_TRACE(size);
        const std::string bytes = pattern(size);
        seal(bytes);
        // Rounded up: chunk + 1 bytes make 2 chunks, 3 * chunk + 5 make 4. An empty file still
        // carries one sealed chunk, so it takes 17 bytes after the header, where the rounding
        // alone would give 0.
        const std::size_t chunks = size == 0 ? 1 : (size + chunk - 1) / chunk;
        EXPECT_EQ(fs::file_size(sealed_), vkcrypt::kHeaderSize + size + 17 * chunks);
        const vkcrypt::Result result = open();
        ASSERT_TRUE(result) << result.message;
        EXPECT_EQ(fwtest::readFile(opened_), bytes);
    }
}

// A result is written under a hidden name beside its own first: names up
// to the file system's limit are written and read back either way, and no
// temporary is left.
TEST_F(CryptFileTest, NamesUpToTheLimitAreWrittenBothWays)
{
    fwtest::writeFile(plain_, "long named");
    vkcrypt::Keyring keys("right");
    for (const std::size_t bytes : {std::size_t{240}, std::size_t{242}, std::size_t{246}, std::size_t{249},
                                    std::size_t{255}}) {
        SCOPED_TRACE(bytes);
        // Two-byte characters up to the edge, so that a cut can fall inside one.
        std::string name;
        while (name.size() + 2 <= bytes - 6) name += "\xc3\xbc";
        // Fills an odd remainder: for 255 the loop stops at 248 bytes, one 'x' makes 249, and the
        // ending brings it to 255. For 240 the loop reaches 234 by itself and nothing is added.
        name.append(bytes - 6 - name.size(), 'x');
        // A folder for each length, so that the count below sees just this pair of files.
        const fs::path folder = dir_ / std::to_string(bytes);
        fs::create_directories(folder);
        const fs::path sealed = folder / (name + ".crypt");
        const fs::path opened = folder / (name + std::string(6, 'o'));
        const vkcrypt::Result sealing = keys.encryptFile(plain_.string(), sealed.string());
        ASSERT_TRUE(sealing) << sealing.message;
        const vkcrypt::Result opening = keys.decryptFile(sealed.string(), opened.string());
        ASSERT_TRUE(opening) << opening.message;
        EXPECT_EQ(fwtest::readFile(opened), "long named");
        EXPECT_EQ(entries(folder).size(), 2u);
    }
}

TEST_F(CryptFileTest, HeaderCarriesMagicVersionLimitsAndAFreshSalt)
{
    // Sealed twice from the same text and password, so that whatever differs between the two files
    // comes from the sealing itself.
    seal("same text");
    const std::string first = fwtest::readFile(sealed_);
    seal("same text");
    const std::string second = fwtest::readFile(sealed_);

    EXPECT_EQ(first.substr(0, 7), "VKCRYPT");
    EXPECT_EQ(first[7], 1);
    // Numbers are stored with the lowest byte first, so this is 2. The length is passed because
    // the string would otherwise end at the first zero byte.
    EXPECT_EQ(first.substr(8, 4), std::string("\x02\0\0\0", 4));           // operations
    // Bytes 0, 0, 1, 0 with the lowest first: 1 * 65536.
    EXPECT_EQ(first.substr(12, 4), std::string("\0\0\x01\0", 4));          // 65536 KiB
    EXPECT_NE(first.substr(16, 16), second.substr(16, 16));                // salt
    EXPECT_EQ(first.find("same text"), std::string::npos);
}

TEST_F(CryptFileTest, AWrongPasswordWritesNothingAndKeepsAnOlderFile)
{
    seal(pattern(1000));
    // Something must stand at the destination already, or the test could not tell a kept file from
    // one never touched.
    fwtest::writeFile(opened_, "older");
    const vkcrypt::Result result = open("wrong");
    EXPECT_EQ(result.status, vkcrypt::Status::BadPassword);
    EXPECT_EQ(result.message, "wrong password or damaged file");
    EXPECT_EQ(fwtest::readFile(opened_), "older");
    // The exact list also rules out a temporary under a hidden name.
    EXPECT_EQ(entries(dir_.path()), (std::vector<std::string>{"opened.bin", "plain file.bin", "sealed.crypt"}));
}

TEST_F(CryptFileTest, DamageAnywhereIsRefusedAndLeavesNoFile)
{
    // Two full chunks and one of 100 bytes, so that there is a middle to damage, a pair of equal
    // length to swap and a short last chunk to cut.
    const std::string original = fwtest::readFile(seal(pattern(2 * vkcrypt::kChunkSize + 100)));
    struct Damage {
        const char* what;
        std::function<void(std::string&)> apply;
        // The default covers the rows that name no status. NotCrypt is expected where the magic or
        // the version does not match; a file that starts with both but fails later counts as
        // damaged, even when cut to 20 bytes.
        vkcrypt::Status status = vkcrypt::Status::BadPassword;
    };
    // The inner lambda copies the offset, since the parameter is gone by the time the damage is
    // applied. Flipping one bit always changes the byte, whatever it held.
    const auto flip = [](std::size_t at) { return [at](std::string& b) { b[at] = static_cast<char>(b[at] ^ 0x01); }; };
    const std::size_t header = vkcrypt::kHeaderSize;
    // Offsets follow the header's layout: 8 is the lowest byte of the operations (2 becomes 3), 15
    // the highest byte of the memory limit (0x7f there asks for 2130771968 KiB), 20 lies in the
    // salt and 40 in the stream header. Cutting at a chunk's end leaves two intact chunks, which
    // must still be refused as incomplete.
    const std::vector<Damage> damages{
        {"a byte in the middle of the second chunk", flip(header + kSealedChunk + kSealedChunk / 2)},
        {"the operations limit", flip(8)},
        {"the memory limit, beyond what a reader accepts", [](std::string& b) { b[15] = '\x7f'; }},
        {"the salt", flip(20)},
        {"the stream header", flip(40)},
        {"the last byte", flip(original.size() - 1)},
        {"one byte cut off", [](std::string& b) { b.pop_back(); }},
        {"the last chunk cut off", [&](std::string& b) { b.resize(header + 2 * kSealedChunk); }},
        {"only the header left", [&](std::string& b) { b.resize(header); }},
        {"half a header", [&](std::string& b) { b.resize(20); }},
        {"a byte appended", [](std::string& b) { b += 'x'; }},
        {"chunks swapped",
         [&](std::string& b) {
             // Both chunks are copied out before either is replaced; otherwise the second
             // replacement would write back what the first had just put there. Equal lengths keep
             // the file's size and the third chunk's place.
             const std::string one = b.substr(header, kSealedChunk);
             const std::string two = b.substr(header + kSealedChunk, kSealedChunk);
             b.replace(header, kSealedChunk, two);
             b.replace(header + kSealedChunk, kSealedChunk, one);
         }},
        {"another magic", flip(0), vkcrypt::Status::NotCrypt},
        {"a later version", [](std::string& b) { b[7] = 2; }, vkcrypt::Status::NotCrypt},
        {"an empty file", [](std::string& b) { b.clear(); }, vkcrypt::Status::NotCrypt},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        // Starts from the intact file for each row, so damages do not add up.
        std::string bytes = original;
        damage.apply(bytes);
        fwtest::writeFile(sealed_, bytes);
        const vkcrypt::Result result = open();
        EXPECT_EQ(result.status, damage.status) << result.message;
        // Nothing in this test opens successfully before, so any file here would come from a
        // refused one.
        EXPECT_FALSE(fs::exists(opened_));
        EXPECT_EQ(entries(dir_.path()).size(), 2u);  // the plain file and the damaged one
    }
}

TEST_F(CryptFileTest, UnreadableSourceAndUnwritableFolderAreSaidAsSuch)
{
    vkcrypt::Result result = vkcrypt::encryptFile((dir_ / "missing").string(), sealed_.string(), "pw");
    EXPECT_EQ(result.status, vkcrypt::Status::ReadError);
    EXPECT_NE(result.message.find("No such file or directory"), std::string::npos) << result.message;

    // On Linux a folder can be opened for reading and fails at the read itself, so this takes
    // another way to the same status than the missing file.
    result = vkcrypt::encryptFile(dir_.path().string(), sealed_.string(), "pw");
    EXPECT_EQ(result.status, vkcrypt::Status::ReadError);

    fwtest::writeFile(plain_, "x");
    // The source is readable here and the destination's folder is missing: encrypting does not
    // create it, and the status names the writing side.
    result = vkcrypt::encryptFile(plain_.string(), (dir_ / "no folder" / "x.crypt").string(), "pw");
    EXPECT_EQ(result.status, vkcrypt::Status::WriteError);
    // Checks the first two calls, which had this path as their destination.
    EXPECT_FALSE(fs::exists(sealed_));
}

// A keyring derives its key once for everything it encrypts: every file
// carries its salt and a stream header of its own. Decrypting derives once
// per distinct salt, also from several threads at once.
TEST(CryptKeyring, DerivesOnceForWhatItEncryptsAndOncePerSaltItOpens)
{
    const fwtest::TempDir dir;
    const vkcrypt::KdfLimits cheap{1, 64};
    vkcrypt::Keyring first("pw", cheap);
    vkcrypt::Keyring second("pw", cheap);
    constexpr int kFiles = 12;
    std::vector<std::thread> threads;
    // Thread t takes files t, t + 4 and t + 8. Files 0, 3, 6 and 9 go to the second keyring, one
    // from each thread, so both keyrings are used from all four threads.
    for (int t = 0; t < 4; ++t) {
        // The index is copied because the loop changes it while the thread runs; the rest is taken
        // by reference and outlives the join below.
        threads.emplace_back([&, t] {
            for (int i = t; i < kFiles; i += 4) {
                const fs::path plain = dir / ("plain" + std::to_string(i));
                fwtest::writeFile(plain, pattern(static_cast<std::size_t>(i) * 9000));
                vkcrypt::Keyring& keys = i % 3 == 0 ? second : first;
                const vkcrypt::Result result = keys.encryptFile(plain.string(), (dir / ("sealed" + std::to_string(i))).string());
                EXPECT_TRUE(result) << result.message;
            }
        });
    }
    // The counters and the files are read after this, when no thread works on them any more.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(first.derivations(), 1);
    EXPECT_EQ(second.derivations(), 1);

    std::set<std::string> salts, streamHeaders;
    for (int i = 0; i < kFiles; ++i) {
        const std::string sealed = fwtest::readFile(dir / ("sealed" + std::to_string(i)));
        // The salt takes bytes 16 to 31 and the stream header bytes 32 to 55.
        salts.insert(sealed.substr(16, 16));
        streamHeaders.insert(sealed.substr(32, 24));
    }
    // Two keyrings, two salts; the twelve stream headers must all differ, since files of one
    // keyring share a key.
    EXPECT_EQ(salts.size(), 2u);
    EXPECT_EQ(streamHeaders.size(), static_cast<std::size_t>(kFiles));

    // Built without the cheap limits and still able to open the files: the limits for opening come
    // from the file's header.
    vkcrypt::Keyring opener("pw");
    // The threads were joined above; destroying one that is still joinable would end the program.
    threads.clear();
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            // Steps of 3 match the split above: thread 0 gets the second keyring's files, while
            // threads 1 and 2 share the first one's salt and may ask for its key at the same
            // moment.
            for (int i = t; i < kFiles; i += 3) {
                const fs::path opened = dir / ("opened" + std::to_string(i));
                const vkcrypt::Result result =
                    opener.decryptFile((dir / ("sealed" + std::to_string(i))).string(), opened.string());
                EXPECT_TRUE(result) << result.message;
                EXPECT_EQ(fwtest::readFile(opened), pattern(static_cast<std::size_t>(i) * 9000));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(opener.derivations(), 2);

    // A wrong password is refused for each file however often it is tried.
    vkcrypt::Keyring wrong("pW");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(wrong.decryptFile((dir / "sealed1").string(), (dir / "x").string()).status,
                  vkcrypt::Status::BadPassword);
    // Two attempts, one derivation: a key that failed to open the file is kept for its salt like
    // one that worked.
    EXPECT_EQ(wrong.derivations(), 1);
    EXPECT_FALSE(fs::exists(dir / "x"));
    EXPECT_TRUE(opener.holds("pw"));
    EXPECT_FALSE(opener.holds("pw "));
    EXPECT_FALSE(opener.holds(""));
}

// Files of the time each had a salt of its own still open, each with a
// derivation of its own.
TEST(CryptKeyring, FilesWithASaltEachOpenWithADerivationEach)
{
    const fwtest::TempDir dir;
    fwtest::writeFile(dir / "plain", "text");
    // The free function draws a new salt on each call, unlike a keyring, so the three files share
    // none although password and limits are the same.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(vkcrypt::encryptFile((dir / "plain").string(), (dir / std::to_string(i)).string(), "pw", {1, 64}));
    vkcrypt::Keyring opener("pw");
    // The second round meets known salts: six files opened, three derivations.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(opener.decryptFile((dir / std::to_string(i)).string(), (dir / "out").string()));
            EXPECT_EQ(fwtest::readFile(dir / "out"), "text");
        }
    EXPECT_EQ(opener.derivations(), 3);
}

// Files of a salt each, opened from several threads: their keys are
// derived side by side, never more at once than the memory given holds
// (and one when it holds less than one), each once.
TEST(CryptKeyring, KeysOfDistinctSaltsAreDerivedWithinTheMemoryGiven)
{
    const fwtest::TempDir dir;
    constexpr int kFiles = 8;
    constexpr std::uint32_t kMemoryKiB = 1024;
    for (int i = 0; i < kFiles; ++i) {
        // A text of its own for each file, so that a key or result mixed up between threads would
        // be noticed.
        fwtest::writeFile(dir / "plain", "text " + std::to_string(i));
        ASSERT_TRUE(vkcrypt::encryptFile((dir / "plain").string(), (dir / std::to_string(i)).string(), "pw",
                                         {1, kMemoryKiB}));
    }
    // Less than one derivation's memory, exactly one, and three. The permitted numbers at once are
    // 1, 1 and 3.
    for (const std::size_t budgetKiB : {std::size_t{1}, std::size_t{kMemoryKiB}, std::size_t{3 * kMemoryKiB}}) {
        SCOPED_TRACE(budgetKiB);
        vkcrypt::Keyring opener("pw", {}, budgetKiB);
        std::vector<std::thread> threads;
        for (int i = 0; i < kFiles; ++i) {
            threads.emplace_back([&, i] {
                const fs::path opened = dir / ("opened" + std::to_string(i));
                const vkcrypt::Result result = opener.decryptFile((dir / std::to_string(i)).string(), opened.string());
                EXPECT_TRUE(result) << result.message;
                EXPECT_EQ(fwtest::readFile(opened), "text " + std::to_string(i));
            });
        }
        for (std::thread& thread : threads) thread.join();
        EXPECT_EQ(opener.derivations(), kFiles);
        EXPECT_GE(opener.mostDerivationsAtOnce(), 1);
        // An upper bound alone, since the scheduler decides whether three derivations really
        // overlap. For a budget of 1 the division gives 0, which max raises to 1.
        EXPECT_LE(opener.mostDerivationsAtOnce(), static_cast<int>(std::max<std::size_t>(budgetKiB / kMemoryKiB, 1)));
    }
}

// The result is made, written and renamed through the folder's
// descriptor: a link put in the folder's place meanwhile leads nowhere.
TEST(CryptKeyring, DecryptingIntoAnOpenFolderIgnoresWhatTakesItsPath)
{
    const fwtest::TempDir dir;
    fwtest::writeFile(dir / "plain", "text");
    ASSERT_TRUE(vkcrypt::encryptFile((dir / "plain").string(), (dir / "sealed").string(), "pw", {1, 64}));
    fs::create_directories(dir / "folder");
    fs::create_directories(dir / "outside");
    // O_PATH gives a descriptor that stands for the folder itself and serves as the base for calls
    // relative to it, though not for reading it.
    const int folder = ::open((dir / "folder").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    // The descriptor follows the folder to its new name; the old path then becomes a link to
    // "outside". This has to come after the open, or the descriptor would not refer to the real
    // folder.
    fs::rename(dir / "folder", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "folder");

    vkcrypt::Keyring opener("pw");
    // The path passed last now leads through the link, so a result written by path would land in
    // "outside".
    const vkcrypt::Result result =
        opener.decryptInto((dir / "sealed").string(), folder, "out", (dir / "folder" / "out").string());
    ::close(folder);
    ASSERT_TRUE(result) << result.message;
    EXPECT_EQ(fwtest::readFile(dir / "moved" / "out"), "text");
    // The result alone: the temporary was made in this folder too and is gone.
    EXPECT_EQ(entries(dir / "moved"), std::vector<std::string>{"out"});
    EXPECT_EQ(entries(dir / "outside"), std::vector<std::string>{});
}

// Files written before keys were derived once per run (one salt per file),
// committed as the helper of that time made them.
TEST(CryptFileCompatibility, FilesOfTheFirstFormatMadeEarlierStillOpen)
{
    std::string lines;
    for (int i = 0; lines.size() < vkcrypt::kChunkSize + 1000; ++i) {
        char line[80];
        // Must stay letter for letter, as the committed file was made from this text. A line takes
        // 69 characters and the closing zero, which fits the 80.
        std::snprintf(line, sizeof line, "line %05d of a file encrypted before keys were derived once per run\n", i);
        lines += line;
    }
    // The loop stops at the first whole line past the length; the cut makes it exact, one full
    // chunk and 1000 bytes of a second.
    lines.resize(vkcrypt::kChunkSize + 1000);
    const fs::path fixtures = fs::path(FW_TEST_SOURCE_DIR) / "tests/backup/crypt/fixtures";
    const fwtest::TempDir dir;
    // The pair type is spelled out because a braced list in a range-for needs elements of one
    // deducible type.
    for (const auto& [name, plain] : {std::pair<std::string, std::string>{"v1-two-chunks.crypt", lines},
                                      std::pair<std::string, std::string>{"v1-empty.crypt", ""}}) {
        SCOPED_TRACE(name);
        // Results go to the temporary folder, so the committed files are read and never written.
        const fs::path opened = dir / (name + ".out");
        vkcrypt::Result result = vkcrypt::decryptFile((fixtures / name).string(), opened.string(), "Old file, 2026!");
        ASSERT_TRUE(result) << result.message;
        EXPECT_EQ(fwtest::readFile(opened), plain);
        // Differs from the right password in the case of one letter.
        result = vkcrypt::decryptFile((fixtures / name).string(), (dir / "wrong").string(), "old file, 2026!");
        EXPECT_EQ(result.status, vkcrypt::Status::BadPassword);
    }
}

}  // namespace
