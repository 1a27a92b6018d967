// What a user gets back: a task of each kind of settings runs on a small
// tree, the tree changes, the task runs again and once more unchanged, at
// one worker and at several. After every run the destination, read back as
// a user would (copied back, unzipped, decrypted), equals the source byte
// for byte; old contents are where the settings put them; the summary
// counts what is there and the run ends without errors; the unchanged run
// stores nothing.
//
// A row is one kind of settings and one change. To add settings, add to
// kSettings (with a `check` of its own where the generic checks do not
// fit); to add a change, add to kChanges. Synchronise tasks have a table of
// their own at the end (kSyncRows), over both sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/Utils.h"
#include "backup/model/WorkFolderHold.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/BindMount.h"
#include "tests/support/Requirements.h"

using namespace runnertest;
using namespace std::chrono_literals;

namespace {

using Files = std::map<std::string, std::string>;  // relative path -> content

constexpr char kJobPassword[] = "pass word";

// How the destination holds a file.
enum class Form {
    Plain,         // a copy under its own name
    ZipEach,       // "name.zip", one archive per file
    ZipOne,        // the run's one archive, of what the run found
    Crypt,         // "name.crypt"
    CryptZipEach,  // "name.crypt" holding "name.zip"
    ZipRuns,       // a move's archives, one per run: "task.zip", "task (2).zip", ...
    CryptZipRuns,  // the same, each encrypted
};

// The run's whole tree goes into one archive.
bool oneArchive(Form form)
{
    return form == Form::ZipOne || form == Form::ZipRuns || form == Form::CryptZipRuns;
}

// Where a file's old contents go when it changes or leaves the source.
enum class Kept { Nowhere, Left, VersionBeside, VersionInFolder, ObsoleteBeside, ObsoleteInFolder };

struct Settings {
    const char* name;
    std::function<void(TTask&)> apply;
    Form form = Form::Plain;
    Kept changed = Kept::Nowhere;  // an overwritten copy
    Kept deleted = Kept::Left;     // a copy whose source is gone
    bool move = false;
    // Files of the source the task leaves out.
    std::function<bool(const std::string& relative)> leftOut;
    // A setting this kind of run cannot honour: one warning per run names it.
    const char* warns = nullptr;
};

// ---- The tree ----

// Whole seconds plus a quarter: a rewrite half a second later falls in the
// same second (and the same two-second step).
const fs::file_time_type kBase =
    std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(240)) + 250ms;

// Names the test itself gave files that look like conflict copies: the
// user's own, which a run must neither re-stamp nor take for its copies.
std::set<std::string>& usersConflictNames()
{
    static std::set<std::string> names;
    return names;
}

void put(const fs::path& root, const std::string& relative, const std::string& content, fs::file_time_type time)
{
    if (relative.find(" (Conflict ") != std::string::npos) usersConflictNames().insert(relative);
    fs::create_directories((root / relative).parent_path());
    fwtest::writeFile(root / relative, content);
    fs::last_write_time(root / relative, time);
}

fs::file_time_type timeOf(int file)
{
    return kBase + std::chrono::minutes(file * 3);
}

// Names whose dated copies, and whose encrypted or archived copies, pass
// the 255-byte name limit unless they are shortened.
std::string longName(std::size_t bytes)
{
    return std::string(bytes - 4, 'L') + ".txt";
}
const std::string kLong226 = "sub/" + longName(226);
const std::string kLong252 = "sub/" + longName(252);
// Its encrypted copy fits the limit; a temporary of that copy with more than
// a few bytes added would not.
const std::string kLong245 = "sub/" + longName(245);

