// A folder that cannot be read never costs a stored file: whole runs with
// obsolete files deleted or moved, after the source (or part of it, or the
// destination of a synchronise) became unreadable.

#include <gtest/gtest.h>

#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/ThrottledCopy.h"
#include "platform/logon/PamUserLogon.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

std::map<std::string, std::string> contentsUnder(const fs::path& root)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) found[fs::relative(entry.path(), root).string()] = fwtest::readFile(entry.path());
    return found;
}

enum class Fault {
    None,                // control: an empty but readable source
    SourceRootMissing,   // the source folder moved away
    ListingFails,        // a subfolder's listing fails (through the listing seam)
    SubfolderForbidden,  // a subfolder of mode 000, the run as another user
    SyncDestinationMissing,
};

struct FaultCase {
    const char* name;
    Fault fault;
    TDeleteKind deleteKind;
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

// A PAM service of the test's own that takes the password "secret" for any user.
struct OtherUser {
    explicit OtherUser(const fs::path& root) : pam(root / "pam")
    {
        fs::create_directories(pam);
        fwtest::writeFile(pam / "check", "#!/bin/sh\n[ \"$(tr -d '\\000')\" = secret ]\n");
        fs::permissions(pam / "check", fs::perms::owner_all);
        fwtest::writeFile(pam / "fwtest", "auth required pam_exec.so quiet expose_authtok " + str(pam / "check")
                                              + "\naccount required pam_permit.so\n");
        previous = platform::logon::installUserLogon(
            std::make_shared<platform::logon::PamUserLogon>("fwtest", str(pam)));
    }
    ~OtherUser() { platform::logon::installUserLogon(previous); }

    fs::path pam;
    std::shared_ptr<platform::logon::UserLogon> previous;
};

class DataSafety : public RunFixture, public testing::WithParamInterface<FaultCase> {};

}  // namespace

