#pragma once

// Real runs through the worker thread in tests: a log that records every
// task's lines in one sequence, a fixture with source and destination
// folders and reset settings, a starter standing in for the task's own
// start (which is not part of the runner), and scripted archive and
// encryption parts that work on real files.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "tests/backup/runner/StorageTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

namespace runnertest {

// ---- Log ----

struct LoggedLine {
    std::string task;
    TLogType type;
    std::string text;
};

// Every task made while it lives logs into one shared sequence, so the
// order of lines across tasks can be checked. Lines arrive on the main thread.
class RecordingLog {
public:
    RecordingLog()
    {
        SetTaskLogSinkFactory([this](TTask& task) -> std::unique_ptr<TaskLogSink> {
            return std::make_unique<Sink>(*this, task);
        });
    }
    ~RecordingLog() { SetTaskLogSinkFactory(nullptr); }

    std::vector<LoggedLine> lines;

    std::vector<std::string> texts(const TTask& task, TLogType type) const
    {
        std::vector<std::string> found;
        for (const LoggedLine& line : lines)
            if (line.task == task.Name && line.type == type) found.push_back(line.text);
        return found;
    }
    // Position of the first line of the task and type holding the text; -1 for none.
    long find(const TTask& task, TLogType type, const std::string& part = {}) const
    {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LoggedLine& line = lines[i];
            if (line.task == task.Name && line.type == type && line.text.find(part) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1;
    }
    bool has(const TTask& task, TLogType type, const std::string& part = {}) const
    {
        return find(task, type, part) >= 0;
    }
    // Every line of the task, "type: text", for failure messages.
    std::string dump(const TTask& task) const
    {
        std::string text;
        for (const LoggedLine& line : lines)
            if (line.task == task.Name) text += std::to_string(line.type) + ": " + line.text + "\n";
        return text;
    }

private:
    class Sink : public TaskLogSink {
    public:
        Sink(RecordingLog& log, TTask& task) : log_(log), task_(task) {}
        void Log(TLogType type, const std::string& text) override { log_.lines.push_back({task_.Name, type, text}); }
        void TrimAtProgramStart() override {}

    private:
        RecordingLog& log_;
        TTask& task_;
    };
};

// ---- Running ----

// Keeps the main thread's events going until the task's run has ended.
inline bool waitForEnd(const TTask& task, std::chrono::milliseconds limit = std::chrono::milliseconds(fwtest::kLostEventMs))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (task.Thread) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QCoreApplication::processEvents();
    return true;
}

// Events for a while, for runs that are expected to stay where they are.
inline void pumpEvents(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// What the task's start does once it has decided to run.
inline TTaskThread& startRun(TTask& task, const TRunParts& parts = TRunParts::Default(), bool suspended = false)
{
    task.Running = true;
    return TTaskThread::Start(std::make_unique<TTaskThread>(task, parts), suspended);
}

// ---- Archive and encryption parts ----

// "Archives" that are plain text: one line per stored path, each followed
// by the file's content. Files whose names are in `refuse` are left out.
class TextCompressor : public TCustomCompressor {
public:
    using TCustomCompressor::TCustomCompressor;

    std::set<std::string> refuse;  // file names (last component)
    bool fail = false;              // the whole archive fails
    std::function<void()> afterArchive;  // once the single archive is written

    bool CompressFile(const std::string& file, const std::string& archive) override
    {
        if (fail || refuse.count(fs::path(file).filename().string())) return false;
        fwtest::writeFile(archive, file + "\n" + fwtest::readFile(file));
        return true;
    }

    bool CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored) override
    {
        if (fail) return false;
        std::string text;
        stored.assign(files.Count(), false);
        for (std::size_t i = 0; i < files.Count(); ++i) {
            const std::string& path = files[i];
            const bool folder = path.ends_with('/');
            if (!folder && refuse.count(fs::path(path).filename().string())) continue;
            text += path + "\n";
            if (!folder) text += fwtest::readFile(path);
            stored[i] = true;
        }
        fwtest::writeFile(archive, text);
        if (afterArchive) afterArchive();
        return true;
    }
};

// "Encrypts" by putting a marker in front; fails for names in `refuse`.
class MarkingEncryptor : public TCustomEncryptor {
public:
    using TCustomEncryptor::TCustomEncryptor;

    std::set<std::string> refuse;

    bool Encrypt(const std::string& source, std::string& destination) override
    {
        if (refuse.count(fs::path(source).filename().string())) return false;
        fwtest::writeFile(destination, "ENC:" + fwtest::readFile(source));
        return true;
    }
    bool Decrypt(const std::string&, std::string&) override { return false; }
};

// Parts with the scripted compressor and encryptor; `setUp` adjusts them
// once the run has made them.
struct ScriptedParts {
    std::function<void(TextCompressor&)> compressor = [](TextCompressor&) {};
    std::function<void(MarkingEncryptor&)> encryptor = [](MarkingEncryptor&) {};
    // Called on the worker after each file the local storage handled.
    std::function<void(TRunContext&, const std::string&)> afterFile;

