// Another local user who can write into the destination (or a source) must
// not be able to steer a run outside its folders: a folder swapped for a
// link between a check and a step, a link planted at a name the run writes,
// a link in a source to a file only root may read.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

class LinkRace : public RunFixture {
protected:
    LinkRace() { fs::create_directories(outside); }
    ~LinkRace() override { Alerter().SetDialog(nullptr); }

    // Swaps the folder for a link to `outside` while the dialog of the
    // first alert whose text holds `trigger` is up: after every check the
    // run makes, before the step itself.
    void swapDuring(TTask& task, TAlertEvent event, const std::string& trigger, const fs::path& folder)
    {
        task.EventAlertsUseDefault = false;
        task.ScheduledAlerts[event].Dialog = true;
        Alerter().SetDialog([=, this](const std::string&, TAlertKind, const std::string&, const std::string& text) {
            if (text.find(trigger) != std::string::npos && !fs::is_symlink(folder)) {
                fs::rename(folder, dir / "moved-away");
                fs::create_directory_symlink(outside, folder);
                ++swaps;
            }
            return mrYes;
        });
    }

    fs::path outside = dir / "outside";
    int swaps = 0;
};

mode_t modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(LinkRace, AnObsoleteDeleteThroughASwappedFolderTouchesNothingOutside)
{
    for (const TDeleteKind kind : {adkDelete, adkMoveSameFolder}) {
        SCOPED_TRACE(kind);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::remove_all(dir / "moved-away");
        putFile(src / "sub/a.txt", "mine");
        putFile(outside / "a.txt", "someone else's");
        auto task = makeTask();
        task->DeleteKind = kind;
        run(*task);
        fs::remove(src / "sub/a.txt");

        swaps = 0;
        swapDuring(*task, kind == adkDelete ? TAlertEvent::Warning : TAlertEvent::File,
                   kind == adkDelete ? "Deleting obsolete file" : "Saving obsolete file", dst / "sub");
        log.lines.clear();
        run(*task);

        EXPECT_EQ(swaps, 1) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(outside / "a.txt"), "someone else's") << log.dump(*task);
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        EXPECT_TRUE(log.has(*task, ltError, "obsolete file")) << log.dump(*task);
    }
}

TEST_F(LinkRace, ACopyIntoASwappedFolderCreatesNothingOutside)
{
    putFile(src / "sub/old.txt", "old");
    auto task = makeTask();
    run(*task);
    putFile(src / "sub/new.txt", "new");

    swapDuring(*task, TAlertEvent::File, "Copying", dst / "sub");
    log.lines.clear();
    run(*task);

    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(fs::is_empty(outside)) << log.dump(*task);
    // In the folder the run had open (moved away), where a helper copied it
    // ahead, or reported.
    EXPECT_NE(fs::exists(dir / "moved-away" / "new.txt"), log.has(*task, ltError, "Can't copy file"))
        << log.dump(*task);
}

// Helpers copy new files ahead into the folder the scan opened; a swap
// after that still leads nothing outside.
TEST_F(LinkRace, CopiesMadeAheadIntoASwappedFolderCreateNothingOutside)
{
    putFile(src / "sub/old.txt", "old");
    auto task = makeTask();
    TRunParts parts = TRunParts::Default();
    parts.workers = 4;
    run(*task, parts);
    for (int i = 0; i < 12; ++i) putFile(src / "sub" / ("new" + std::to_string(i) + ".txt"), "new");

    swapDuring(*task, TAlertEvent::File, "new1.txt", dst / "sub");
    log.lines.clear();
    run(*task, parts);

    EXPECT_EQ(swaps, 1);
    EXPECT_TRUE(fs::is_empty(outside)) << log.dump(*task);
    // Each file is in the folder the run made (moved away) or reported.
    for (int i = 0; i < 12; ++i) {
        const std::string name = "new" + std::to_string(i) + ".txt";
        EXPECT_NE(fs::exists(dir / "moved-away" / name), log.has(*task, ltError, "/" + name + "\" to"))
            << name << log.dump(*task);
    }
}

TEST_F(LinkRace, CopiesGiveNobodyMoreThanTheSourceDid)
{
    const mode_t previousMask = ::umask(022);
    putFile(src / "private.txt", "mine alone");
    fs::permissions(src / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directories(src / "private-folder");
    putFile(src / "private-folder/x.txt", "x");
    fs::permissions(src / "private-folder", fs::perms::owner_all);
    const bool root = ::geteuid() == 0;
    if (root) {
        // A user's source holding a link to a file only root may read, and a
        // file of that user's own.
        putFile(dir / "root-only.txt", "root's");
        fs::permissions(dir / "root-only.txt", fs::perms::owner_read | fs::perms::owner_write);
        fs::create_symlink(dir / "root-only.txt", src / "planted");
        putFile(src / "users.txt", "the user's");
        ASSERT_EQ(::chown((src / "users.txt").c_str(), 65534, 65534), 0);
    }
    auto task = makeTask();
    run(*task);
    ::umask(previousMask);

    EXPECT_EQ(fwtest::readFile(dst / "private.txt"), "mine alone") << log.dump(*task);
    EXPECT_EQ(modeOf(dst / "private.txt"), 0600u);
    EXPECT_EQ(modeOf(dst / "private-folder"), 0700u);
    if (root) {
        struct stat st {};
        ASSERT_EQ(::stat((dst / "planted").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        ASSERT_EQ(::stat((dst / "users.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u) << "the copy keeps its owner";
    }
}

namespace {

class RefusingIndexCopy : public TLocalStorage {
public:
    using TLocalStorage::TLocalStorage;
    bool CopyFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& root) override
    {
        if (to.ends_with(Task.GetIndexFileName())) {
            errorCode = EIO;
            return false;
        }
        return TLocalStorage::CopyFileTo(from, to, errorCode, root);
    }
};

}  // namespace

TEST_F(LinkRace, IndexAttributesAreNeverWrittenThroughALinkPlantedAtItsName)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    putFile(outside / "target.txt", "not ours");
    fs::permissions(outside / "target.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink(outside / "target.txt", dst / task->GetIndexFileName());
    TRunParts parts = TRunParts::Default();
    parts.storage = [](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
        return std::make_unique<RefusingIndexCopy>(t, r);
    };

    run(*task, parts);

    EXPECT_TRUE(log.has(*task, ltError)) << log.dump(*task);
    EXPECT_EQ(modeOf(outside / "target.txt"), 0444u);
    char value[64];
    EXPECT_LT(::getxattr((outside / "target.txt").c_str(), "user.DOSATTRIB", value, sizeof value), 0);
}