const std::vector<std::pair<std::string, std::string>> kTree = {
    {"a.txt", "alpha alpha"},
    {"b.txt", "bravo"},
    {"sub/c.txt", "charlie charlie charlie"},
    {"sub/deep/odd name & ü.txt", "delta"},
    {"sub/big.bin", std::string(70'000, 'x') + "end"},
    {".hidden", "echo"},
    {kLong226, "foxtrot"},
    {kLong252, "golf"},
    {kLong245, "hotel"},
    // A name a file of another folder has too.
    {"sub/a.txt", "india, a.txt of sub"},
};

void makeTree(const fs::path& root)
{
    for (std::size_t i = 0; i < kTree.size(); ++i) put(root, kTree[i].first, kTree[i].second, timeOf(int(i)));
}

Files filesOf(const fs::path& root)
{
    Files files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = fwtest::readFile(entry.path());
    return files;
}

// ---- Changes ----

// How the first run after the change ends; the run that follows must come
// to the same destination as if it had ended whole.
enum class Ending {
    Whole,
    StoppedAfterOneFile,
    KilledBeforeIndex,  // after it stored everything: its index is as before it
    KilledMidCopy,      // a half copy beside a.txt's stored copy, and its work folder, left behind
    KilledMidIndex,     // a half copy of the index beside it
    // The user stops the run while the task's transfer limit holds a copy
    // back: what is left of the run (its index) is not held back any more.
    StoppedUnderRateLimit,
};

struct Change {
    const char* name;
    std::function<void(const fs::path& source)> apply;
    // What is stored of b.txt is cut short at the destination, its time kept.
    bool damagesCopy = false;
    Ending ending = Ending::Whole;
    // The stored a.txt keeps what the first run stored, and every run after
    // the change says why in a warning holding this text (the run's one
    // archive holds the source as it is, and says nothing).
    const char* keptWithWarning = nullptr;
    // Files the source holds besides the tree from the first run on.
    std::function<void(const fs::path& source)> first;
};

// a.txt written again, `content` at its old time plus `later`.
Change rewrite(const char* name, std::string content, std::chrono::milliseconds later)
{
    return {name, [content, later](const fs::path& source) { put(source, "a.txt", content, timeOf(0) + later); }};
}

const std::vector<Change> kChanges = {
    rewrite("Bigger", "alpha alpha, and more", 500ms),
    rewrite("Smaller", "alpha", 500ms),
    rewrite("SameSizeSameSecond", "ALPHA ALPHA", 500ms),
    rewrite("SameSizeTwoSecondsLater", "alpha ALPHA", 2000ms),
    {"Deleted", [](const fs::path& source) { fs::remove(source / "sub/c.txt"); }},
    {"Renamed", [](const fs::path& source) { fs::rename(source / "b.txt", source / "sub/b renamed.txt"); }},
    {"Added", [](const fs::path& source) { put(source, "sub/deep/new.txt", "new", timeOf(9)); }},
    {"Unchanged", [](const fs::path&) {}},
    {"BiggerThenStopped", rewrite("", "alpha alpha, and more", 500ms).apply, false, Ending::StoppedAfterOneFile},
    {"BiggerThenKilledBeforeIndex", rewrite("", "alpha alpha, and more", 500ms).apply, false,
     Ending::KilledBeforeIndex},
    {"BiggerThenKilledMidCopy", rewrite("", "alpha alpha, and more", 500ms).apply, false, Ending::KilledMidCopy},
    {"UnchangedAfterKilledMidIndex", [](const fs::path&) {}, false, Ending::KilledMidIndex},
    {"BiggerThenStoppedUnderRateLimit", rewrite("", "alpha alpha, and more", 500ms).apply, false,
     Ending::StoppedUnderRateLimit},
    {"StoredCopyDamaged", [](const fs::path&) {}, true},
    // Dated copies of a hidden name and of long names.
    {"OddNamesChanged",
     [](const fs::path& source) {
         put(source, ".hidden", "echo, changed", timeOf(20));
         put(source, kLong226, "foxtrot, changed", timeOf(21));
         fs::remove(source / kLong252);
     }},
    {"Emptied", [](const fs::path& source) { put(source, "a.txt", "", timeOf(0) + 5s); }, false, Ending::Whole,
     "empty source file"},
    // Older and smaller than the stored copy.
    {"OlderSource", [](const fs::path& source) { put(source, "a.txt", "older", timeOf(0) - 1h); }, false,
     Ending::Whole, "Skipping older file"},
};

// Changes that matter to a few kinds of settings only (kTargetedRows).
const std::vector<Change> kTargetedChanges = {
    // Empty when first met; written later, still long before the first run.
    {"EmptyThenFilled", [](const fs::path& source) { put(source, "sub/deep/e.txt", "filled", timeOf(31)); }, false,
     Ending::Whole, nullptr,
     [](const fs::path& source) {
         for (int i = 0; i < 3; ++i) put(source, "sub/deep/e" + std::to_string(i) + ".txt", "", timeOf(30));
         put(source, "sub/deep/e.txt", "", timeOf(30));
     }},
    // Files of one name in two folders, both changed in one run.
    {"SameNamesChanged",
     [](const fs::path& source) {
         put(source, "a.txt", "alpha, changed", timeOf(0) + 1h);
         put(source, "sub/a.txt", "india, changed", timeOf(0) + 1h);
     }},
};

const Change& changeAt(std::size_t index)
{
    return index < kChanges.size() ? kChanges[index] : kTargetedChanges[index - kChanges.size()];
}

// ---- Settings ----

void encryptWithDefaults(TTask& task)
{
    task.CryptUse = true;
    task.CryptType = DefaultExternalEncryptors()[0].Name;
    task.CryptPassword = kJobPassword;
}

void zipEach(TTask& task)
{
    task.CompressUse = true;
    task.CompressType = "BUILTIN";
    task.CompressSeparate = true;
}

const std::vector<Settings> kSettings = {
    {"Plain", [](TTask&) {}},
    {"VersionsBeside", [](TTask& t) { t.VersionsKeepType = vkSameFolder; }, Form::Plain, Kept::VersionBeside},
    {"VersionsInFolder", [](TTask& t) { t.VersionsKeepType = vkArcFolder; }, Form::Plain, Kept::VersionInFolder},
    {"VersionsInFolderKeepingStructure",
     [](TTask& t) {
         t.VersionsKeepType = vkArcFolder;
         t.VersionsKeepArcFolderKeepStruct = true;
     },
     Form::Plain, Kept::VersionInFolder},
    {"ObsoleteDeleted", [](TTask& t) { t.DeleteKind = adkDelete; }, Form::Plain, Kept::Nowhere, Kept::Nowhere},
    {"ObsoleteRecycled", [](TTask& t) { t.DeleteKind = adkDeleteRecycle; }, Form::Plain, Kept::Nowhere,
     Kept::Nowhere},
    {"ObsoleteBeside", [](TTask& t) { t.DeleteKind = adkMoveSameFolder; }, Form::Plain, Kept::Nowhere,
     Kept::ObsoleteBeside},
    {"ObsoleteInFolder", [](TTask& t) { t.DeleteKind = adkMoveArcFolder; }, Form::Plain, Kept::Nowhere,
     Kept::ObsoleteInFolder},
    {"Move", [](TTask& t) { t.TaskAction = taMove; }, Form::Plain, Kept::Nowhere, Kept::Left, true},
    {"ZipEach", zipEach, Form::ZipEach},
    {"ZipEachWithPassword",
     [](TTask& t) {
         zipEach(t);
         t.CompressPassword = kJobPassword;
     },
     Form::ZipEach},
    {"ZipOne",
     [](TTask& t) {
         t.CompressUse = true;
         t.CompressType = "BUILTIN";
         t.CompressFilename = "all.zip";
     },
     Form::ZipOne},
    {"ZipOneWithPassword",
     [](TTask& t) {
         t.CompressUse = true;
         t.CompressType = "BUILTIN";
         t.CompressFilename = "all.zip";
         t.CompressPassword = kJobPassword;
     },
     Form::ZipOne},
    // With the archive name the task window proposes: the task's name, no date.
    {"MoveZipOne",
     [](TTask& t) {
         t.TaskAction = taMove;
         t.CompressUse = true;
         t.CompressType = "BUILTIN";
         t.CompressFilename = t.Name + ".zip";
     },
     Form::ZipRuns, Kept::Nowhere, Kept::Left, true},
    {"MoveZipOneEncrypted",
     [](TTask& t) {
         t.TaskAction = taMove;
         t.CompressUse = true;
         t.CompressType = "BUILTIN";
         t.CompressFilename = t.Name + ".zip";
         encryptWithDefaults(t);
     },
     Form::CryptZipRuns, Kept::Nowhere, Kept::Left, true},
    {"Encrypted", encryptWithDefaults, Form::Crypt},
    {"EncryptedObsoleteDeleted",
     [](TTask& t) {
         encryptWithDefaults(t);
         t.DeleteKind = adkDelete;
     },
     Form::Crypt, Kept::Nowhere, Kept::Nowhere},
    {"EncryptedObsoleteInFolder",
     [](TTask& t) {
         encryptWithDefaults(t);
         t.DeleteKind = adkMoveArcFolder;
     },
     Form::Crypt, Kept::Nowhere, Kept::ObsoleteInFolder},
    {"EncryptedVersions",
     [](TTask& t) {
         encryptWithDefaults(t);
         t.VersionsKeepType = vkSameFolder;
     },
     Form::Crypt, Kept::Nowhere, Kept::Left, false, {}, "old versions (not kept for encrypted copies)"},
    {"ZipEachVersionsAndObsolete",
     [](TTask& t) {
         zipEach(t);
         t.VersionsKeepType = vkArcFolder;
         t.DeleteKind = adkDelete;
     },
     Form::ZipEach, Kept::Nowhere, Kept::Left, false, {}, "obsolete files (handled only for"},
    {"EncryptedZipEach",
     [](TTask& t) {
         zipEach(t);
         encryptWithDefaults(t);
     },
     Form::CryptZipEach},
    {"Filtered",
     [](TTask& t) {
         t.Filters.Clear();
         TTaskFilterItem& leaveOut = t.Filters.Add();
         leaveOut.FilterType = fitExclude;
         leaveOut.fnWildcard = "*.bin";
         t.Filters.Add().fnWildcard = "*.*";
     },
     Form::Plain, Kept::Nowhere, Kept::Left, false,
     [](const std::string& relative) { return relative.ends_with(".bin"); }},
    {"PathVariables", [](TTask& t) { t.DestLocal += "/%ProjectName%"; }},
    // One folder for the versions of every file, and a quota.
    {"VersionsInFolderKeepingOne",
     [](TTask& t) {
         t.VersionsKeepType = vkArcFolder;
         t.VersionsKeepFilesNum = 1;
     },
     Form::Plain, Kept::VersionInFolder},
};

// Rows that fail today, by "Settings/Change"; each is enabled by the
// commit that mends it.
const std::set<std::string> kPending = {};

// ---- Reading the destination back ----

bool isDated(const std::string& relative)
{
    return relative.find(" (Version ") != std::string::npos || relative.find(" (Obsolete ") != std::string::npos;
}

std::string strip(const std::string& name, const std::string& extension)
{
    return name.ends_with(extension) ? name.substr(0, name.size() - extension.size()) : name;
}

// The name of the one entry of a per-file archive.
std::string entryName(const fs::path& archive)
{
    std::string out;
    EXPECT_EQ(ziptest::Run({"unzip", "-Z1", archive.string()}, &out), 0) << archive;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The one entry of a per-file archive.
std::string unzipOne(const fs::path& archive, const std::string& password)
{
    std::vector<std::string> argv = {"unzip", "-p"};
    if (!password.empty()) argv.insert(argv.end(), {"-P", password});
    argv.push_back(archive.string());
    std::string out;
    EXPECT_EQ(ziptest::Run(argv, &out), 0) << archive;
    return out;
}

struct Restored {
    Files files;  // by the source's relative names
    Files dated;  // versions and obsolete copies, as stored
};

// Stops the run after the first file it stored, unless it is stopped already.
class StoppingFtpStorage : public TFtpStorage {
public:
    StoppingFtpStorage(TTask& task, TRunContext& run, std::atomic<bool>& stopped)
        : TFtpStorage(task, run), stopped_(stopped)
    {
    }
    bool ProcessFileForward(const std::string& file) override { return stopAfter(TFtpStorage::ProcessFileForward(file)); }
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override
    {
        return stopAfter(TFtpStorage::StoreFileEncrypted(file, temporary));
    }
    bool StoreFileArchive(const std::string& file, std::string& temporary) override
    {
        return stopAfter(TFtpStorage::StoreFileArchive(file, temporary));
    }

private:
    bool stopAfter(bool result)
    {
        if (!stopped_.exchange(true)) Run.Terminate();
        return result;
    }
    std::atomic<bool>& stopped_;
};

class RestoreTable : public RunFixture,
                     public testing::WithParamInterface<std::tuple<std::size_t, std::size_t, int>> {
protected:
    RestoreTable()
    {
        platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
        // What the key costs to derive is no part of what a row checks.
        parts_.encryptor = [](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomEncryptor> {
            return std::make_unique<TExternalEncryptor>(task, &run, vkcrypt::KdfLimits{1, 8});
        };
    }
    ~RestoreTable() override { platform::setProgramFolderOverride({}); }

    const Settings& settings() const { return kSettings[std::get<0>(GetParam())]; }
    const Change& change() const { return changeAt(std::get<1>(GetParam())); }
    int workers() const { return std::get<2>(GetParam()); }

    // The folder the destination's files are in; against the FTP server,
    // the folder the server serves them from.
    fs::path root(const TTask& task) const
    {
        return ftp_ ? ftp_->root() / "backup" : fs::path(task.GetDestinationFolder(-1));
    }

    std::string opened(const fs::path& sealed)
    {
        EXPECT_TRUE(keys_.decryptFile(sealed.string(), str(dir / "opened"))) << sealed;
        return fwtest::readFile(dir / "opened");
    }

    // Every archive of the root, unpacked in the order of their runs: the
    // wanted name first, then "name (2)", "name (3)" and so on.
    Files unzipRuns(const fs::path& root, const std::string& password)
    {
        std::vector<std::pair<int, fs::path>> archives;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const std::string stem = entry.path().stem().string();
            int number = 1;
            if (stem.ends_with(')') && stem.rfind(" (") != std::string::npos)
                number = std::stoi(stem.substr(stem.rfind(" (") + 2));
            archives.emplace_back(number, entry.path());
        }
        std::sort(archives.begin(), archives.end());
        const fs::path out = dir / "unzipped";
        fs::remove_all(out);
        for (auto [number, archive] : archives) {
            if (settings().form == Form::CryptZipRuns) {
                fwtest::writeFile(dir / "opened.zip", opened(archive));
                archive = dir / "opened.zip";
            }
            std::vector<std::string> argv = {"unzip", "-o", "-q"};
            if (!password.empty()) argv.insert(argv.end(), {"-P", password});
            argv.insert(argv.end(), {archive.string(), "-d", out.string()});
            EXPECT_EQ(ziptest::Run(argv), 0) << archive;
        }
        return filesOf(out);
    }

    // What the destination gives back, read as its form says.
    Restored restore(const TTask& task)
    {
        Restored back;
        const fs::path root = this->root(task);
        const std::string zipPassword = task.CompressPassword;
        if (settings().form == Form::ZipOne) {
            const fs::path out = dir / "unzipped";
            fs::remove_all(out);
            std::vector<std::string> argv = {"unzip", "-o", "-q"};
            if (!zipPassword.empty()) argv.insert(argv.end(), {"-P", zipPassword});
            argv.insert(argv.end(), {task.GetArchiveFileName(), "-d", out.string()});
            EXPECT_EQ(ziptest::Run(argv), 0);
            back.files = filesOf(out);
            return back;
        }
        if (settings().form == Form::ZipRuns || settings().form == Form::CryptZipRuns) {
            back.files = unzipRuns(root, zipPassword);
            return back;
        }
        for (const auto& [relative, content] : filesOf(root)) {
            if (relative == task.GetIndexFileName()) continue;
            if (isDated(relative)) {
                back.dated[relative] = settings().form == Form::Crypt ? opened(root / relative) : content;
                continue;
            }
            std::string name = relative;
            std::string plain = content;
            switch (settings().form) {
            case Form::Plain: break;
            case Form::ZipEach:
                // Under a name shortened to fit, the entry has the whole name.
                name = fs::path(relative).parent_path() / entryName(root / relative);
                plain = unzipOne(root / relative, zipPassword);
                break;
            case Form::Crypt:
                name = strip(name, ".crypt");
                plain = opened(root / relative);
                break;
            case Form::CryptZipEach:
                name = strip(name, ".crypt");
                fwtest::writeFile(dir / "opened.zip", opened(root / relative));
                plain = unzipOne(dir / "opened.zip", zipPassword);
                break;
            case Form::ZipOne:
            case Form::ZipRuns:
            case Form::CryptZipRuns: break;
            }
            back.files[name] = plain;
        }
        return back;
    }

    // The source as the task takes it.
    Files taken() const
    {
        Files files = filesOf(src);
        if (settings().leftOut) std::erase_if(files, [&](const auto& file) { return settings().leftOut(file.first); });
        return files;
    }

    // An encrypted copy of its own needs room for its ending in the name:
    // a file without it is named in a warning and not stored.
    bool unstorable(const std::string& relative) const
    {
        const bool sealedEach = settings().form == Form::Crypt || settings().form == Form::CryptZipEach;
        return sealedEach && fs::path(relative).filename().string().size() + 6 > 255;
    }
    Files storable(Files files) const
    {
        std::erase_if(files, [&](const auto& file) { return unstorable(file.first); });
        return files;
    }

    // One run; what it must have stored: `expected` (by source names) and
    // the summary's file count.
    void runAndCheck(TTask& task, const char* round, const Files& expected, std::size_t summaryFiles)
    {
        SCOPED_TRACE(round);
        const std::size_t before = log.lines.size();
        run(task, parts_);
        const std::string lines = log.dump(task);
        // A file whose name cannot carry its stored copy's ending is left
        // out, and named as an error in every run; nothing else is one.
        std::size_t unstored = 0, named = 0;
        for (const auto& [relative, content] : taken()) unstored += unstorable(relative);
        EXPECT_FALSE(task.ErrorFlag) << lines;
        bool finished = false;
        for (std::size_t i = before; i < log.lines.size(); ++i) {
            const bool leftOut = log.lines[i].text.find("too long to carry") != std::string::npos;
            if (!leftOut) {
                EXPECT_NE(log.lines[i].type, ltError) << log.lines[i].text;
            }
            named += leftOut && log.lines[i].type == ltError;
            EXPECT_NE(log.lines[i].type, ltAborted) << log.lines[i].text;
            finished = finished || log.lines[i].type == ltFinished;
        }
        EXPECT_TRUE(finished) << lines;
        std::size_t warned = 0;
        for (std::size_t i = before; i < log.lines.size(); ++i) {
            const LoggedLine& line = log.lines[i];
            if (settings().warns && line.type == ltWarning && line.text.find(settings().warns) != std::string::npos)
                ++warned;
            // The log tells what was done: no program ran and no work file
            // was made for a file encrypted in this process (an upload
            // goes through one).
            if (settings().form == Form::Crypt && !ftp_) {
                EXPECT_EQ(line.text.find("Command executed"), std::string::npos) << line.text;
                EXPECT_EQ(line.text.find("~Vellumkeep-"), std::string::npos) << line.text;
            }
        }
        if (settings().warns) {
            EXPECT_EQ(warned, 1u) << lines;
        }
        EXPECT_EQ(named, unstored) << lines;
        // Every run after the change says why a.txt stays as it was stored.
        if (change().keptWithWarning && std::string_view(round) != "first copy" && !oneArchive(settings().form)) {
            std::size_t told = 0;
            for (std::size_t i = before; i < log.lines.size(); ++i)
                if (log.lines[i].type == ltWarning && log.lines[i].text.find(change().keptWithWarning) != std::string::npos)
                    ++told;
            EXPECT_EQ(told, 1u) << lines;
        }
        EXPECT_NE(summary(task).find("; " + std::to_string(summaryFiles) + " files, "), std::string::npos)
            << summary(task);
        EXPECT_NE(summary(task).find(", " + std::to_string(unstored) + " errors, "), std::string::npos) << summary(task);
        const Restored back = restore(task);
        for (const auto& [relative, content] : expected) {
            const auto found = back.files.find(relative);
            ASSERT_NE(found, back.files.end()) << relative << " is not stored\n" << lines;
            EXPECT_EQ(found->second, content) << relative << "\n" << lines;
            // A stored file carries its source's time, encrypted or not.
            const fs::path stored = task.AddProcessingExtension(str(root(task) / relative));
            if (!ftp_ && settings().form != Form::ZipEach && !oneArchive(settings().form) && fs::exists(src / relative)
                && fwtest::readFile(src / relative) == content) {
                EXPECT_EQ(fs::last_write_time(stored), fs::last_write_time(src / relative)) << relative;
            }
        }
        restored_ = back;
    }

    // Whether some dated copy holds the content, beside its file or in the
    // folder the settings name.
    // The copy is one the quota counts as the file's own: of its stored name.
    bool datedHolds(const std::string& word, const std::string& content, bool inFolder,
                    const std::string& relative) const
    {
        const std::string stored = fs::path(stored_(relative)).filename().string();
        return std::any_of(restored_.dated.begin(), restored_.dated.end(), [&](const auto& copy) {
            const bool atFolder = copy.first.starts_with(word == "Version" ? "File Versions Archive/"
                                                                           : "Deleted Files Archive/");
            const std::string name = fs::path(copy.first).filename().string();
            return IsDatedCopyOf(name, stored, word) && name.size() <= 255 && (name[0] == '.') == (stored[0] == '.')
                   && atFolder == inFolder && copy.second == content;
        });
    }

    void checkKept(Kept kept, const std::string& relative, const std::string& content)
    {
        SCOPED_TRACE(relative);
        const bool stillThere = restored_.files.count(relative) && restored_.files.at(relative) == content;
        switch (kept) {
        case Kept::Nowhere:
            EXPECT_FALSE(restored_.files.count(relative));
            break;
        case Kept::Left: EXPECT_TRUE(stillThere); break;
        case Kept::VersionBeside: EXPECT_TRUE(datedHolds("Version", content, false, relative)); break;
        case Kept::VersionInFolder: EXPECT_TRUE(datedHolds("Version", content, true, relative)); break;
        case Kept::ObsoleteBeside:
            EXPECT_FALSE(restored_.files.count(relative));
            EXPECT_TRUE(datedHolds("Obsolete", content, false, relative));
            break;
        case Kept::ObsoleteInFolder:
            EXPECT_FALSE(restored_.files.count(relative));
            EXPECT_TRUE(datedHolds("Obsolete", content, true, relative));
            break;
        }
    }

    // The first run after the change ends as the row says.
    void endEarly(TTask& task)
    {
        const fs::path root = this->root(task);
        const fs::path index = root / task.GetIndexFileName();
        switch (change().ending) {
        case Ending::Whole: break;
        case Ending::StoppedAfterOneFile: {
            ScriptedParts stopping;
            stopping.afterFile = [](TRunContext& run, const std::string&) { run.Terminate(); };
            TRunParts parts = parts_;
            parts.storage = stopping.parts().storage;
            run(task, parts);
            break;
        }
        case Ending::KilledBeforeIndex: {
            const std::string before = fwtest::readFile(index);
            run(task, parts_);
            fwtest::writeFile(index, before);
            break;
        }
        case Ending::KilledMidCopy: {
            const std::string stored = settings().form == Form::ZipOne
                                           ? fs::path(task.GetArchiveFileName()).filename().string()
                                           : fs::path(task.AddProcessingExtension(str(root / "a.txt"))).filename().string();
            putFile(root / platform::files::makeCopyTemporaryName(stored), "half");
            std::error_code error;
            leftWorkFolder_ = GetWorkFolder(true, {}, error);
            platform::UniqueFd hold = HoldWorkFolder(leftWorkFolder_);
            fwtest::writeFile(fs::path(leftWorkFolder_) / "a.txt.crypt", "half");
            break;
        }
        case Ending::KilledMidIndex:
            putFile(root / platform::files::makeCopyTemporaryName(task.GetIndexFileName()), "IndexFileSta");
            break;
        case Ending::StoppedUnderRateLimit: stopUnderRateLimit(task, index); break;
        }
    }

    // The whole round: the first copy, the change, the run after it and one more.
    void WhatIsStoredComesBackWhole();

    // The lowest limit the task window offers; a clock of the test's own
    // paces the copies, so that what the limit asks for is summed without
    // being waited. The first time the limit holds a copy back, the user
    // presses Stop.
    void stopUnderRateLimit(TTask& task, const fs::path& index)
    {
        std::atomic<std::int64_t> now{0};
        std::atomic<std::int64_t> heldAfterStop{0};
        std::atomic<bool> stopped{false};
        platform::files::setCopyClockForTesting(platform::files::CopyClock{
            [&] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now.load())); },
            [&](std::chrono::nanoseconds span) {
                now += span.count();
                if (stopped.exchange(true))
                    heldAfterStop += span.count();
                else
                    task.Thread->Terminate();
            }});
        task.BandwidthUseDefault = false;
        task.BandwidthUse = true;
        task.BandwidthValue = 1;
        task.BandwidthMeasureKind = bmkKBits;  // 128 bytes a second
        // A server's uploads keep no limit: there the Stop comes after the first file.
        TRunParts parts = parts_;
        if (ftp_)
            parts.storage = [&stopped](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
                return std::make_unique<StoppingFtpStorage>(t, r, stopped);
            };
        const std::size_t before = log.lines.size();
        run(task, parts);
        platform::files::setCopyClockForTesting(std::nullopt);
        task.BandwidthUse = false;

        ASSERT_TRUE(stopped) << "the limit held nothing back\n" << log.dump(task);
        bool aborted = false;
        bool summarised = false;
        for (std::size_t i = before; i < log.lines.size(); ++i) {
            aborted = aborted || log.lines[i].type == ltAborted;
            summarised = summarised || log.lines[i].text.starts_with("Log summary:");
        }
        EXPECT_TRUE(aborted && summarised) << log.dump(task);
        // A copy cut short may wait one slice; the index and the rest of the
        // end are not held back at all (the program's end would cut them).
        EXPECT_LT(heldAfterStop.load(), std::chrono::nanoseconds(std::chrono::seconds(1)).count())
            << "the stopped run's end waited out the limit\n" << log.dump(task);
        TIndexList list;
        EXPECT_TRUE(ReadIndexFile(index.string(), list)) << "the stopped run's index is not whole";
    }

    vkcrypt::Keyring keys_{kJobPassword};
    std::unique_ptr<fwtest::FtpServer> ftp_;
    // The stored name of a source's relative name.
    std::function<std::string(const std::string&)> stored_;
    std::string leftWorkFolder_;
    TRunParts parts_ = TRunParts::Default();
    Restored restored_;
};

