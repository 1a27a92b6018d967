// What a run's summary counts when files are not stored, how a destination
// folder that cannot be made is reported, and files named like the run's
// own unfinished copies.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "backup/model/RunOutcomes.h"
#include "platform/files/ThrottledCopy.h"
#include "platform/security/SecretBox.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"

using namespace runnertest;

namespace {

class SummaryRun : public RunFixture {
protected:
    std::size_t linesStartingWith(const TTask& task, TLogType type, const std::string& start) const
    {
        const auto texts = log.texts(task, type);
        return static_cast<std::size_t>(
            std::count_if(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(start); }));
    }
};

// Every file below the folder, by its relative path, with its content.
std::map<std::string, std::string> filesWithContent(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = fwtest::readFile(entry.path());
    return files;
}

// a.txt (5 bytes) at the top, b.txt and c.txt (5 and 7) in sub/, whose
// place at the destination a file takes: only a.txt can be stored.
struct BlockedCase {
    const char* name;
    std::function<void(TTask&, ScriptedParts&, TRunParts&)> setUp;
    const char* summary;  // its start: folders, files, bytes, errors
    std::vector<std::string> storedAtTop;
};

}  // namespace

TEST_F(SummaryRun, FilesThatCouldNotBeStoredAreLeftOutOfTheSummaryOnEveryWay)
{
    const auto compressing = [](bool separate) {
        return [separate](TTask& task, ScriptedParts&, TRunParts&) {
            task.CompressUse = true;
            task.CompressSeparate = separate;
            task.CompressFilename = "backup.zip";
        };
    };
    const std::vector<BlockedCase> cases = {
        {"copy, one worker", [](TTask&, ScriptedParts&, TRunParts& p) { p.workers = 1; },
         "Log summary: 1 folders; 1 files, 5 bytes, 3 errors", {"a.txt"}},
        {"copy, helpers copying ahead", [](TTask&, ScriptedParts&, TRunParts& p) { p.workers = 4; },
         "Log summary: 1 folders; 1 files, 5 bytes, 3 errors", {"a.txt"}},
        {"move", [](TTask& t, ScriptedParts&, TRunParts&) { t.TaskAction = taMove; },
         "Log summary: 1 folders; 1 files, 5 bytes, 3 errors", {"a.txt"}},
        {"an archive per file", compressing(true), "Log summary: 1 folders; 1 files, 5 bytes, 3 errors",
         {"a.txt.zip"}},
        {"encrypted",
         [](TTask& t, ScriptedParts&, TRunParts&) { t.CryptUse = true; },
         "Log summary: 1 folders; 1 files, 5 bytes, 3 errors", {"a.txt.crypt"}},
        // The one archive goes to the top: only what it left out is missing.
        {"one archive leaving a file out",
         [&](TTask& t, ScriptedParts& s, TRunParts& p) {
             compressing(false)(t, s, p);
             s.compressor = [](TextCompressor& c) { c.refuse = {"c.txt"}; };
         },
         "Log summary: 2 folders; 2 files, 10 bytes, 1 errors", {"backup.zip"}},
        {"one archive that fails",
         [&](TTask& t, ScriptedParts& s, TRunParts& p) {
             compressing(false)(t, s, p);
             s.compressor = [](TextCompressor& c) { c.fail = true; };
         },
         "Log summary: 0 folders; 0 files, 0 bytes, 1 errors", {}},
    };
    for (const BlockedCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "alpha");
        putFile(src / "sub/b.txt", "bravo");
        putFile(src / "sub/c.txt", "charlie");
        putFile(dst / "sub", "a file where the folder goes");
        auto task = makeTask(c.name);
        ScriptedParts scripted;
        TRunParts parts;
        c.setUp(*task, scripted, parts);
        const int workers = parts.workers;
        parts = scripted.parts();
        parts.workers = workers;

        run(*task, parts);

        EXPECT_EQ(summary(*task).rfind(c.summary, 0), 0u) << log.dump(*task);
        std::vector<std::string> top;
        for (const auto& entry : fs::directory_iterator(dst))
            if (entry.is_regular_file() && entry.path().filename() != "sub"
                && entry.path().filename() != task->GetIndexFileName())
                top.push_back(entry.path().filename());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, c.storedAtTop) << log.dump(*task);
        // The folder's files have no copy error of their own; each file left
        // out is an error that names it.
        EXPECT_EQ(linesStartingWith(*task, ltError, "Can't "), 0u) << log.dump(*task);
        if (std::string_view(c.name) != "one archive that fails") {
            EXPECT_EQ(linesStartingWith(*task, ltError, "\"" + str(src / "sub/c.txt") + "\" was not stored"), 1u)
                << log.dump(*task);
        }
        EXPECT_TRUE(fs::exists(src / "sub/b.txt")) << "a source not stored stays";
    }
}

