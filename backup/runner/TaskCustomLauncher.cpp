/*
 * Starts an outside program and, with capture, stays with it until it ends, passing its output to
 * the run's log and judging its exit code. Execute polls: it reads, hands the bytes to
 * ConsoleLines, looks at the stop flag, and tests for the program's end only when a read brings
 * nothing. The static token methods keep no state and all find their token through findToken, so
 * they agree on where it begins and ends.
 */
#include "backup/runner/TaskCustomLauncher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <system_error>

#include "platform/core/TextEncoding.h"
#include "platform/process/ChildProcess.h"

namespace {

// How long one wait for output or the program's end lasts before the stop
// flag is looked at again.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr std::size_t kReadBlock = 1024;

// Cuts a program's output into lines at every carriage return or line
// feed; each line that is not empty goes to the run's log.
class ConsoleLines {
public:
    ConsoleLines(const std::string& program, TRunContext* run) : program_(program), run_(run) {}

    void feed(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (c == '\r' || c == '\n') {
                // For "ab\r\ncd" the carriage return logs "ab", the line feed finds an empty line,
                // and "cd" waits for the next block. Text is converted by the line, so a character
                // split between two blocks is whole again.
                if (!line_.empty() && run_) run_->Log(ltConsole, program_ + ": " + OemToAnsiText(line_));
                line_.clear();
            } else {
                line_ += c;
            }
        }
    }

private:
    const std::string& program_;
    TRunContext* run_;
    std::string line_;  // a last line without its end is never logged
};

struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// In "a -p%%P b" position 4 gives begin 2 and end 7, and so does 7, the blank behind the token. A
// position past the end counts as the end.
Token findToken(std::string_view templ, std::size_t position)
{
    position = std::min(position, templ.size());
    Token token;
    const std::size_t blankBefore = position == 0 ? std::string_view::npos : templ.rfind(' ', position - 1);
    token.begin = blankBefore == std::string_view::npos ? 0 : blankBefore + 1;
    const std::size_t blankAfter = templ.find(' ', position);
    token.end = blankAfter == std::string_view::npos ? templ.size() : blankAfter;
    return token;
}

}  // namespace

TCustomExternalLauncher::TCustomExternalLauncher(TTask* task, TRunContext* run) : task_(task), run_(run) {}

bool TCustomExternalLauncher::Execute(const std::string& folder, const std::string& program,
                                      const std::vector<std::string>& parameters, int& exitCode,
                                      int& systemErrorCode, bool capture)
{
    // These values stand when a stop or an exception without an error code ends the call.
    systemErrorCode = -1;
    exitCode = 0;
    try {
        std::vector<std::string> argv;
        argv.reserve(parameters.size() + 1);
        argv.push_back(program);
        argv.insert(argv.end(), parameters.begin(), parameters.end());

        platform::process::ChildProcess child;
        if (const int error = child.start(argv, platform::process::StartOptions{folder, capture})) {
            systemErrorCode = error;
            return false;
        }
        if (!capture) return true;  // the child goes to the background waiter

        const auto stopping = [this] { return run_ && run_->IsTerminated(); };
        ConsoleLines lines(program, run_);
        char buffer[kReadBlock];
        while (true) {
            const std::size_t n = child.readOutput(buffer, sizeof buffer);
            lines.feed(std::string_view(buffer, n));
            if (stopping()) return false;  // the program keeps running
            if (n > 0) continue;
            if (const auto status = child.tryReap()) {
                // The program may have written between the last empty read and its end; those
                // lines would be lost without this.
                lines.feed(child.drainOutput());
                exitCode = status->shellCode();
                // With maxExitCode_ 1, exit codes 0 and 1 succeed and 2 fails. The casts make a
                // negative exit code too large to pass; the sign test keeps a negative maximum
                // from becoming a limit that admits everything.
                return !status->signalled && maxExitCode_ >= 0 &&
                       static_cast<std::uint32_t>(exitCode) <= static_cast<std::uint32_t>(maxExitCode_);
            }
            if (stopping()) return false;
            child.waitForActivity(kWaitSlice);
        }
    } catch (const std::bad_alloc&) {
        systemErrorCode = ENOMEM;
        return false;
    } catch (const std::system_error& e) {
        systemErrorCode = e.code().value();
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

std::string TCustomExternalLauncher::GetToken(std::string_view templ, std::size_t position)
{
    const Token token = findToken(templ, position);
    return std::string(templ.substr(token.begin, token.end - token.begin));
}

std::string TCustomExternalLauncher::RemoveToken(std::string_view templ, std::size_t& position)
{
    const Token token = findToken(templ, position);
    // For "a -p%%P b" this is 2, between the two blanks that remain.
    position = token.begin;
    std::string result(templ.substr(0, token.begin));
    result += templ.substr(token.end);
    return result;
}

std::string TCustomExternalLauncher::GetTokenPrefix(std::string_view templ, std::size_t position)
{
    std::string token = GetToken(templ, position);
    const std::size_t placeholder = token.find("%%");
    // Cut before the brace is removed: "{%%P}" becomes "{" and then nothing.
    if (placeholder != std::string::npos) token.erase(placeholder);
    if (!token.empty() && token.front() == '{') token.erase(0, 1);
    return token;
}

std::string TCustomExternalLauncher::GetTokenDigits(std::string_view templ, std::size_t position)
{
    std::string digits;
    // Digits from separate places are joined: "a1b2" gives "12". Without digits the result is
    // empty.
    for (const char c : GetToken(templ, position))
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

std::string OemToAnsiText(std::string_view text)
{
    return platform::sanitizeUtf8(text);
}

std::string AnsiToOemText(std::string_view text)
{
    return std::string(text);
}