TEST_P(DataSafety, NothingStoredIsDeletedOrMovedBecauseAFolderCouldNotBeRead)
{
    const FaultCase& c = GetParam();
    const bool asOtherUser = c.fault == Fault::SubfolderForbidden;
    if (asOtherUser && ::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";

    // Folders another user can reach when the run switches to "nobody".
    std::string shared = "/tmp/fw-safety-XXXXXX";
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    const fs::path root = shared;
    fs::permissions(root, fs::perms::all);
    std::optional<OtherUser> user;
    if (asOtherUser) user.emplace(root);
    const fs::path source = root / "src", destination = root / "dst";
    putFile(source / "a.txt", "a");
    putFile(source / "sub/b.txt", "bb");
    putFile(source / "sub/deeper/c.txt", "ccc");
    fs::create_directories(destination);
    for (const fs::path& folder : {source, source / "sub", source / "sub/deeper", destination})
        fs::permissions(folder, fs::perms::all);
    setSettings([&](TGlobalSettings& s) {
        s.TempDirDefault = false;
        s.TempDirCustom = str(root);
    });

    auto task = makeTask();
    task->SourceFolders[0].Folder = str(source);
    task->DestLocal = str(destination);
    task->DeleteKind = c.deleteKind;
    if (c.fault == Fault::SyncDestinationMissing) task->TaskAction = taSynchronize;
    if (asOtherUser) {
        task->AuthUser = "nobody";
        task->AuthPassword = "secret";
    }
    run(*task);
    ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);

    const fs::path storedRoot = c.fault == Fault::SyncDestinationMissing ? source : destination;
    const auto storedBefore = contentsUnder(storedRoot);
    const fs::path indexFile = storedRoot / task->GetIndexFileName();
    const std::string indexBefore = fwtest::readFile(indexFile);
    const auto entriesBefore = indexEntries(indexFile);
    ASSERT_EQ(entriesBefore.size(), 3u);

    TRunParts parts = TRunParts::Default();
    switch (c.fault) {
    case Fault::None:
        fs::remove_all(source);
        fs::create_directories(source);
        fs::permissions(source, fs::perms::all);
        break;
    case Fault::SourceRootMissing: fs::rename(source, root / "moved-away"); break;
    case Fault::ListingFails:
        parts.lister = [sub = str(source / "sub")](const std::string& folder, std::uint32_t wanted) {
            TFolderEntries entries = ListFolder(folder, wanted);
            if (folder == sub) entries.error = std::make_error_code(std::errc::io_error);
            return entries;
        };
        break;
    case Fault::SubfolderForbidden: fs::permissions(source / "sub", fs::perms::none); break;
    case Fault::SyncDestinationMissing: fs::rename(destination, root / "unmounted"); break;
    }
    log.lines.clear();
    run(*task, parts);
    if (asOtherUser) fs::permissions(source / "sub", fs::perms::all);

    const auto storedAfter = contentsUnder(storedRoot);
    const auto entriesAfter = indexEntries(indexFile);
    switch (c.fault) {
    case Fault::None:
        // Readable and empty: the stored files are obsolete and handled.
        EXPECT_FALSE(fs::exists(destination / "a.txt")) << log.dump(*task);
        EXPECT_FALSE(fs::exists(destination / "sub/b.txt"));
        EXPECT_TRUE(entriesAfter.empty());
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        break;
    case Fault::SourceRootMissing:
    case Fault::SyncDestinationMissing:
        // The run ends before anything is judged; the index is as it was.
        EXPECT_EQ(storedAfter, storedBefore) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(indexFile), indexBefore);
        EXPECT_TRUE(log.has(*task, ltError, "Can't read folder")) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltAborted));
        EXPECT_FALSE(fs::exists(c.fault == Fault::SourceRootMissing ? source : destination))
            << "no folder is made for a root that is gone";
        break;
    case Fault::ListingFails:
    case Fault::SubfolderForbidden:
        // The unreadable part keeps its copies and their index dates; the
        // rest of the run goes on.
        for (const char* name : {"sub/b.txt", "sub/deeper/c.txt"}) {
            EXPECT_EQ(storedAfter.count(name), 1u) << name << "\n" << log.dump(*task);
            const std::string entry = str(destination / name);
            ASSERT_EQ(entriesAfter.count(entry), 1u) << entry;
            EXPECT_EQ(entriesAfter.at(entry), entriesBefore.at(entry));
        }
        EXPECT_EQ(storedAfter, storedBefore);
        EXPECT_EQ(log.texts(*task, ltError).size(), 1u) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltError, "Can't read folder \"" + str(source / "sub") + "\"")) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltFinished));
        EXPECT_NE(summary(*task).find("1 errors"), std::string::npos) << summary(*task);
        break;
    }
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, DataSafety,
    testing::Values(FaultCase{"EmptySourceDeletes", Fault::None, adkDelete},
                    FaultCase{"SourceRootMissingDelete", Fault::SourceRootMissing, adkDelete},
                    FaultCase{"SourceRootMissingMove", Fault::SourceRootMissing, adkMoveSameFolder},
                    FaultCase{"ListingFailsDelete", Fault::ListingFails, adkDelete},
                    FaultCase{"ListingFailsMove", Fault::ListingFails, adkMoveSameFolder},
                    FaultCase{"SubfolderForbiddenDelete", Fault::SubfolderForbidden, adkDelete},
                    FaultCase{"SubfolderForbiddenMove", Fault::SubfolderForbidden, adkMoveSameFolder},
                    FaultCase{"SyncDestinationMissingDelete", Fault::SyncDestinationMissing, adkDelete},
                    FaultCase{"SyncDestinationMissingMove", Fault::SyncDestinationMissing, adkMoveSameFolder}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A folder that can be listed but not entered (mode 644), or whose rights
// go between its listing and the read of its files: each file it holds is
// an error naming it and counted as not stored, never passed over as gone,
// and a move deletes none of them. The run is another user's, so that the
// folder's rights bind it.
TEST_F(RunFixture, EveryFileOfAFolderThatCannotBeEnteredIsNamedAndCounted)
{
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    enum class Rights { Listable, GoneAfterListing };
    struct Case {
        const char* name;
        Rights rights;
        TTaskAction action;
    };
    const Case cases[] = {{"mode 644, copy", Rights::Listable, taBackup},
                          {"mode 644, move", Rights::Listable, taMove},
                          {"mode 000 after its listing, move", Rights::GoneAfterListing, taMove}};
    const std::vector<std::string> held = {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string shared = "/tmp/fw-entered-XXXXXX";
        ASSERT_NE(::mkdtemp(shared.data()), nullptr);
        const fs::path root = shared;
        fs::permissions(root, fs::perms::all);
        OtherUser user(root);
        const fs::path source = root / "src", destination = root / "dst", sub = source / "sub";
        putFile(source / "a.txt", "a");
        for (const std::string& name : held) putFile(sub / name, name);
        fs::create_directories(destination);
        for (const fs::path& folder : {source, sub, destination}) fs::permissions(folder, fs::perms::all);
        setSettings([&](TGlobalSettings& s) {
            s.TempDirDefault = false;
            s.TempDirCustom = str(root);
        });
        auto task = makeTask();
        task->SourceFolders[0].Folder = str(source);
        task->DestLocal = str(destination);
        task->TaskAction = c.action;
        task->AuthUser = "nobody";
        task->AuthPassword = "secret";
        TRunParts parts = TRunParts::Default();
        if (c.rights == Rights::Listable) {
            fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                     | fs::perms::others_read);
        } else {
            // The run's user takes the rights away: the folder is its own.
            const passwd* nobody = ::getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            ASSERT_EQ(::chown(sub.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
            parts.lister = [folder = str(sub)](const std::string& listed, std::uint32_t wanted) {
                TFolderEntries entries = ListFolder(listed, wanted);
                if (listed == folder) fs::permissions(folder, fs::perms::none);
                return entries;
            };
        }
        log.lines.clear();
        run(*task, parts);
        fs::permissions(sub, fs::perms::all);

        const auto errors = log.texts(*task, ltError);
        for (const std::string& name : held) {
            const std::string path = "\"" + str(sub / name) + "\"";
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [&](const std::string& line) { return line.find(path) != line.npos; }),
                      1)
                << name << "\n" << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(sub / name), name) << "its source stays";
            EXPECT_FALSE(fs::exists(destination / "sub" / name));
        }
        EXPECT_TRUE(log.has(*task, ltSummary, "Files not stored: 5.")) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(destination / "a.txt"), "a");
        EXPECT_EQ(fs::exists(source / "a.txt"), c.action != taMove);
        EXPECT_TRUE(log.has(*task, ltFinished)) << log.dump(*task);
        fs::remove_all(root);
    }
}