// The folder once, with its reason; then each of its files left out, once,
// naming the file and why: the folder that could not be made. On every
// road that puts a file into that folder.
TEST_F(SummaryRun, AFolderThatCannotBeMadeIsReportedOnceWithItsReason)
{
    // The second run's summary, and what the scripted parts store of a file.
    const auto asItIs = [](const std::string&, const std::string& bytes) { return bytes; };
    const auto encrypted = [](const std::string&, const std::string& bytes) { return "ENC:" + bytes; };
    const auto archived = [](const std::string& file, const std::string& bytes) { return file + "\n" + bytes; };
    struct Road {
        const char* name;
        std::function<void(TTask&, TRunParts&)> setUp;
        const char* secondSummary;
        std::function<std::string(const std::string& file, const std::string& bytes)> stored;
    };
    const char* const everyFile = "Log summary: 3 folders; 42 files, 42 bytes, 0 errors, 0 warnings.";
    const std::vector<Road> roads = {
        {"copy, one worker", [](TTask&, TRunParts& p) { p.workers = 1; }, everyFile, asItIs},
        {"copy, helpers copying ahead", [](TTask&, TRunParts& p) { p.workers = 4; }, everyFile, asItIs},
        // h.txt went with the first run.
        {"move", [](TTask& t, TRunParts&) { t.TaskAction = taMove; },
         "Log summary: 2 folders; 41 files, 41 bytes, 0 errors, 0 warnings.", asItIs},
        {"encrypted", [](TTask& t, TRunParts&) { t.CryptUse = true; }, everyFile, encrypted},
        {"an archive per file", [](TTask& t, TRunParts&) { t.CompressUse = t.CompressSeparate = true; }, everyFile,
         archived},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        std::vector<fs::path> blocked;
        for (int i = 0; i < 40; ++i) blocked.push_back(src / "blocked" / ("f" + std::to_string(i) + ".txt"));
        blocked.push_back(src / "blocked/deeper/g.txt");
        for (const fs::path& file : blocked) putFile(file, "x");
        putFile(src / "open/h.txt", "h");
        putFile(dst / "blocked", "in the way");
        auto task = makeTask(road.name);
        ScriptedParts scripted;
        TRunParts parts = scripted.parts();
        road.setUp(*task, parts);
        const std::uint32_t failedBefore = FailedRunsOf(task->ID);

        run(*task, parts);

        const auto errors = log.texts(*task, ltError);
        ASSERT_EQ(errors.size(), 42u) << log.dump(*task);
        EXPECT_TRUE(errors[0].starts_with("Unable to create folder \"" + str(dst / "blocked"))) << errors[0];
        EXPECT_EQ(errors[0].find("No such file"), std::string::npos) << errors[0];
        EXPECT_EQ(linesStartingWith(*task, ltError, "Unable to create folder"), 1u) << log.dump(*task);
        const std::string reason = ": the folder \"" + str(dst / "blocked") + "/\" could not be made ("
                                   + std::generic_category().message(ENOTDIR) + ").";
        for (const fs::path& file : blocked) {
            const std::string named = "\"" + str(file) + "\"";
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [&](const std::string& line) { return line.find(named) != std::string::npos; }),
                      1)
                << file;
            EXPECT_EQ(linesStartingWith(*task, ltError, named + " was not stored" + reason), 1u)
                << log.dump(*task);
        }
        EXPECT_EQ(summary(*task), "Log summary: 1 folders; 1 files, 1 bytes, 42 errors, 0 warnings.");
        EXPECT_LT(log.find(*task, ltSummary, "Files not stored: 41."), log.find(*task, ltSummary, "Log summary:"));
        EXPECT_EQ(FailedRunsOf(task->ID), failedBefore + 1);
        EXPECT_EQ(fwtest::readFile(dst / "blocked"), "in the way");
        EXPECT_TRUE(fs::exists(src / "blocked/deeper/g.txt")) << "a source not stored stays";

        // Nothing was recorded for them: once the way is free, they are stored.
        fs::remove(dst / "blocked");
        log.lines.clear();
        run(*task, parts);
        EXPECT_EQ(summary(*task), road.secondSummary) << log.dump(*task);
        const fs::path g = src / "blocked/deeper/g.txt";
        EXPECT_EQ(fwtest::readFile(task->AddProcessingExtension(str(dst / "blocked/deeper/g.txt"))),
                  road.stored(str(g), "x"))
            << log.dump(*task);
        EXPECT_EQ(fs::exists(g), task->TaskAction != taMove);
    }
}