TEST_P(RestoreTable, WhatIsStoredComesBackWhole)
{
    WhatIsStoredComesBackWhole();
}

void RestoreTable::WhatIsStoredComesBackWhole()
{
    const std::string row = std::string(settings().name) + "/" + change().name;
    if (kPending.count(row)) GTEST_SKIP() << "pending: " << row;
    // A move's archive holds the only copy of what it moved.
    if (settings().move && oneArchive(settings().form) && change().damagesCopy)
        GTEST_SKIP() << "a damaged archive of a move loses what it held";

    makeTree(src);
    if (change().first) change().first(src);
    auto task = makeTask("Restore");
    task->ID = "restore-table";
    task->LogIncludeSkipping = true;
    settings().apply(*task);
    if (ftp_) {
        setFtpServer(*task, *ftp_);
        task->DestLocal.clear();
    }
    parts_.workers = workers();
    stored_ = [&task](const std::string& relative) { return task->AddProcessingExtension(relative); };

    // First copy.
    const Files first = taken();
    runAndCheck(*task, "first copy", storable(first), storable(first).size());
    if (settings().move) {
        EXPECT_TRUE(taken().empty()) << "a move leaves its stored sources";
        makeTree(src);  // the user puts the files there again
        if (change().first) change().first(src);
    }

    // The change.
    change().apply(src);
    if (change().damagesCopy) {
        const fs::path root = this->root(*task);
        const fs::path stored = settings().form == Form::ZipOne ? fs::path(task->GetArchiveFileName())
                                                                : fs::path(task->AddProcessingExtension(str(root / "b.txt")));
        ASSERT_TRUE(fs::exists(stored)) << stored;
        const auto time = fs::last_write_time(stored);
        fs::resize_file(stored, fs::file_size(stored) / 2);
        fs::last_write_time(stored, time);
    }
    if (change().ending != Ending::Whole) {
        if (settings().move) GTEST_SKIP() << "a move that ends early has moved what it moved";
        endEarly(*task);
    }
    const Files second = taken();
    Files expected = storable(second);
    // A move's destination keeps what went before; the run's one archive
    // holds what this run found.
    if (settings().move)
        for (const auto& [relative, content] : storable(first)) expected.emplace(relative, content);
    const bool keptAsStored = change().keptWithWarning && !oneArchive(settings().form);
    if (keptAsStored) expected["a.txt"] = first.at("a.txt");
    runAndCheck(*task, "after the change", expected, storable(second).size());
    // A move's archive took a name of its own, and the log names it.
    if (settings().move && oneArchive(settings().form)) {
        EXPECT_TRUE(log.has(*task, ltSummary, "this run's archive is")) << log.dump(*task);
    }
    // A copy equal to the stored one never becomes a version (every content
    // of the tree differs from every other).
    for (const auto& [name, content] : restored_.dated) {
        if (name.find(" (Version ") == std::string::npos) continue;
        for (const auto& [relative, now] : expected) EXPECT_NE(content, now) << name << " is " << relative;
    }
    if (change().ending != Ending::Whole) {
        for (const auto& entry : fs::recursive_directory_iterator(this->root(*task)))
            EXPECT_FALSE(platform::files::isCopyTemporaryName(entry.path().filename().string())) << entry.path();
        EXPECT_TRUE(leftWorkFolder_.empty() || !fs::exists(leftWorkFolder_)) << leftWorkFolder_;
    }
    if (settings().form != Form::ZipOne && !settings().move) {
        for (const auto& [relative, content] : first) {
            if ((keptAsStored && relative == "a.txt") || unstorable(relative)) continue;
            if (!second.count(relative))
                checkKept(settings().deleted, relative, content);
            else if (second.at(relative) != content && settings().changed != Kept::Nowhere)
                checkKept(settings().changed, relative, content);
        }
    }

    // Unchanged: nothing is stored, nothing at the destination changes (the
    // run's one archive is made again, as every run makes it).
    if (oneArchive(settings().form)) {
        // A move has moved the tree: the run finds nothing and stores nothing.
        runAndCheck(*task, "unchanged", expected, storable(taken()).size());
        return;
    }
    const fs::path root = this->root(*task);
    std::map<std::string, fs::file_time_type> times;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) times[fs::relative(entry.path(), root).string()] = entry.last_write_time();
    const std::size_t before = log.lines.size();
    // A move leaves a source whose copy was there already.
    runAndCheck(*task, "unchanged", expected, storable(taken()).size());
    for (std::size_t i = before; i < log.lines.size(); ++i)
        EXPECT_NE(log.lines[i].type, ltFile) << log.lines[i].text;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        if (relative == task->GetIndexFileName()) continue;
        EXPECT_TRUE(times.count(relative) && times.at(relative) == entry.last_write_time()) << relative;
    }
}

