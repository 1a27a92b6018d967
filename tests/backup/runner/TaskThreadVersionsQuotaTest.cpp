// The quota of versions kept of a file counts the run's own copies only:
// whole runs over a destination that also holds the user's own files named
// like dated copies.

#include <gtest/gtest.h>

#include <algorithm>

#include "backup/runner/storage/DatedNames.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/Requirements.h"

using namespace runnertest;

namespace {

// The user's files: named as versions of notes.txt would be, in the root and
// in a subfolder beside a notes.txt of its own.
const std::vector<std::string> kUsersOwn = {"notes (Version 2025-01-02 03-04-05).txt",
                                            "notes (Version 2025-01-02 03-04-05 2).txt",
                                            "sub/notes (Version 2025-01-02 03-04-05).txt"};

// The run's own versions of notes.txt in the folder: dated names that are not the user's.
std::size_t runsVersionsIn(const fs::path& folder, const std::string& relative)
{
    std::size_t count = 0;
    for (const std::string& name : namesIn(folder)) {
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (IsDatedCopyOf(name, "notes.txt", kVersionWord)
            && std::find(kUsersOwn.begin(), kUsersOwn.end(), path) == kUsersOwn.end())
            ++count;
    }
    return count;
}

class VersionsQuotaRun : public RunFixture {};

TEST_F(VersionsQuotaRun, UsersFilesNamedLikeVersionsAreNeverRemovedByTheQuota)
{
    struct Case {
        const char* name;
        bool tmpfs;
        bool index;  // without one, the marks alone tell the run's copies
        int keep;
    };
    const Case cases[] = {
        {"disk, index, keep 1", false, true, 1},   {"disk, index, keep 2", false, true, 2},
        {"disk, no index, keep 1", false, false, 1}, {"tmpfs, index, keep 1", true, true, 1},
        {"tmpfs, no index, keep 2", true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        std::unique_ptr<SmallVolume> volume;
        if (c.tmpfs) {
            volume = std::make_unique<SmallVolume>(dst, "4m");
            if (!volume->mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";
        }
        fs::create_directories(dst);
        for (const std::string& name : kUsersOwn) putFile(src / name, "the user's own " + name, kBaseTime);
        auto task = makeTask();
        task->VersionsKeepType = vkSameFolder;
        task->VersionsKeepFilesNum = c.keep;
        task->DisableIndexFiles = !c.index;
        log.lines.clear();
        // Each edit of the two notes.txt makes a version of each.
        for (int edit = 0; edit <= c.keep + 1; ++edit) {
            putFile(src / "notes.txt", "edit " + std::to_string(edit), kBaseTime + 100 * edit);
            putFile(src / "sub" / "notes.txt", "edit " + std::to_string(edit), kBaseTime + 100 * edit);
            run(*task);
        }

        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        for (const std::string& name : kUsersOwn)
            EXPECT_EQ(fwtest::readFile(dst / name), "the user's own " + name) << name << "\n" << log.dump(*task);
        // The quota still holds for the run's own copies.
        EXPECT_EQ(runsVersionsIn(dst, ""), static_cast<std::size_t>(c.keep)) << testing::PrintToString(namesIn(dst));
        EXPECT_EQ(runsVersionsIn(dst / "sub", "sub"), static_cast<std::size_t>(c.keep))
            << testing::PrintToString(namesIn(dst / "sub"));
    }
}

}  // namespace
