#pragma once

// The files a task's runs left out because they changed while they were
// read, each with the number of runs in a row that did so. A file that
// keeps changing is never stored by waiting for the next run: after a few
// such runs it is an error of the run, so that a scheduled run fails
// instead of promising again. Kept in the task's state under the user's
// state folder (one file per task), read at the first miss of a run and
// written at its end.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

class TChangingFiles {
public:
    // Runs in a row after which a file still changing is an error.
    static constexpr int kRunsBeforeError = 3;

    explicit TChangingFiles(std::filesystem::path state) : state_(std::move(state)) {}
    // The state of the task with this identifier.
    static std::filesystem::path StateOf(const std::string& taskId);

    // This run left the file out: the runs in a row that did, this one included.
    int Missed(const std::string& path);
    // The run is over. A run that went to its end keeps only its own misses
    // (a file it stored, or did not meet, starts again from none); a stopped
    // one leaves the counts as they were.
    void Save(bool completed);

private:
    std::map<std::string, int> Load() const;

    std::filesystem::path state_;
    std::optional<std::map<std::string, int>> before_;
    std::map<std::string, int> missed_;
};