std::string rowName(const testing::TestParamInfo<RestoreTable::ParamType>& info)
{
    return std::string(kSettings[std::get<0>(info.param)].name) + "_" + changeAt(std::get<1>(info.param)).name + "_"
           + std::to_string(std::get<2>(info.param)) + "Workers";
}

INSTANTIATE_TEST_SUITE_P(Rows, RestoreTable,
                         testing::Combine(testing::Range<std::size_t>(0, kSettings.size()),
                                          testing::Range<std::size_t>(0, kChanges.size()), testing::Values(1, 4)),
                         rowName);

template <class Row>
std::vector<std::size_t> rowsNamed(const std::vector<Row>& rows, std::initializer_list<std::string_view> names)
{
    std::vector<std::size_t> found;
    for (std::string_view name : names)
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].name == name) found.push_back(i);
    return found;
}

// Targeted changes, by name, with the settings they matter to.
std::vector<RestoreTable::ParamType> targetedRows(
    std::initializer_list<std::pair<std::string_view, std::initializer_list<std::string_view>>> rows)
{
    std::vector<RestoreTable::ParamType> params;
    for (const auto& [changeName, settingsNames] : rows)
        for (const std::size_t change : rowsNamed(kTargetedChanges, {changeName}))
            for (const std::size_t settings : rowsNamed(kSettings, settingsNames))
                for (const int workers : {1, 4}) params.emplace_back(settings, kChanges.size() + change, workers);
    return params;
}