TEST_F(SummaryRun, AStoppedRunSumsUpWhatItStoredBeforeTheStop)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) putFile(src / name, "12345");
    auto task = makeTask();
    ScriptedParts scripted;
    int handled = 0;
    scripted.afterFile = [&](TRunContext& run, const std::string&) {
        if (++handled == 2) run.Terminate();
    };
    TRunParts parts = scripted.parts();
    parts.workers = 1;

    run(*task, parts);

    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 2 files, 10 bytes, 0 errors, 0 warnings.") << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltAborted));
}

TEST_F(SummaryRun, ARunStoppedBeforeItBeginsStillEndsWithItsSummary)
{
    putFile(src / "a.txt", "a");
    auto task = makeTask();
    // Restored from another computer: sealed with a key this user does not have.
    fwtest::TempDir otherKeys;
    task->AuthUser = "someone";
    task->AuthPassword = platform::security::SecretBox(otherKeys / "secrets.key").seal("secret").value_or("");
    ASSERT_FALSE(task->AuthPassword.empty());

    run(*task);

    EXPECT_EQ(log.texts(*task, ltError).size(), 1u) << log.dump(*task);
    const long summaryAt = log.find(*task, ltSummary, "Log summary:");
    EXPECT_EQ(summary(*task), "Log summary: 0 folders; 0 files, 0 bytes, 1 errors, 0 warnings.");
    EXPECT_LT(summaryAt, log.find(*task, ltAborted)) << log.dump(*task);
    EXPECT_FALSE(fs::exists(dst / "a.txt"));
}

// ".name.~XXXXXXXX" is the form of the run's own unfinished copies.
TEST_F(SummaryRun, AFileNamedLikeAnUnfinishedCopyIsBackedUpAndKeptWhereTheIndexTellsItApart)
{
    const std::string odd = ".a.txt.~Ab3dE6gH";
    putFile(src / "a.txt", "alpha", kBaseTime);
    putFile(src / odd, "the user's own", kBaseTime);
    auto task = makeTask();

    run(*task);
    EXPECT_EQ(fwtest::readFile(dst / odd), "the user's own") << log.dump(*task);
    EXPECT_EQ(summary(*task), "Log summary: 1 folders; 2 files, 19 bytes, 0 errors, 0 warnings.");

    // a.txt stored again next to it: the stored file is no leftover, nor
    // one the user put there that the index does not know.
    const std::string putThere = ".a.txt.~Qq1wE2rT";
    putFile(dst / putThere, "put there by hand");
    putFile(src / "a.txt", "alpha, changed", kBaseTime + 100);
    run(*task);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha, changed");
    EXPECT_EQ(fwtest::readFile(dst / odd), "the user's own") << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / putThere), "put there by hand") << log.dump(*task);
}

// Only the program writes the mark its unfinished copies carry in their
// names: a user's file of the same shape is handled as any other, whatever
// the action; a copy left unfinished is never taken.
TEST_F(SummaryRun, OnlyTheRunsOwnUnfinishedCopiesAreLeftOut)
{
    struct Case {
        const char* name;
        std::function<void(TTask&)> setUp;
        const char* summary;  // its start: folders, files, bytes, errors
    };
    const std::vector<Case> cases = {
        {"synchronise", [](TTask& t) { t.TaskAction = taSynchronize; }, "Log summary: 1 folders; 2 files, 24 bytes"},
        {"move", [](TTask& t) { t.TaskAction = taMove; }, "Log summary: 1 folders; 2 files, 24 bytes"},
        {"backup without index files", [](TTask& t) { t.DisableIndexFiles = true; },
         "Log summary: 1 folders; 2 files, 24 bytes"},
    };
    const std::string lookalike = ".b.txt.~Zz9yX8wV";
    const std::string leftover = platform::files::makeCopyTemporaryName("b.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "b.txt", "bravo");
        putFile(src / lookalike, "the user's own file");
        putFile(src / leftover, "half a copy");
        auto task = makeTask(c.name);
        c.setUp(*task);

        run(*task);

        EXPECT_EQ(fwtest::readFile(dst / lookalike), "the user's own file") << log.dump(*task);
        EXPECT_FALSE(fs::exists(dst / leftover));
        EXPECT_TRUE(fs::exists(src / leftover)) << "never moved away";
        EXPECT_TRUE(log.texts(*task, ltWarning).empty()) << log.dump(*task);
        EXPECT_EQ(summary(*task).rfind(std::string(c.summary) + ", 0 errors", 0), 0u) << log.dump(*task);
    }
}