    TRunParts parts() const
    {
        TRunParts result = TRunParts::Default();
        if (afterFile) {
            result.storage = [hook = afterFile](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
                return std::make_unique<HookedStorage>(task, run, hook);
            };
        }
        result.compressor = [setUp = compressor](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomCompressor> {
            auto made = std::make_unique<TextCompressor>(&task, &run);
            setUp(*made);
            return made;
        };
        result.encryptor = [setUp = encryptor](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomEncryptor> {
            auto made = std::make_unique<MarkingEncryptor>(&task, &run);
            setUp(*made);
            return made;
        };
        return result;
    }

private:
    class HookedStorage : public TLocalStorage {
    public:
        HookedStorage(TTask& task, TRunContext& run, std::function<void(TRunContext&, const std::string&)> hook)
            : TLocalStorage(task, run), hook_(std::move(hook))
        {
        }
        bool ProcessFileForward(const std::string& file) override
        {
            const bool result = TLocalStorage::ProcessFileForward(file);
            hook_(Run, file);
            return result;
        }
        TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                                const TFileFacts* target) override
        {
            const TStoreOutcome result = TLocalStorage::ProcessScannedFileForward(file, source, target);
            hook_(Run, file);
            return result;
        }
        bool StoreFileEncrypted(const std::string& file, std::string& temporary) override
        {
            const bool result = TLocalStorage::StoreFileEncrypted(file, temporary);
            hook_(Run, file);
            return result;
        }
        bool StoreFileArchive(const std::string& file, std::string& temporary) override
        {
            const bool result = TLocalStorage::StoreFileArchive(file, temporary);
            hook_(Run, file);
            return result;
        }

    private:
        std::function<void(TRunContext&, const std::string&)> hook_;
    };
};

// The index file as full name -> date; empty when it cannot be read.
inline std::map<std::string, double> indexEntries(const fs::path& file)
{
    TIndexList list;
    std::map<std::string, double> entries;
    if (!ReadIndexFile(file.string(), list, nullptr, nullptr, file.parent_path().string())) return entries;
    for (const TIndexFileItem& item : list) entries[std::string(item.FileName)] = item.FileDate;
    return entries;
}

// ---- Runs that end early ----

// Where a run ends before its end: as the storage is about to copy onto a
// file of that name (the copy then fails, as on a stop or a full disk at
// that instant), or once it handled a file of that name, in the pass that
// takes files from the given side. An empty name stands for any file. `then` runs just before the stop (say,
// to take an Instant for a kill).
struct RunEnd {
    std::string name;
    bool backward = false;
    bool atCopy = false;
    bool before = false;  // before the file is handled: it is then not carried
    std::function<void()> then = [] {};
    // As the conflict copy of a file of that name is about to be marked
    // (the mark is then never set).
    bool atMark = false;
    // Once a copy of a file of that name has taken its name, before the
    // run records it anywhere.
    bool afterCopy = false;
    // As the journal's intent of a carry to that name is written, before
    // the copy takes its name.
    bool atIntent = false;
    // Once the index file of the side (`backward`) took its place, before
    // the journal beside it goes.
    bool atIndexStored = false;
};

// A local storage that stops its run at the RunEnd, once.
class EndingStorage : public TLocalStorage {
public:
    EndingStorage(TTask& task, TRunContext& run, RunEnd end) : TLocalStorage(task, run), end_(std::move(end)) {}

    bool ProcessFileForward(const std::string& file) override
    {
        reaching(file, false);
        const bool result = TLocalStorage::ProcessFileForward(file);
        handled(file, false);
        return result;
    }
    TStoreOutcome ProcessScannedFileForward(const std::string& file, const TFileFacts& source,
                                            const TFileFacts* target) override
    {
        reaching(file, false);
        const TStoreOutcome result = TLocalStorage::ProcessScannedFileForward(file, source, target);
        handled(file, false);
        return result;
    }
    bool ProcessFileBackward(const std::string& file) override
    {
        reaching(file, true);
        const bool result = TLocalStorage::ProcessFileBackward(file);
        handled(file, true);
        return result;
    }
    TStoreOutcome ProcessScannedFileBackward(const std::string& file, const TFileFacts& source,
                                             const TFileFacts* target) override
    {
        reaching(file, true);
        const TStoreOutcome result = TLocalStorage::ProcessScannedFileBackward(file, source, target);
        handled(file, true);
        return result;
    }
    bool CopyFileTo(const std::string& from, const std::string& to, int& errorCode, const std::string& root) override
    {
        if (end_.atCopy && matches(to) && !ended_) {
            end();
            errorCode = ECANCELED;
            return false;
        }
        const bool copied = TLocalStorage::CopyFileTo(from, to, errorCode, root);
        if (copied && end_.afterCopy && matches(to) && !ended_) end();
        return copied;
    }