INSTANTIATE_TEST_SUITE_P(
    Targeted, RestoreTable,
    testing::ValuesIn(targetedRows({{"EmptyThenFilled", {"Plain", "Encrypted", "EncryptedVersions",
                                                          "EncryptedObsoleteDeleted", "EncryptedZipEach", "Move"}},
                                    {"SameNamesChanged", {"VersionsInFolder", "VersionsInFolderKeepingOne"}}})),
    rowName);

// The same rounds against the FTP test server, for the kinds of copy a
// server holds and the changes that its own step judges.
class ServerRestoreTable : public RestoreTable {
protected:
    ServerRestoreTable() { ftp_ = std::make_unique<fwtest::FtpServer>(); }
};

TEST_P(ServerRestoreTable, WhatIsStoredComesBackWhole)
{
    WhatIsStoredComesBackWhole();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerRestoreTable,
    testing::Combine(testing::ValuesIn(rowsNamed(kSettings, {"Plain", "VersionsBeside", "Move", "MoveZipOne",
                                                             "MoveZipOneEncrypted", "ZipEach", "Encrypted",
                                                             "EncryptedZipEach"})),
                     testing::ValuesIn(rowsNamed(kChanges, {"Bigger", "Deleted", "Emptied", "OlderSource",
                                                            "BiggerThenStoppedUnderRateLimit",
                                                            "UnchangedAfterKilledMidIndex"})),
                     testing::Values(1, 4)),
    rowName);

INSTANTIATE_TEST_SUITE_P(Targeted, ServerRestoreTable,
                         testing::ValuesIn(targetedRows({{"EmptyThenFilled", {"Plain", "Encrypted", "Move"}},
                                                         {"SameNamesChanged", {"VersionsInFolderKeepingOne"}}})),
                         rowName);

}  // namespace

// ---- Synchronise ----
//
// A synchronise task over a small tree on both sides: the first run, a
// change on either side or both, the run after it and one more unchanged.
// After each run the two sides hold what the row says: no edit is lost (an
// edit that lost its place is kept beside it, under a conflict name), a
// deletion since the last run stays, the summary counts what both passes
// carried over, and the unchanged run stores nothing. Against a server the
// task is refused and neither side changes.

namespace {

// A conflict copy's name with its stamp left out: "a (Conflict).txt". The
// user's own files keep their names, and two files that would get one name
// fail the test, so that neither a second copy nor a re-stamped file of the
// user passes unseen.
Files withoutStamps(Files files)
{
    Files plain;
    for (auto& [relative, content] : files) {
        std::string name = relative;
        const std::size_t at = name.find(" (Conflict ");
        if (at != std::string::npos && !usersConflictNames().count(relative))
            name.erase(at + 10, name.find(')', at) - at - 10);
        if (plain.count(name)) {
            ADD_FAILURE() << "two conflict copies of one file: " << relative << " and another " << name;
            name += " (again)";
        }
        plain[name] = std::move(content);
    }
    return plain;
}

// The files of a side and its folders (ending in "/"), index files left out.
Files sideOf(const fs::path& root, const std::string& indexName)
{
    Files files = withoutStamps(filesOf(root));
    files.erase(indexName);
    if (fs::exists(root))
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory()) files[fs::relative(entry.path(), root).string() + "/"] = "";
    return files;
}

// How the first run after the change ends; the user's `then` follows it.
enum class SyncEnding {
    Whole,
    Stopped,  // stopped at its RunEnd: the run's own end follows
    Killed,   // ended at its RunEnd without anything after it
};

constexpr char kSyncTaskId[] = "sync-restore-table";
const std::string kSyncIndex = std::string(kSyncTaskId) + ".idx";

struct SyncRow {
    const char* name;
    // Both sides before the first run; the change after it.
    std::function<void(const fs::path& source, const fs::path& destination)> before;
    std::function<void(const fs::path& source, const fs::path& destination)> change;
    Files source;       // what each side holds after the run that follows the change
    Files destination;
    std::size_t summaryFiles;  // that run's summary
    std::size_t warnings = 0;  // that run's warnings (a conflict has one)
    bool emptyFolders = false;  // the task keeps empty folders
    // The first run is expected to fail for a file (its way was blocked).
    bool firstRunFails = false;
    std::size_t firstWarnings = 0;
    SyncEnding ending = SyncEnding::Whole;
    RunEnd end;
    std::function<void(const fs::path& source, const fs::path& destination)> then;
};


// Two files and a subfolder on the source side, one file on the other.
void syncTree(const fs::path& source, const fs::path& destination)
{
    put(source, "a.txt", "alpha", timeOf(0));
    put(source, "sub/b.txt", "bravo", timeOf(1));
    put(destination, "d.txt", "delta", timeOf(2));
}