// ---- Runs that end before their end ----

// Runs that stop (an obsolete file whose archive folder cannot be made) or
// are killed before they write their index never cost an old version: the
// next run can tell a copy that holds the source already, which never
// becomes a version of itself.
TEST_F(RunFixture, RunsThatEndEarlyKeepTheVersionsTheSettingsKeep)
{
    struct Case {
        const char* name;
        bool killedBeforeIndex;  // else stopped by the archive folder
    };
    for (const Case& c : {Case{"stopped", false}, Case{"killed before its index", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) putFile(src / name, "v1");
        auto task = makeTask(c.name);
        task->VersionsKeepType = vkSameFolder;
        task->VersionsKeepFilesNum = 2;
        if (!c.killedBeforeIndex) {
            task->DeleteKind = adkMoveArcFolder;
            task->ArchiveFolder = "archive";  // relative: never made
        }
        run(*task);
        const fs::path index = dst / task->GetIndexFileName();
        ASSERT_TRUE(fs::exists(index)) << log.dump(*task);
        const std::string indexBefore = fwtest::readFile(index);

        fs::remove(src / "e.txt");
        putFile(src / "a.txt", "v2", kBaseTime + 100);
        for (int i = 0; i < 4; ++i) {
            log.lines.clear();
            run(*task);
            if (c.killedBeforeIndex) {
                fwtest::writeFile(index, indexBefore);
            } else {
                EXPECT_TRUE(log.has(*task, ltError, "archive/\" (Description: the folder is not a full path"))
                    << log.dump(*task);
                EXPECT_FALSE(log.has(*task, ltFile, "\"\".")) << log.dump(*task);
            }
        }

        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "v2");
        std::vector<std::string> versions;
        for (const std::string& name : namesIn(dst))
            if (name.starts_with("a (Version ")) versions.push_back(fwtest::readFile(dst / name));
        EXPECT_EQ(versions, std::vector<std::string>{"v1"}) << log.dump(*task);
    }
}

// ---- Leftovers of a crashed copy ----

TEST_F(RunFixture, ALeftoverTemporaryCopyIsNeverTakenForAFileAndGoesOnceItsFileIsStoredAgain)
{
    putFile(src / "a.txt", "new", kBaseTime + 100);
    putFile(dst / "a.txt", "old", kBaseTime);
    const std::string leftover = platform::files::makeCopyTemporaryName("a.txt");
    const std::string another = platform::files::makeCopyTemporaryName("other.txt");
    putFile(dst / leftover, "half");
    putFile(dst / another, "half of another");
    auto task = makeTask();
    task->TaskAction = taSynchronize;

    run(*task);

    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "new") << log.dump(*task);
    EXPECT_FALSE(fs::exists(dst / leftover)) << "removed once a.txt was stored again";
    EXPECT_TRUE(fs::exists(dst / another)) << "another file's leftover stays";
    EXPECT_FALSE(fs::exists(src / another)) << "never copied into the source";
    for (const fs::path& index : {src / task->GetIndexFileName(), dst / task->GetIndexFileName()})
        for (const auto& [name, date] : indexEntries(index))
            EXPECT_EQ(name.find(".~"), std::string::npos) << name;
}

// ---- A failure inside the per-file step ----

namespace {

class ThrowingCopyStorage : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    bool CopyFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& root) override
    {
        if (from.ends_with("/b.txt")) throw std::runtime_error("copy broke");
        return TLocalStorage::CopyFileTo(from, to, errorCode, root);
    }
};

}  // namespace

TEST_F(RunFixture, AFileWhoseStoreThrowsKeepsItsStoredCopy)
{
    putFile(src / "a.txt", "a");
    putFile(src / "b.txt", "b");
    auto task = makeTask();
    task->DeleteKind = adkDelete;
    run(*task);
    ASSERT_EQ(fwtest::readFile(dst / "b.txt"), "b");

    putFile(src / "b.txt", "b, changed", kBaseTime + 100);
    TRunParts parts = TRunParts::Default();
    parts.storage = [](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
        return std::make_unique<ThrowingCopyStorage>(t, r);
    };
    log.lines.clear();
    run(*task, parts);

    EXPECT_EQ(fwtest::readFile(dst / "b.txt"), "b") << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltWarning, "Deleting obsolete file"));
    EXPECT_EQ(indexEntries(dst / task->GetIndexFileName()).count(str(dst / "b.txt")), 1u);
}
