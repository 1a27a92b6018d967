#pragma once

// Starting the programs a run needs (before- and after-programs, external
// archivers and encryptors): hidden, never through a shell, with the run's
// work folder as current folder; their console output goes into the task's
// log line by line. Also the token operations with which the archiver and
// encryptor runners expand their command templates.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backup/runner/RunContext.h"

class TTask;

class TCustomExternalLauncher {
public:
    // Neither is owned. `task` may be none (the decryption wizard), and `run`
    // is none when no run is going on.
    TCustomExternalLauncher(TTask* task, TRunContext* run);
    virtual ~TCustomExternalLauncher() = default;
    TCustomExternalLauncher(const TCustomExternalLauncher&) = delete;
    TCustomExternalLauncher& operator=(const TCustomExternalLauncher&) = delete;

    TTask* Task() const { return task_; }
    // The run the program is started for, or none.
    TRunContext* GetThread() const { return run_; }

    // The highest exit code that still counts as success; negative: none does.
    int MaxExitCode() const { return maxExitCode_; }
    void SetMaxExitCode(int code) { maxExitCode_ = code; }

    // Starts `program` (searched on PATH when it holds no "/") with the
    // parameters as its arguments, each passed as it is, in `folder` (empty:
    // the current one). Without capture the answer is true once the program
    // has started; it is not waited for. With capture every line of its
    // standard output becomes a console line "program: line" in the run's
    // log, and the answer is true when it ended with an exit code from 0 to
    // MaxExitCode. A program killed by a signal has failed, with exit code
    // 128 + the signal. A stop of the run ends the wait with false, exit code
    // 0 and system error code -1, and leaves the program running.
    // systemErrorCode: the errno value when the program could not start
    // (ENOENT when it does not exist), else -1.
    bool Execute(const std::string& folder, const std::string& program, const std::vector<std::string>& parameters,
                 int& exitCode, int& systemErrorCode, bool capture);

    // Command templates are made of tokens separated by blanks. Positions
    // are 0-based indexes into the template.

    // The token that holds the position.
    static std::string GetToken(std::string_view templ, std::size_t position);
    // The template without that token; the blanks around it stay. `position`
    // becomes the index where the token began, where a replacement goes.
    static std::string RemoveToken(std::string_view templ, std::size_t& position);
    // The token cut at its first "%%", without a leading "{": "-p" for
    // "{-p%%P}", nothing for "%%S".
    static std::string GetTokenPrefix(std::string_view templ, std::size_t position);
    // The token's digits 0 to 9, in order.
    static std::string GetTokenDigits(std::string_view templ, std::size_t position);

private:
    TTask* const task_;
    TRunContext* const run_;
    int maxExitCode_ = 0;
};

// Console text of a program as log text. Programs here write UTF-8, as
// this program does, so only bytes that are not valid UTF-8 are replaced.
std::string OemToAnsiText(std::string_view text);
// File names as programs read them from a list file: unchanged, since
// both sides use UTF-8.
std::string AnsiToOemText(std::string_view text);