Files both(Files extra = {}, const std::set<std::string>& without = {})
{
    Files files = {{"a.txt", "alpha"}, {"sub/", ""}, {"sub/b.txt", "bravo"}, {"d.txt", "delta"}};
    for (const std::string& name : without) files.erase(name);
    for (auto& [name, content] : extra) files[name] = content;
    return files;
}

const auto noChange = [](const fs::path&, const fs::path&) {};

// Both sides edited after the first run, the source later.
void editedOnBoth(const fs::path& s, const fs::path& d)
{
    put(d, "a.txt", "edited there", timeOf(5));
    put(s, "a.txt", "edited here", timeOf(6));
}

// A file of that name edited on both sides, the source later: its conflict
// copy (named `conflict`, stamp left out) stays at the destination.
SyncRow conflictOf(const char* rowName, const std::string& file, const std::string& conflict)
{
    return {.name = rowName,
            .before =
                [file](const fs::path& s, const fs::path& d) {
                    syncTree(s, d);
                    put(s, file, "as synchronised", timeOf(3));
                },
            .change =
                [file](const fs::path& s, const fs::path& d) {
                    put(d, file, "edited there", timeOf(5));
                    put(s, file, "edited here", timeOf(6));
                },
            .source = both({{file, "edited here"}}),
            .destination = both({{file, "edited here"}, {conflict, "edited there"}}),
            .summaryFiles = 4,
            .warnings = 1};
}

void newAtTheSource(const fs::path& s, const fs::path&)
{
    put(s, "n.txt", "new here", timeOf(5));
}

void newAtTheDestination(const fs::path&, const fs::path& d)
{
    put(d, "m.txt", "new there", timeOf(5));
}

const std::vector<SyncRow> kSyncRows = {
    {"FailedFirstStore",
     [](const fs::path& s, const fs::path& d) {
         syncTree(s, d);
         put(d, "sub", "a file where the folder goes", timeOf(3));
     },
     [](const fs::path&, const fs::path& d) { fs::remove(d / "sub"); }, both(), both(), 3, 0, false, true},
    {"ChangedAtTheDestination",
     syncTree, [](const fs::path&, const fs::path& d) { put(d, "a.txt", "alpha, changed there", timeOf(5)); },
     both({{"a.txt", "alpha, changed there"}}), both({{"a.txt", "alpha, changed there"}}), 3},
    {"EditedOnBothSidesTheSourceLater", syncTree,
     [](const fs::path& s, const fs::path& d) {
         put(d, "a.txt", "edited there", timeOf(5));
         put(s, "a.txt", "edited here", timeOf(6));
     },
     both({{"a.txt", "edited here"}}), both({{"a.txt", "edited here"}, {"a (Conflict).txt", "edited there"}}), 3, 1},
    {"EditedOnBothSidesTheDestinationLater", syncTree,
     [](const fs::path& s, const fs::path& d) {
         put(s, "a.txt", "edited here", timeOf(5));
         put(d, "a.txt", "edited there", timeOf(6));
     },
     both({{"a.txt", "edited there"}, {"a (Conflict).txt", "edited here"}}), both({{"a.txt", "edited there"}}), 3, 1},
    // Both within the second the last run recorded, the same size.
    {"EditedOnBothSidesInTheSameSecond", syncTree,
     [](const fs::path& s, const fs::path& d) {
         put(s, "a.txt", "ALPHA", timeOf(0) + 300ms);
         put(d, "a.txt", "Alpha", timeOf(0) + 600ms);
     },
     both({{"a.txt", "Alpha"}, {"a (Conflict).txt", "ALPHA"}}), both({{"a.txt", "Alpha"}}), 3, 1},
    // A run that copied the change was killed before either index: both
    // sides hold the same bytes at the same time, which is no conflict.
    {"ChangedThenKilledBeforeTheIndexes", syncTree,
     [](const fs::path& s, const fs::path& d) {
         put(s, "a.txt", "alpha, changed here", timeOf(5));
         put(d, "a.txt", "alpha, changed here", timeOf(5));
     },
     both({{"a.txt", "alpha, changed here"}}), both({{"a.txt", "alpha, changed here"}}), 3},
    {"DeletedAtTheDestination", syncTree, [](const fs::path&, const fs::path& d) { fs::remove(d / "sub/b.txt"); },
     both(), both({}, {"sub/b.txt"}), 2},
    {"DeletedAtTheSource", syncTree, [](const fs::path& s, const fs::path&) { fs::remove(s / "d.txt"); },
     both({}, {"d.txt"}), both(), 2},
    {"EmptyFolderDeletedAtTheDestination",
     [](const fs::path& s, const fs::path& d) {
         syncTree(s, d);
         fs::create_directories(s / "empty/inner");
     },
     [](const fs::path&, const fs::path& d) { fs::remove_all(d / "empty"); },
     both({{"empty/", ""}, {"empty/inner/", ""}}), both(), 3, 0, true},
    {"LookAlikeNames",
     [](const fs::path& s, const fs::path& d) {
         syncTree(s, d);
         put(s, ".a.txt.~Ab12Cd34", "the user's own", timeOf(3));
     },
     [](const fs::path&, const fs::path& d) { put(d, "a.txt", "alpha, changed there", timeOf(5)); },
     both({{"a.txt", "alpha, changed there"}, {".a.txt.~Ab12Cd34", "the user's own"}}),
     both({{"a.txt", "alpha, changed there"}, {".a.txt.~Ab12Cd34", "the user's own"}}), 4},

    // ---- Files both sides hold that the index does not know ----
    {.name = "SameNameMadeOnBothSides",
     .before = syncTree,
     .change =
         [](const fs::path& s, const fs::path& d) {
             put(s, "n.txt", "made here", timeOf(5));
             put(d, "n.txt", "made there, later", timeOf(6));
         },
     .source = both({{"n.txt", "made there, later"}, {"n (Conflict).txt", "made here"}}),
     .destination = both({{"n.txt", "made there, later"}}),
     .summaryFiles = 4,
     .warnings = 1},
    {.name = "FirstRunOverFoldersThatBothHoldAFile",
     .before =
         [](const fs::path& s, const fs::path& d) {
             syncTree(s, d);
             put(d, "a.txt", "alpha as the destination had it", timeOf(4));
         },
     .change = noChange,
     .source = both({{"a.txt", "alpha as the destination had it"}, {"a (Conflict).txt", "alpha"}}),
     .destination = both({{"a.txt", "alpha as the destination had it"}}),
     .summaryFiles = 3,
     .firstWarnings = 1},
    {.name = "IndexFilesDeletedThenEditedThere",
     .before = syncTree,
     .change =
         [](const fs::path& s, const fs::path& d) {
             fs::remove(s / kSyncIndex);
             fs::remove(d / kSyncIndex);
             put(d, "a.txt", "alpha, changed there", timeOf(5));
         },
     .source = both({{"a.txt", "alpha, changed there"}, {"a (Conflict).txt", "alpha"}}),
     .destination = both({{"a.txt", "alpha, changed there"}}),
     .summaryFiles = 3,
     .warnings = 1},

    // ---- Changes with an older time ----
    {.name = "AnOlderCopyPutBackAtTheSource",
     .before = syncTree,
     .change = [](const fs::path& s, const fs::path&) { put(s, "a.txt", "alpha from a tar file", timeOf(0) - 1h); },
     .source = both({{"a.txt", "alpha from a tar file"}}),
     .destination = both({{"a.txt", "alpha from a tar file"}}),
     .summaryFiles = 3},
    {.name = "EditedThereByASlowClock",
     .before = syncTree,
     .change = [](const fs::path&, const fs::path& d) { put(d, "sub/b.txt", "bravo, slow clock", timeOf(1) - 10min); },
     .source = both({{"sub/b.txt", "bravo, slow clock"}}),
     .destination = both({{"sub/b.txt", "bravo, slow clock"}}),
     .summaryFiles = 3},

    // ---- A conflict whose winner fails to arrive ----
    {.name = "ConflictStoppedAsTheWinnerIsCopied",
     .before = syncTree,
     .change = editedOnBoth,
     .source = both({{"a.txt", "edited here"}}),
     .destination = both({{"a.txt", "edited here"}, {"a (Conflict).txt", "edited there"}}),
     .summaryFiles = 3,
     .warnings = 1,
     .ending = SyncEnding::Stopped,
     .end = {.name = "a.txt", .atCopy = true}},
    {.name = "ConflictKilledAsTheWinnerIsCopied",
     .before = syncTree,
     .change = editedOnBoth,
     .source = both({{"a.txt", "edited here"}}),
     .destination = both({{"a.txt", "edited here"}, {"a (Conflict).txt", "edited there"}}),
     .summaryFiles = 3,
     .warnings = 1,
     .ending = SyncEnding::Killed,
     .end = {.name = "a.txt", .atCopy = true}},

    // ---- What a stopped or killed run carried ----
    {.name = "CarriedByAStoppedRunThenDeletedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here"}}),
     .destination = both(),
     .summaryFiles = 3,
     .ending = SyncEnding::Stopped,
     .end = {.name = "n.txt"},
     .then = [](const fs::path&, const fs::path& d) { fs::remove(d / "n.txt"); }},
    {.name = "CarriedByAStoppedRunThenEditedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here, edited there"}}),
     .destination = both({{"n.txt", "new here, edited there"}}),
     .summaryFiles = 4,
     .ending = SyncEnding::Stopped,
     .end = {.name = "n.txt"},
     .then = [](const fs::path&, const fs::path& d) { put(d, "n.txt", "new here, edited there", timeOf(6)); }},
    // Killed once the first pass was done.
    {.name = "CarriedByAKilledRunThenDeletedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here"}}),
     .destination = both(),
     .summaryFiles = 3,
     .ending = SyncEnding::Killed,
     .end = {.name = "d.txt", .backward = true},
     .then = [](const fs::path&, const fs::path& d) { fs::remove(d / "n.txt"); }},
    {.name = "CarriedByAKilledRunThenEditedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here, edited there"}}),
     .destination = both({{"n.txt", "new here, edited there"}}),
     .summaryFiles = 4,
     .ending = SyncEnding::Killed,
     .end = {.name = "d.txt", .backward = true},
     .then = [](const fs::path&, const fs::path& d) { put(d, "n.txt", "new here, edited there", timeOf(6)); }},

    // Killed in the middle of a pass, long before its index is saved.
    {.name = "CarriedByARunKilledInTheFirstPassThenDeletedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here"}}),
     .destination = both(),
     .summaryFiles = 3,
     .ending = SyncEnding::Killed,
     .end = {.name = "n.txt"},
     .then = [](const fs::path&, const fs::path& d) { fs::remove(d / "n.txt"); }},
    {.name = "CarriedByARunKilledInTheFirstPassThenEditedThere",
     .before = syncTree,
     .change = newAtTheSource,
     .source = both({{"n.txt", "new here, edited there"}}),
     .destination = both({{"n.txt", "new here, edited there"}}),
     .summaryFiles = 4,
     .ending = SyncEnding::Killed,
     .end = {.name = "n.txt"},
     .then = [](const fs::path&, const fs::path& d) { put(d, "n.txt", "new here, edited there", timeOf(6)); }},
    {.name = "CarriedByARunKilledInTheSecondPassThenDeletedThere",
     .before = syncTree,
     .change = newAtTheDestination,
     .source = both(),
     .destination = both({{"m.txt", "new there"}}),
     .summaryFiles = 3,
     .ending = SyncEnding::Killed,
     .end = {.name = "m.txt", .backward = true},
     .then = [](const fs::path& s, const fs::path&) { fs::remove(s / "m.txt"); }},
    {.name = "CarriedByARunKilledInTheSecondPassThenEditedThere",
     .before = syncTree,
     .change = newAtTheDestination,
     .source = both({{"m.txt", "new there, edited here"}}),
     .destination = both({{"m.txt", "new there, edited here"}}),
     .summaryFiles = 4,
     .ending = SyncEnding::Killed,
     .end = {.name = "m.txt", .backward = true},
     .then = [](const fs::path& s, const fs::path&) { put(s, "m.txt", "new there, edited here", timeOf(6)); }},

    // ---- A conflict copy is born marked ----
    // Killed as the losing edit's copy was about to be marked: no copy
    // without its mark is left for the next run to take for a user's file.
    {.name = "ConflictKilledAsItsCopyIsMarked",
     .before = syncTree,
     .change = editedOnBoth,
     .source = both({{"a.txt", "edited here"}}),
     .destination = both({{"a.txt", "edited here"}, {"a (Conflict).txt", "edited there"}}),
     .summaryFiles = 3,
     .warnings = 1,
     .ending = SyncEnding::Killed,
     .end = {.name = "a.txt", .atMark = true}},

    // ---- Users' files named like dated copies ----
    {.name = "UsersFilesNamedLikeDatedCopies",
     .before = syncTree,
     .change =
         [](const fs::path& s, const fs::path& d) {
             put(s, "report (Version 2024-05-01 10-00-00).txt", "a report", timeOf(5));
             put(s, "sub/notes (Conflict 2023-02-03 04-05-06).txt", "an old conflict copy", timeOf(5));
             put(d, "Scan (taken 2024-01-05 10-30-00).pdf", "a scan", timeOf(5));
         },
     .source = both({{"report (Version 2024-05-01 10-00-00).txt", "a report"},
                     {"sub/notes (Conflict 2023-02-03 04-05-06).txt", "an old conflict copy"},
                     {"Scan (taken 2024-01-05 10-30-00).pdf", "a scan"}}),
     .destination = both({{"report (Version 2024-05-01 10-00-00).txt", "a report"},
                          {"sub/notes (Conflict 2023-02-03 04-05-06).txt", "an old conflict copy"},
                          {"Scan (taken 2024-01-05 10-30-00).pdf", "a scan"}}),
     .summaryFiles = 6},

    // ---- Conflict copies' names ----
    conflictOf("ConflictOfAFileWithoutExtension", "Makefile", "Makefile (Conflict)"),
    conflictOf("ConflictOfAHiddenFile", "sub/.bashrc", "sub/.bashrc (Conflict)"),
    conflictOf("ConflictOfACompoundEnding", "backup.tar.gz", "backup (Conflict).tar.gz"),
};

