// The run's one archive replaces the one an earlier run stored, and takes
// over from it the entries of the files it leaves out. Where that earlier
// archive cannot be read (not an archive, an entry that does not match its
// CRC, sealed under another password), it may hold the only copy of a file
// left out: it stays as it is, and the run's archive goes beside it.

#include <gtest/gtest.h>

#include <zlib.h>

#include <map>
#include <optional>
#include <utility>

#include "backup/crypt/CryptFile.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/runner/archive/ZipCompressor.h"
#include "backup/zip/VCLUnZip.h"
#include "platform/core/ProgramFolder.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

// A namespace of its own: the unity build joins this file with others.
namespace onearchive {

using namespace runnertest;

// The first run of an encrypted case seals its archive under this. The case that changes the
// task's password leaves that archive as it is, so it still opens only with this one.
constexpr const char* kPassword = "pass word";

// The built-in compressor, with a file of the list gone just before the
// archive reads it: the run leaves that file out.
class GoneBeforeTheArchive : public TCustomCompressor {
public:
    // `gone` is removed only in CompressFiles; the other calls go straight to the built-in
    // compressor.
    GoneBeforeTheArchive(TTask& task, TRunContext& run, fs::path gone)
        : TCustomCompressor(&task, &run), zip_(task, run), gone_(std::move(gone))
    {
    }
    bool CompressFile(const std::string& file, const std::string& archive) override
    {
        return zip_.CompressFile(file, archive);
    }
    bool CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored) override
    {
        // The list was made before this call, so it still names the file, and the built-in
        // compressor meets a path that no longer exists. Removing a path that was never there is
        // no error, which lets a caller pass one to leave nothing out.
        fs::remove(gone_);
        return zip_.CompressFiles(files, archive, stored);
    }
    TFileFacts AsLeft(const std::string& file, const TFileFacts& asRead) const override
    {
        return zip_.AsLeft(file, asRead);
    }
    std::string LeftOutReason(const std::string& file) const override { return zip_.LeftOutReason(file); }
    TCarried CarryOver(const std::string& archive, const std::string& earlier,
                       const std::vector<std::string>& files) override
    {
        return zip_.CarryOver(archive, earlier, files);
    }
    // Answered here and not by the wrapped compressor, unlike the other overrides.
    bool CarriesOver() const override { return true; }

private:
    TZipCompressor zip_;
    fs::path gone_;
};

// Flips a byte of the data of `name`'s entry in the archive.
void damageEntry(const fs::path& archive, const std::string& name)
{
    // `name` must be an entry of the archive, since 0 is itself a valid place: that of a first
    // entry.
    std::uint64_t offset = 0;
    {
        TVCLUnZip read;
        read.SetZipName(str(archive));
        read.OpenArchive();
        for (std::size_t i = 0; i < read.EntryCount(); ++i)
            if (read.Entry(static_cast<long long>(i)).FullName() == name)
                offset = read.Entry(static_cast<long long>(i)).RelativeOffset();
    }
    std::string bytes = fwtest::readFile(archive);
    ASSERT_LT(offset + 30, bytes.size());
    // Zip numbers are little-endian. The cast to an unsigned byte comes first because a plain char
    // of 0x80 or more could widen to a negative number.
    const auto u16 = [&](std::size_t at) {
        return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
    };
    // A local header has 30 fixed bytes, with the name's length at 26 and the extra field's at 28;
    // both fields lie between it and the data. For "b.txt" with no extra field the data starts at
    // offset + 35, and the byte flipped below is at offset + 37.
    const std::size_t data = offset + 30 + u16(offset + 26) + u16(offset + 28);
    ASSERT_LT(data + 2, bytes.size());
    // XOR with a value other than zero changes the byte whatever it was. The file keeps its length
    // and its headers, so the archive still opens and the damage stays within this one entry.
    bytes[data + 2] = static_cast<char>(bytes[data + 2] ^ 0x5A);
    fwtest::writeFile(archive, bytes);
}

