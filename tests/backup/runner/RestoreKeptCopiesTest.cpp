// Kept copies through a store that fails: a task keeps K dated copies of a
// file (versions of a changed file, or obsolete copies of one gone from
// the source), the destination already holds K of them, and the store of
// the next one fails (a full disk, or the user's Stop). Every kept copy
// is still there afterwards and the stored file is unharmed. Once the
// store goes through, exactly the K newest copies remain.
//
// A row is one kind of copy, one quota and one fault, run into a local
// folder and onto the FTP test server, at one worker and at several.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/runner/log/TaskAlerts.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/Requirements.h"

using namespace runnertest;

namespace {

enum class Copy { Version, Obsolete };
enum class Fault { FullDisk, Stop };
enum class CopiesAt { Local, Server };

struct Row {
    Copy copy;
    int keep;
    Fault fault;
};

const std::vector<Row> kRows = {
    {Copy::Version, 1, Fault::FullDisk}, {Copy::Version, 2, Fault::FullDisk},
    {Copy::Version, 1, Fault::Stop},     {Copy::Version, 2, Fault::Stop},
    {Copy::Obsolete, 1, Fault::FullDisk}, {Copy::Obsolete, 2, Fault::FullDisk},
    {Copy::Obsolete, 1, Fault::Stop},    {Copy::Obsolete, 2, Fault::Stop},
};

std::string rowName(const Row& row)
{
    return std::string(row.copy == Copy::Version ? "Versions" : "Obsolete") + "Keep" + std::to_string(row.keep)
           + (row.fault == Fault::FullDisk ? "FullDisk" : "Stop");
}

constexpr std::int64_t kRoom = 256 * 1024;
const std::string kBig(300 * 1024, 'B');  // more than the full disk takes

// Dated copies made by earlier runs, oldest first.
const std::vector<std::pair<std::string, std::string>> kEarlier = {
    {"2020-01-01 00-00-00", "copy 1"},
    {"2020-01-02 00-00-00", "copy 2"},
};

class KeptCopiesTable : public RunFixture, public testing::WithParamInterface<std::tuple<std::size_t, CopiesAt, int>> {
protected:
    const Row& row() const { return kRows[std::get<0>(GetParam())]; }
    bool server() const { return std::get<1>(GetParam()) == CopiesAt::Server; }
    int workers() const { return std::get<2>(GetParam()); }
    const char* word() const { return row().copy == Copy::Version ? "Version" : "Obsolete"; }

    // Where the dated copies of a.txt lie.
    fs::path copiesFolder() const
    {
        if (row().copy == Copy::Version || server()) return destination_;
        return archive_;
    }

    // Which copies of a.txt's are there ("copy N", the start of its content), by stamp order.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> names;
        const std::string prefix = std::string("a (") + word() + " ";
        for (const std::string& name : namesIn(copiesFolder()))
            if (name.starts_with(prefix) && name.ends_with(").txt")) names.push_back(name);
        std::sort(names.begin(), names.end());
        std::vector<std::string> contents;
        for (const std::string& name : names) contents.push_back(fwtest::readFile(copiesFolder() / name).substr(0, 6));
        return contents;
    }

    void runOnce(TTask& task)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers();
        run(task, parts);
    }

    fs::path destination_ = dst;
    fs::path archive_ = dir / "archive";
};