enum class Where { Local, Server };

class SyncRestoreTable : public RunFixture,
                         public testing::WithParamInterface<std::tuple<std::size_t, Where, int>> {
protected:
    const SyncRow& row() const { return kSyncRows[std::get<0>(GetParam())]; }
    bool server() const { return std::get<1>(GetParam()) == Where::Server; }
    int workers() const { return std::get<2>(GetParam()); }

    void runOnce(TTask& task)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers();
        log.lines.clear();
        run(task, parts);
    }
    std::size_t count(const TTask& task, TLogType type) const { return log.texts(task, type).size(); }

    // The first run after the change ends as the row says.
    void endEarly(TTask& task, const fs::path& destination)
    {
        Instant instant({src, destination}, dir / "instant");
        RunEnd end = row().end;
        if (row().ending == SyncEnding::Killed) end.then = [&instant] { instant.take(); };
        log.lines.clear();
        run(task, EndingStorage::Parts(end, workers()));
        if (row().ending == SyncEnding::Killed) instant.putBack();
    }
};

}  // namespace

TEST_P(SyncRestoreTable, NoEditIsLost)
{
    auto task = makeTask("Synchronise");
    task->ID = kSyncTaskId;
    task->TaskAction = taSynchronize;
    task->LogIncludeSkipping = true;
    usersConflictNames().clear();
    if (row().emptyFolders) {
        TTaskFilterItem& item = task->Filters.Add();
        item.FilterKind = fikFolderName;
        item.frKind = frkEmpty;
        item.FilterType = fitInclude;
    }
    std::unique_ptr<fwtest::FtpServer> ftp;
    fs::path destination = dst;
    if (server()) {
        ftp = std::make_unique<fwtest::FtpServer>();
        setFtpServer(*task, *ftp);
        task->DestLocal.clear();
        destination = ftp->root() / "backup";
    }
    const std::string index = task->GetIndexFileName();
    row().before(src, destination);

    if (server()) {
        // Refused before either side is touched, in every run.
        for (int round = 0; round < 2; ++round) {
            const Files source = sideOf(src, index);
            const Files onServer = sideOf(destination, index);
            runOnce(*task);
            EXPECT_TRUE(log.has(*task, ltError, "Synchronization is possible only with local or LAN destination"))
                << log.dump(*task);
            EXPECT_EQ(sideOf(src, index), source);
            EXPECT_EQ(sideOf(destination, index), onServer);
            if (round == 0) row().change(src, destination);
        }
        return;
    }

    runOnce(*task);
    EXPECT_EQ(count(*task, ltError) > 0, row().firstRunFails) << log.dump(*task);
    EXPECT_EQ(count(*task, ltWarning), row().firstWarnings) << log.dump(*task);

    row().change(src, destination);
    if (row().ending != SyncEnding::Whole) {
        endEarly(*task, destination);
        if (row().then) row().then(src, destination);
    }
    runOnce(*task);
    EXPECT_EQ(count(*task, ltError), 0u) << log.dump(*task);
    EXPECT_EQ(count(*task, ltWarning), row().warnings) << log.dump(*task);
    EXPECT_EQ(sideOf(src, index), row().source) << log.dump(*task);
    EXPECT_EQ(sideOf(destination, index), row().destination) << log.dump(*task);
    EXPECT_NE(summary(*task).find("; " + std::to_string(row().summaryFiles) + " files, "), std::string::npos)
        << log.dump(*task);

    // Settled: the next run stores nothing and changes nothing.
    runOnce(*task);
    EXPECT_EQ(count(*task, ltError) + count(*task, ltWarning), 0u) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltFile)) << log.dump(*task);
    EXPECT_EQ(sideOf(src, index), row().source);
    EXPECT_EQ(sideOf(destination, index), row().destination);
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncRestoreTable,
                         testing::Combine(testing::Range<std::size_t>(0, kSyncRows.size()),
                                          testing::Values(Where::Local, Where::Server), testing::Values(1, 4)),
                         [](const testing::TestParamInfo<SyncRestoreTable::ParamType>& info) {
                             return std::string(kSyncRows[std::get<0>(info.param)].name)
                                    + (std::get<1>(info.param) == Where::Server ? "_Server_" : "_Local_")
                                    + std::to_string(std::get<2>(info.param)) + "Workers";
                         });