    // An encrypted copy the run made of the file: in place, not recorded yet.
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override
    {
        const bool stored = TLocalStorage::StoreFileEncrypted(file, temporary);
        if (stored && end_.afterCopy && matches(file) && !ended_) end();
        return stored;
    }

    void JournalIntent(const TStorePlace& place, const TFileFacts& source, const std::string& temporary) override
    {
        TLocalStorage::JournalIntent(place, source, temporary);
        if (end_.atIntent && matches(place.to) && !ended_) end();
    }

    bool StoreIndexFile(const std::string& indexFile, TIndexSide side) override
    {
        const bool stored = TLocalStorage::StoreIndexFile(indexFile, side);
        if (stored && end_.atIndexStored && end_.backward == (side == TIndexSide::Backward) && !ended_) end();
        return stored;
    }

    void MarkConflictCopy(const std::string& copy, const std::string& root, const std::string& origin) override
    {
        if (end_.atMark && matches(root + origin) && !ended_) {
            end();
            return;
        }
        TLocalStorage::MarkConflictCopy(copy, root, origin);
    }

    static TRunParts Parts(RunEnd end, int workers)
    {
        TRunParts parts = TRunParts::Default();
        parts.workers = workers;
        parts.storage = [end](TTask& task, TRunContext& run) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<EndingStorage>(task, run, end);
        };
        return parts;
    }

private:
    bool matches(const std::string& file) const
    {
        return end_.name.empty() || fs::path(file).filename() == end_.name;
    }
    void reaching(const std::string& file, bool backward)
    {
        if (end_.before && !atStep() && backward == end_.backward && matches(file) && !ended_) end();
    }
    void handled(const std::string& file, bool backward)
    {
        if (!end_.before && !atStep() && backward == end_.backward && matches(file) && !ended_) end();
    }
    bool atStep() const { return end_.atCopy || end_.atMark || end_.afterCopy || end_.atIntent || end_.atIndexStored; }
    void end()
    {
        ended_ = true;
        end_.then();
        Run.Terminate();
    }

    RunEnd end_;
    bool ended_ = false;
};

// The folders as they are at one instant, put back later: what a run
// killed at that instant leaves. Hard links keep bytes, times and marks;
// the runs replace files by renaming, never in place, except the journals
// they append to, which are copied.
class Instant {
public:
    Instant(std::vector<fs::path> roots, fs::path store) : roots_(std::move(roots)), store_(std::move(store)) {}

    void take()
    {
        fs::remove_all(store_);
        for (std::size_t i = 0; i < roots_.size(); ++i) mirror(roots_[i], store_ / std::to_string(i));
        taken_ = true;
    }
    bool taken() const { return taken_; }
    // Nothing when no instant was taken (the run never came to it).
    void putBack()
    {
        if (!std::exchange(taken_, false)) return;
        for (std::size_t i = 0; i < roots_.size(); ++i) {
            fs::remove_all(roots_[i]);
            mirror(store_ / std::to_string(i), roots_[i]);
        }
        fs::remove_all(store_);
    }

private:
    static void mirror(const fs::path& from, const fs::path& to)
    {
        fs::create_directories(to);
        for (const auto& entry : fs::recursive_directory_iterator(from)) {
            const fs::path target = to / fs::relative(entry.path(), from);
            if (entry.is_directory())
                fs::create_directories(target);
            else if (entry.path().string().ends_with(kIndexJournalSuffix))
                fs::copy_file(entry.path(), target);
            else
                fs::create_hard_link(entry.path(), target);
        }
    }

    std::vector<fs::path> roots_;
    fs::path store_;
    bool taken_ = false;
};

// ---- Fixture ----

class RunFixture : public testing::Test {
protected:
    RunFixture()
    {
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
        fs::create_directories(src);
        fs::create_directories(dst);
    }
    ~RunFixture() override
    {
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }

    // A backup of src into dst that takes every file.
    std::unique_ptr<TTask> makeTask(const std::string& name = "Task")
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->SourceFolders.Add(str(src));
        task->DestLocal = str(dst);
        task->Filters.Add().fnWildcard = "*.*";
        return task;
    }

    void run(TTask& task, const TRunParts& parts = TRunParts::Default())
    {
        startRun(task, parts);
        ASSERT_TRUE(waitForEnd(task)) << log.dump(task);
    }

    static void setSettings(const std::function<void(TGlobalSettings&)>& change)
    {
        change(GlobalSettings());
        PublishSettings();
    }

    // Lines of the task's last summary; empty when it wrote none.
    std::string summary(const TTask& task) const
    {
        const auto lines = log.texts(task, ltSummary);
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->starts_with("Log summary:")) return *it;
        return {};
    }

    RecordingLog log;
    fwtest::TempDir dir;
    fs::path src = dir / "src";
    fs::path dst = dir / "dst";
};

}  // namespace runnertest