class OneArchive : public RunFixture {
protected:
    // The override outlives the fixture unless it is cleared, so the destructor sets it back to
    // empty for the tests that follow.
    OneArchive() { platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path()); }
    ~OneArchive() override { platform::setProgramFolderOverride({}); }

    void runWithout(TTask& task, const fs::path& gone)
    {
        // The checks after a run then see the lines of that run alone.
        log.lines.clear();
        TRunParts parts = TRunParts::Default();
        parts.compressor = [gone](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomCompressor> {
            return std::make_unique<GoneBeforeTheArchive>(t, r, gone);
        };
        // Set for every run, also those that encrypt nothing. The key limits are the ones
        // entriesOf opens archives with.
        parts.encryptor = [](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomEncryptor> {
            return std::make_unique<TExternalEncryptor>(t, &r, vkcrypt::KdfLimits{1, 8});
        };
        run(task, parts);
    }
    // The names an archive holds, each with its size and CRC.
    static std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> entriesOf(const fs::path& archive,
                                                                                    const std::string& password)
    {
        fs::path zip = archive;
        if (!password.empty()) {
            vkcrypt::Keyring keys(password, vkcrypt::KdfLimits{1, 8});
            zip = archive.string() + ".opened";
            // An ASSERT would not compile in a function that returns a value, so a password that
            // does not fit is recorded as a failure and the reading goes on.
            EXPECT_TRUE(keys.decryptFile(str(archive), str(zip)));
        }
        std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> entries;
        {
            TVCLUnZip read;
            read.SetZipName(str(zip));
            read.OpenArchive();
            for (std::size_t i = 0; i < read.EntryCount(); ++i) {
                const TZipHeaderInfo& entry = read.Entry(static_cast<long long>(i));
                // Size and CRC are those the entry records; nothing is unpacked. Entries of the
                // same name would count as one.
                entries[entry.FullName()] = {entry.UncompressedSize(), entry.Crc32};
            }
        }
        // Only the opened copy is removed, never the archive handed in, and only after the
        // reader's scope has ended.
        if (zip != archive) fs::remove(zip);
        return entries;
    }
};

TEST_F(OneArchive, AnEarlierArchiveThatCannotBeReadStaysBesideTheRunsOwn)
{
    struct Case {
        const char* name;
        bool ftp;
        bool encrypted;
        // A plain function pointer, so the cases' lambdas can capture nothing: what they change
        // has to come in as the stored file or the task.
        void (*spoil)(const fs::path& stored, TTask& task);
    };
    const std::vector<Case> cases = {
        {"not an archive", false, false, [](const fs::path& stored, TTask&) { fwtest::writeFile(stored, "no zip"); }},
        {"an entry that fails its CRC", false, false,
         [](const fs::path& stored, TTask&) { damageEntry(stored, "b.txt"); }},
        {"sealed under the password before", false, true,
         [](const fs::path&, TTask& task) { task.CryptPassword = "another pass word"; }},
        {"not an archive, on a server", true, false,
         [](const fs::path& stored, TTask&) { fwtest::writeFile(stored, "no zip"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        std::optional<fwtest::FtpServer> server;
        if (c.ftp) server.emplace();
        // The server's root is a local folder, so the same file checks serve both kinds of
        // destination.
        const fs::path folder = c.ftp ? server->root() / "backup" : dst;
        putFile(src / "a.txt", "alpha");
        putFile(src / "b.txt", std::string(3000, 'b') + "ravo");
        auto task = makeTask(c.name);
        if (c.ftp) setFtpServer(*task, *server);
        task->CompressUse = true;
        task->CompressType = "BUILTIN";
        task->CompressFilename = "backup.zip";
        if (c.encrypted) {
            task->CryptUse = true;
            task->CryptType = DefaultExternalEncryptors()[0].Name;
            task->CryptPassword = kPassword;
        }
        const fs::path stored = folder / (c.encrypted ? "backup." + task->GetEncryptorExtension() : "backup.zip");
        // No such file exists, so this run stores both files. The check for two entries makes sure
        // the earlier archive really holds b.txt before it is spoiled.
        runWithout(*task, dir / "nothing");
        ASSERT_EQ(entriesOf(stored, c.encrypted ? kPassword : "").size(), 2u) << log.dump(*task);

        c.spoil(stored, *task);
        // Read after the spoiling: the second run must keep even the damaged bytes exactly.
        const std::string earlier = fwtest::readFile(stored);
        runWithout(*task, src / "b.txt");

        EXPECT_EQ(fwtest::readFile(stored), earlier) << log.dump(*task);
        std::vector<fs::path> beside;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path() != stored && entry.path().extension() == stored.extension()) beside.push_back(entry.path());
        // A `continue` and not an ASSERT, so that the remaining cases still run and beside[0] is
        // never read from an empty list.
        if (beside.size() != 1) {
            ADD_FAILURE() << beside.size() << " archives beside the earlier one\n" << log.dump(*task);
            continue;
        }
        const std::string alpha = "alpha";
        const auto alphaCrc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(alpha.data()), static_cast<uInt>(alpha.size())));
        // The task's password as it is now: where the case changed it, the new archive must open
        // with the new one. The map must hold a.txt alone, at 5 bytes, with no entry for b.txt.
        EXPECT_EQ(entriesOf(beside[0], c.encrypted ? task->CryptPassword : ""),
                  (std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>{{"a.txt", {5, alphaCrc}}}));
        // (A password that no longer opens the earlier archive has a line of its own.)
        const std::string b = "\"" + str(src / "b.txt") + "\"";
        std::vector<std::string> aboutB;
        for (const std::string& line : log.texts(*task, ltError))
            if (line.find(b) != std::string::npos) aboutB.push_back(line);
        // Comparing the whole list also proves that the file is reported once and not repeated.
        // The reason is the system's text for a missing file.
        EXPECT_EQ(aboutB, std::vector<std::string>{b + " was not stored: " + std::generic_category().message(ENOENT)
                                                   + "; the earlier archive keeps its copy and stays beside this "
                                                     "run's."})
            << log.dump(*task);
    }
}

}  // namespace onearchive