namespace {

// Folders that lie in one another, however their paths are written: the
// start refuses the run before either side is touched.
struct NestingRow {
    const char* name;
    // The task's source and destination, made from the two folders the
    // fixture holds (`outer` holds `outer/inner`), links made as needed.
    std::function<std::pair<std::string, std::string>(const fs::path& outer, const fs::path& dir)> folders;
    std::string refusal;
};

const std::string kSourceUnder = "Source folder can't be placed under Destination folder path!";
const std::string kDestinationUnder = "Destination folder can't be placed under Source folder path!";

const std::vector<NestingRow> kNestingRows = {
    {"SourceInsideTheDestination",
     [](const fs::path& outer, const fs::path&) { return std::pair{str(outer / "inner"), str(outer)}; }, kSourceUnder},
    {"SourceInsideWrittenWithDotsAndSlashes",
     [](const fs::path& outer, const fs::path&) {
         return std::pair{str(outer) + "/inner/../inner//", str(outer) + "//"};
     },
     kSourceUnder},
    {"SourceInsideReachedThroughALink",
     [](const fs::path& outer, const fs::path& dir) {
         fs::create_directory_symlink(outer / "inner", dir / "link");
         return std::pair{str(dir / "link"), str(outer)};
     },
     kSourceUnder},
    {"DestinationInsideReachedThroughALink",
     [](const fs::path& outer, const fs::path& dir) {
         fs::create_directory_symlink(outer, dir / "link");
         return std::pair{str(outer), str(dir / "link" / "inner")};
     },
     kDestinationUnder},
    {"SameFolderThroughALink",
     [](const fs::path& outer, const fs::path& dir) {
         fs::create_directory_symlink(outer, dir / "link");
         return std::pair{str(outer), str(dir / "link") + "/"};
     },
     kDestinationUnder},
};

class SyncNestedFolders : public RunFixture,
                          public testing::WithParamInterface<std::tuple<std::size_t, int>> {
protected:
    SyncNestedFolders()
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = std::get<1>(GetParam());
        InstallTaskStart(parts);
    }
    ~SyncNestedFolders() override { UninstallTaskStart(); }
    const NestingRow& row() const { return kNestingRows[std::get<0>(GetParam())]; }
};

}  // namespace

TEST_P(SyncNestedFolders, AreRefusedBeforeAnythingIsCopied)
{
    const fs::path outer = dir / "top";
    put(outer, "t.txt", "at the top", timeOf(0));
    put(outer, "inner/i.txt", "inside", timeOf(1));
    put(outer, "inner/sub/s.txt", "deeper inside", timeOf(2));
    const auto [source, destination] = row().folders(outer, dir.path());

    auto task = makeTask("Nested");
    task->TaskAction = taSynchronize;
    task->SourceFolders.Clear();
    task->SourceFolders.Add(source);
    task->DestLocal = destination;
    const Files before = filesOf(outer);
    for (int round = 0; round < 2; ++round) {
        log.lines.clear();
        task->Run(true);
        ASSERT_TRUE(waitForEnd(*task));
        EXPECT_TRUE(log.has(*task, ltError, row().refusal)) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltAborted)) << log.dump(*task);
        EXPECT_EQ(filesOf(outer), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, SyncNestedFolders,
                         testing::Combine(testing::Range<std::size_t>(0, kNestingRows.size()), testing::Values(1, 4)),
                         [](const testing::TestParamInfo<SyncNestedFolders::ParamType>& info) {
                             return std::string(kNestingRows[std::get<0>(info.param)].name) + "_"
                                    + std::to_string(std::get<1>(info.param)) + "Workers";
                         });

namespace {

// Folders in one another through a bind mount, whose paths name neither in
// the other: `top` holds `top/inner`, `elsewhere` lies beside it. A backup
// is refused where the destination lies in the source; a synchronise task
// both ways.
struct BoundNestingRow {
    const char* name;
    fs::path mounted;   // shown at `at` by the bind mount, both below the test folder
    fs::path at;
    fs::path source;
    fs::path destination;
    std::string refusal;
};

const std::vector<BoundNestingRow> kBoundNestingRows = {
    {"DestinationShowsAFolderInsideTheSource", "top/inner", "mnt", "top", "mnt", kDestinationUnder},
    {"DestinationShowsTheSource", "top", "mnt", "top", "mnt", kDestinationUnder},
    {"DestinationShownInsideTheSource", "elsewhere", "top/inner/mnt", "top", "elsewhere", kDestinationUnder},
    {"SourceShowsAFolderInsideTheDestination", "top/inner", "mnt", "mnt", "top", kSourceUnder},
    {"SourceShownInsideTheDestination", "elsewhere", "top/inner/mnt", "elsewhere", "top", kSourceUnder},
};

class BoundNestedFolders : public RunFixture, public testing::WithParamInterface<std::size_t> {
protected:
    BoundNestedFolders() { InstallTaskStart(TRunParts::Default()); }
    ~BoundNestedFolders() override { UninstallTaskStart(); }
    const BoundNestingRow& row() const { return kBoundNestingRows[GetParam()]; }
};

}  // namespace

TEST_P(BoundNestedFolders, AreRefusedBeforeAnythingIsCopied)
{
    put(dir / "top", "t.txt", "at the top", timeOf(0));
    put(dir / "top", "inner/i.txt", "inside", timeOf(1));
    put(dir / "elsewhere", "e.txt", "elsewhere", timeOf(2));
    fs::create_directories(dir / row().at);
    const fwtest::BindMount bound(dir / row().mounted, dir / row().at);
    if (!bound.mounted()) FW_SKIP_OR_FAIL() << "bind mounts are refused here";
    const Files before = filesOf(dir.path());

    std::vector<TTaskAction> actions = {taSynchronize};
    if (row().refusal == kDestinationUnder) actions.push_back(taBackup);
    for (const TTaskAction action : actions) {
        SCOPED_TRACE(action == taBackup ? "backup" : "synchronise");
        auto task = makeTask("Nested");
        task->TaskAction = action;
        task->SourceFolders.Clear();
        task->SourceFolders.Add(str(dir / row().source));
        task->DestLocal = str(dir / row().destination);
        log.lines.clear();
        task->Run(true);
        ASSERT_TRUE(waitForEnd(*task));
        EXPECT_TRUE(log.has(*task, ltError, row().refusal)) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltAborted)) << log.dump(*task);
        EXPECT_EQ(filesOf(dir.path()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, BoundNestedFolders, testing::Range<std::size_t>(0, kBoundNestingRows.size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kBoundNestingRows[info.param].name);
                         });
