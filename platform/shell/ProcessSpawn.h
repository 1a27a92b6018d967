#pragma once

// Starting another program directly (no shell in between): the argument
// vector is passed as it is, so no text of it is ever interpreted.

#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::shell {

// The file actions of one start.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions()
    {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// The attributes every child gets: an empty signal mask and every signal at
// its default, so what we block or ignore (a worker thread's mask, SIGPIPE)
// never reaches the child.
class SpawnAttributes {
public:
    SpawnAttributes();
    ~SpawnAttributes()
    {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

struct SpawnResult {
    pid_t pid = -1;
    int error = 0;  // errno value when the start failed
    explicit operator bool() const { return error == 0; }
};

enum class ChildOutput { Inherit, Discard };

// Starts argv[0] (searched on PATH when it holds no "/") with the arguments.
// The child gets no descriptor of ours beyond 0, 1 and 2. The caller owns
// the child and must reap it (waitpid) or hand it to reapInBackground.
SpawnResult spawnProcess(const std::vector<std::string>& argv, ChildOutput output = ChildOutput::Inherit);

// Hands the child to the program's one reaping thread, so a program we
// start and forget never stays behind as a zombie. Never throws; safe in
// destructors.
void reapInBackground(pid_t pid) noexcept;

// The executable file of that name on PATH, or nothing.
std::optional<std::filesystem::path> findOnPath(const std::string& name);

// A regular file that the process may execute.
bool isExecutableFile(const std::filesystem::path& file);

}  // namespace platform::shell