// Each file left out has one error line, naming it (quoted, as every line
// names a path) and the reason: a per-file archive refused at the
// destination is told by its source file, and an error about another file
// whose name only begins with it does not count for it.
TEST_F(SummaryRun, AFileLeftOutHasOneErrorLineNamingIt)
{
    // A folder where a.txt's archive goes.
    putFile(src / "a.txt", "alpha");
    putFile(dst / "a.txt.zip" / "in the way", "x");
    auto perFile = makeTask("per file");
    perFile->CompressUse = perFile->CompressSeparate = true;
    perFile->CompressType = "BUILTIN";
    run(*perFile);
    const auto errors = log.texts(*perFile, ltError);
    ASSERT_EQ(errors.size(), 1u) << log.dump(*perFile);
    EXPECT_TRUE(errors[0].starts_with("Can't copy file \"" + str(src / "a.txt") + "\" to \"" + str(dst / "a.txt.zip")
                                      + "\"! (Description: "))
        << errors[0];

    // Another file's error, then a.txt left out by a step that said nothing.
    fs::remove_all(dst);
    putFile(src / "a.txt.bak", "bak");
    ScriptedParts scripted;
    scripted.afterFile = [&](TRunContext& run, const std::string& file) {
        if (file != str(src / "a.txt.bak")) return;
        run.Log(ltError, "Can't copy file \"" + file + "\" to \"elsewhere\"!");
        run.FileNotStored(file);
        run.Log(ltError, "Something about \"" + file + "\".");
        run.FileNotStored(str(src / "a.txt"));
    };
    auto named = makeTask("named");
    run(*named, scripted.parts());
    EXPECT_EQ(linesStartingWith(*named, ltError, "\"" + str(src / "a.txt") + "\" was not stored."), 1u)
        << log.dump(*named);
    EXPECT_EQ(linesStartingWith(*named, ltError, "\"" + str(src / "a.txt.bak") + "\" was not stored"), 0u)
        << log.dump(*named);
}

// A destination root that cannot be made ends the run before anything is
// read or written: one error naming it with the reason, no line per file,
// the sources of a move untouched, and the summary counts the files the
// run would have stored (as its scan takes them) as not stored.
TEST_F(SummaryRun, ADestinationRootThatCannotBeMadeEndsTheRunWithOneLine)
{
    for (int i = 0; i < 30; ++i) putFile(src / ("f" + std::to_string(i) + ".txt"), "x");
    putFile(src / "sub/g.txt", "g");
    putFile(src / "sub/keep.log", "left out by a filter");
    putFile(src / platform::files::makeCopyTemporaryName("f1.txt"), "an unfinished copy");
    putFile(dir / "blocked", "a file where a folder of the path goes");
    const auto before = filesWithContent(src);
    auto task = makeTask();
    task->TaskAction = taMove;
    task->DestLocal = str(dir / "blocked/dst");
    task->Filters.Clear();
    auto& exclude = task->Filters.Add();
    exclude.FilterType = fitExclude;
    exclude.fnWildcard = "*.log";
    task->Filters.Add().fnWildcard = "*.*";
    // A second source inside the first: its file is one file not stored.
    task->SourceFolders.Add(str(src / "sub"));

    run(*task);

    const auto errors = log.texts(*task, ltError);
    ASSERT_EQ(errors.size(), 1u) << log.dump(*task);
    EXPECT_TRUE(errors[0].starts_with("Unable to create folder \"" + str(dir / "blocked/dst")));
    EXPECT_NE(errors[0].find(std::generic_category().message(ENOTDIR)), std::string::npos) << errors[0];
    EXPECT_EQ(log.texts(*task, ltSummary),
              (std::vector<std::string>{"Files not stored: 31.",
                                        "Log summary: 0 folders; 0 files, 0 bytes, 1 errors, 0 warnings."}))
        << log.dump(*task);
    EXPECT_EQ(FailedRunsOf(task->ID), 1u);
    EXPECT_EQ(filesWithContent(src), before);
    EXPECT_EQ(fwtest::readFile(dir / "blocked"), "a file where a folder of the path goes");
}