TEST_P(KeptCopiesTable, AFailedStoreLosesNoKeptCopy)
{
    auto task = makeTask("Kept");
    task->ID = "kept-copies-table";
    // A failed store is not tried again, nor waited for.
    task->MaxNumberOfRetries = 1;
    task->PauseBeforeRetry = 0;
    task->EventAlertsUseDefault = false;
    task->ScheduledAlerts[TAlertEvent::File].Dialog = true;

    std::unique_ptr<fwtest::FtpServer> ftp;
    std::unique_ptr<SmallVolume> volume;
    const bool full = row().fault == Fault::FullDisk;
    if (server()) {
        ftp = std::make_unique<fwtest::FtpServer>(full ? QStringList{"--room", QString::number(kRoom)} : QStringList{});
        ASSERT_NE(ftp->port(), 0);
        setFtpServer(*task, *ftp);
        task->DestLocal.clear();
        destination_ = ftp->root() / "backup";
    } else if (full) {
        // The versions share the destination's disk; obsolete copies go to a disk of their own.
        const fs::path small = row().copy == Copy::Version ? dst : archive_;
        volume = std::make_unique<SmallVolume>(small, "256k");
        if (!volume->mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";
    }
    if (row().copy == Copy::Version) {
        task->VersionsKeepType = vkSameFolder;
        task->VersionsKeepFilesNum = row().keep;
    } else {
        task->DeleteKind = server() ? adkMoveSameFolder : adkMoveArcFolder;
        task->ArchiveFolder = str(archive_);
        task->ArchiveFolderKeepStruct = true;
        task->KeepDeletedFilesNum = row().keep;
    }
    task->ResetExpandedPaths();

    // The stored file, and the copies earlier runs kept of it.
    const std::string stored = row().copy == Copy::Version ? "copy 3" : "copy 3" + std::string(100 * 1024, '3');
    putFile(src / "a.txt", stored, kBaseTime);
    putFile(src / "b.txt", "bravo", kBaseTime);
    runOnce(*task);
    ASSERT_TRUE(fwtest::readFile(destination_ / "a.txt") == stored) << log.dump(*task);
    std::vector<std::string> kept;
    for (std::size_t i = kEarlier.size() - row().keep; i < kEarlier.size(); ++i) {
        putFile(copiesFolder() / ("a (" + std::string(word()) + " " + kEarlier[i].first + ").txt"), kEarlier[i].second);
        kept.push_back(kEarlier[i].second);
    }
    // No room for the obsolete copy on its own disk.
    if (full && row().copy == Copy::Obsolete) putFile(archive_ / "filler", std::string(200 * 1024, 'f'));

    // The change whose store fails.
    if (row().copy == Copy::Version)
        putFile(src / "a.txt", full ? kBig : "copy 4", kBaseTime + 10);
    else
        fs::remove(src / "a.txt");
    bool stopped = false;
    Alerter().SetDialog([&](const std::string&, TAlertKind kind, const std::string&, const std::string& text) {
        const bool store = text.starts_with(row().copy == Copy::Version ? "Copying \"" : "Saving obsolete file \"")
                           && text.find("a.txt\" to \"") != std::string::npos;
        if (row().fault != Fault::Stop || kind != akFile || !store || stopped) return mrNone;
        stopped = true;
        return mrAbort;
    });
    runOnce(*task);
    Alerter().SetDialog(nullptr);
    task->ScheduledAlerts[TAlertEvent::File].Dialog = false;
    EXPECT_EQ(stopped, row().fault == Fault::Stop);
    EXPECT_TRUE(log.has(*task, ltAborted) || log.has(*task, ltError)) << log.dump(*task);

    EXPECT_EQ(copies(), kept) << log.dump(*task);
    EXPECT_TRUE(fwtest::readFile(destination_ / "a.txt") == stored);

    // The store goes through: the newest K copies remain, the new one among them.
    if (full && row().copy == Copy::Obsolete) fs::remove(archive_ / "filler");
    if (row().copy == Copy::Version) putFile(src / "a.txt", "copy 5", kBaseTime + 20);
    log.lines.clear();
    runOnce(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
    kept.push_back("copy 3");
    kept.erase(kept.begin());
    EXPECT_EQ(copies(), kept) << log.dump(*task);
    if (row().copy == Copy::Version)
        EXPECT_EQ(fwtest::readFile(destination_ / "a.txt"), "copy 5");
    else
        EXPECT_FALSE(fs::exists(destination_ / "a.txt"));
}

// Every row at both places and worker counts, but that a rename on the
// server takes no room: a full disk there fails uploads only.
std::vector<KeptCopiesTable::ParamType> allRows()
{
    std::vector<KeptCopiesTable::ParamType> rows;
    for (std::size_t row = 0; row < kRows.size(); ++row)
        for (const CopiesAt where : {CopiesAt::Local, CopiesAt::Server})
            for (const int workers : {1, 4})
                if (where == CopiesAt::Local || kRows[row].copy == Copy::Version || kRows[row].fault == Fault::Stop)
                    rows.emplace_back(row, where, workers);
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, KeptCopiesTable, testing::ValuesIn(allRows()),
                         [](const testing::TestParamInfo<KeptCopiesTable::ParamType>& info) {
                             return rowName(kRows[std::get<0>(info.param)])
                                    + (std::get<1>(info.param) == CopiesAt::Server ? "_Server_" : "_Local_")
                                    + std::to_string(std::get<2>(info.param)) + "Workers";
                         });

}  // namespace
