#pragma once

// Starting the programs a run needs (before- and after-programs, external
// archivers and encryptors): hidden, never through a shell, with the run's
// work folder as current folder; their console output goes into the task's
// log line by line. Also the token operations with which the archiver and
// encryptor runners expand their command templates.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/runner/log/RunContext.h"

class TTask;
class TCommandArguments;

// One placeholder of a command template, by its fixed place in the table.
struct TParamDef {
    std::string_view Text;
    int Index;
};

// What a command gets beyond its arguments.
struct TChildInput {
    std::optional<std::string> standardInput;  // else /dev/null
    bool standardError = false;                // its lines logged like the output's
};

// What a password is shown as wherever a command or its output is logged.
inline constexpr std::string_view kPasswordMask = "************";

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
    // The same for a token already cut out of its template.
    static std::string TokenPrefix(std::string_view token);
    static std::string TokenDigits(std::string_view token);
    // The exit code the digits of a "%%E" token name: 0 for none, and at
    // most the largest signed 32-bit number.
    static int ExitCodeOfDigits(std::string_view digits);
    // What a program made: a regular file of that name (not a link or folder).
    static bool ResultFileExists(const std::string& path);

    // Why the program this launcher runs cannot be started, for the run's
    // first lines; empty when nothing is known to be missing.
    virtual std::string MissingProgram() const { return {}; }
    // The last line the last command printed (secrets masked), also when no
    // run logs it.
    const std::string& LastConsoleLine() const { return lastConsoleLine_; }

protected:
    // Logs "Command executed (...)!" with the command's shown form (when a
    // run exists), then runs it in `folder` with its output captured. Console
    // lines have every occurrence of `secret` masked.
    bool ExecuteCommand(const TCommandArguments& command, const std::string& folder, const std::string& secret,
                        int& exitCode, int& systemErrorCode, const TChildInput& input = {});
    // A command starts: its "Command executed (...)!" line, when a run exists.
    void LogCommand(const TCommandArguments& command);
    // A line the program would have printed, for work done in this process
    // in its place: logged as its console line and kept as the last one.
    void ConsoleLine(const std::string& program, const std::string& line);
    // Runs the step that starts the program(s) and answers true when it
    // succeeded and `resultFile` exists afterwards; else false, with
    // ENOENT for a missing file and the code of an exception thrown on
    // the way.
    using TCommandStep = std::function<bool(int& exitCode, int& systemErrorCode)>;
    static bool ProduceFile(const std::string& resultFile, int& exitCode, int& systemErrorCode,
                            const TCommandStep& step);
    // A "%%E" token: MaxExitCode becomes the number of its digits, and the
    // token leaves the command.
    void TakeExitCodeToken(TCommandArguments& command, std::size_t index);
    // The failure of a command, when a run exists: the abnormal exit code
    // (an error: its file is not stored) when the program ended above
    // MaxExitCode, else the error line
    // made of `format` with `leading` and then the system's text and code.
    void LogCommandFailure(int exitCode, int systemErrorCode, std::string_view format,
                           std::vector<std::string> leading = {});

private:
    TTask* const task_;
    TRunContext* const run_;
    int maxExitCode_ = 0;
    std::string consoleSecret_;  // masked in console lines while a command runs
    const TChildInput* childInput_ = nullptr;  // while a command starts
    std::string lastConsoleLine_;
};

// A command template as arguments: split by the command-line rule of the
// before- and after-programs (blanks separate, double quotes group) before
// any placeholder is expanded. A placeholder's argument is its token: the
// whole argument gives way to the replacement, and the values put in are
// arguments of their own that are never split or expanded again.
class TCommandArguments {
public:
    explicit TCommandArguments(std::string_view templ);

    // The first argument of the template (not a value put in) holding the
    // placeholder, letter case as given; none when no argument does.
    std::optional<std::size_t> Find(std::string_view placeholder) const;
    const std::string& Token(std::size_t index) const { return args_.at(index).text; }

    // The token gives way to the values (none: it leaves no argument).
    void Replace(std::size_t index, const std::vector<std::string>& values);
    void Remove(std::size_t index) { Replace(index, {}); }
    // The token gives way to prefix + secret, which the shown form masks;
    // an empty secret removes the token.
    void ReplaceSecret(std::size_t index, const std::string& prefix, const std::string& secret);

    std::size_t Count() const { return args_.size(); }
    std::vector<std::string> Arguments() const;
    // For the log: the arguments joined by blanks, one holding a blank (or
    // empty) in double quotes, secrets masked.
    std::string Shown() const;

private:
    struct Argument {
        std::string text;
        bool fromTemplate = true;
        std::optional<std::string> shown;  // when it differs from the text
    };
    std::vector<Argument> args_;
};

// Every occurrence of the secret masked; an empty secret changes nothing.
std::string MaskSecret(std::string text, std::string_view secret);

// Console text of a program as log text. Programs here write UTF-8, as
// this program does, so only bytes that are not valid UTF-8 are replaced.
std::string OemToAnsiText(std::string_view text);
// File names as programs read them from a list file: unchanged, since
// both sides use UTF-8.
std::string AnsiToOemText(std::string_view text);