namespace {

// A local storage whose steps throw for one file: its look at the stored
// copy (going forward), or the name of the version its stored copy becomes.
class ThrowingStorage : public TLocalStorage {
public:
    enum class Step { Look, Version };
    ThrowingStorage(TTask& task, TRunContext& run, std::string name, Step step)
        : TLocalStorage(task, run), name_(std::move(name)), step_(step)
    {
    }

    std::optional<TFileFacts> LookAtCopy(const TStorePlace& place, const TFileFacts* known) override
    {
        if (step_ == Step::Look && place.side == TIndexSide::Forward && fs::path(place.from).filename() == name_)
            throw std::runtime_error("the index broke");
        return TLocalStorage::LookAtCopy(place, known);
    }
    std::string MakeVersionPath(const std::string& file) override
    {
        if (step_ == Step::Version && fs::path(file).filename() == name_) throw std::runtime_error("the disk went away");
        return TLocalStorage::MakeVersionPath(file);
    }

private:
    std::string name_;
    Step step_;
};

}  // namespace

// A step that throws leaves its file out once: one count, one error line
// that names the file and what went wrong, its stored copy as it was, and
// the other files stored.
TEST_F(SummaryRun, AStepThatThrowsLeavesItsFileOutOnceAndSaysWhy)
{
    struct Case {
        const char* name;
        TTaskAction action;
        ThrowingStorage::Step step;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"backup, the look at its copy", taBackup, ThrowingStorage::Step::Look, "the index broke"},
        {"backup, the version", taBackup, ThrowingStorage::Step::Version, "the disk went away"},
        {"synchronise, the look at its copy", taSynchronize, ThrowingStorage::Step::Look, "the index broke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        putFile(src / "a.txt", "alpha");
        putFile(src / "b.txt", "bravo");
        putFile(dst / "a.txt", "old");
        fs::last_write_time(dst / "a.txt", fs::last_write_time(src / "a.txt") - std::chrono::hours(1));
        auto task = makeTask(c.name);
        task->TaskAction = c.action;
        if (c.step == ThrowingStorage::Step::Version) task->VersionsKeepType = vkSameFolder;
        TRunParts parts = TRunParts::Default();
        parts.workers = 1;
        parts.storage = [step = c.step](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<ThrowingStorage>(t, r, "a.txt", step);
        };

        run(*task, parts);

        const std::string named = "\"" + str(src / "a.txt") + "\"";
        const auto errors = log.texts(*task, ltError);
        ASSERT_EQ(errors, std::vector<std::string>{named + " was not stored: " + c.reason + "."}) << log.dump(*task);
        EXPECT_LT(log.find(*task, ltSummary, "Files not stored: 1."), log.find(*task, ltSummary, "Log summary:"))
            << log.dump(*task);
        EXPECT_EQ(summary(*task).rfind("Log summary: 1 folders; 1 files, 5 bytes, 1 errors", 0), 0u) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "b.txt"), "bravo");
        EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "old");
        EXPECT_EQ(fwtest::readFile(src / "a.txt"), "alpha");
    }
}

// The scan learns what became of a file from its store, not from the
// run's count of files left out: a step that tells of another file does
// not make the one it stored look left out.
TEST_F(SummaryRun, AFileStoredCountsAsStoredWhateverElseWasLeftOutMeanwhile)
{
    putFile(src / "a.txt", "alpha");
    putFile(src / "b.txt", "bravo");
    ScriptedParts scripted;
    scripted.afterFile = [&](TRunContext& run, const std::string& file) {
        if (file == str(src / "a.txt")) run.FileNotStored(str(src / "elsewhere.txt"), "left out by a hook");
    };
    TRunParts parts = scripted.parts();
    parts.workers = 1;
    auto task = makeTask();
    run(*task, parts);
    EXPECT_EQ(fwtest::readFile(dst / "a.txt"), "alpha");
    EXPECT_EQ(summary(*task).rfind("Log summary: 1 folders; 2 files, 10 bytes, 1 errors", 0), 0u) << log.dump(*task);
}
