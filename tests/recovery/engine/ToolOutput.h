#pragma once

// Runs a tool (The Sleuth Kit, mkfs) the way the tests use them as peers.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace recovery {

// Runs a tool (its standard input from `input` when one is named); its
// standard output (empty when it failed).
inline std::string output(std::vector<std::string> args, const std::string& input = {})
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (error == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (error == 0) waitpid(pid, &status, 0);
    return error == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? (text.empty() ? " " : text) : std::string();
}

}  // namespace recovery
