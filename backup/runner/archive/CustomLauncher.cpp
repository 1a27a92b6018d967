/*
 * Starts a program directly with an argument list, cuts its output into log lines and judges
 * success by its exit code. A command begins as a template that TCommandArguments splits; callers
 * replace its placeholders, then ExecuteCommand logs the masked form, lends the secret and child
 * input to the launcher through members and calls Execute, whose read loop feeds ConsoleLines.
 * MaxExitCode has to be set before a command runs, since Execute and LogCommandFailure both
 * compare with it. These members are shared without a lock, so one launcher runs one command at a
 * time.
 */
#include "backup/runner/archive/CustomLauncher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <new>
#include <system_error>

#include "backup/model/UtilsCommandLine.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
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
    // Program, secret and last are kept as references and must outlive this object. The last line
    // is written even when run is null.
    ConsoleLines(const std::string& program, TRunContext* run, const std::string& secret, std::string& last)
        : program_(program), run_(run), secret_(secret), last_(last)
    {
    }

    // A line may span calls: line_ keeps the unfinished part, so "ab" followed by "c\n" gives
    // "abc". In "\r\n" the second character ends an empty line, which is skipped.
    void feed(std::string_view bytes)
    {
        for (const char c : bytes) {
            if (c == '\r' || c == '\n') {
                if (!line_.empty()) {
                    // Converted first, then masked, so the secret is looked for in the text that
                    // is really shown.
                    last_ = MaskSecret(OemToAnsiText(line_), secret_);
                    if (run_) run_->Log(ltConsole, MaskSecret(program_ + ": " + OemToAnsiText(line_), secret_));
                }
                line_.clear();
            } else {
                line_ += c;
            }
        }
    }

private:
    const std::string& program_;
    TRunContext* run_;
    const std::string& secret_;
    std::string& last_;
    std::string line_;  // a last line without its end is never logged
};

// Half-open range of indexes into the template; begin equals end for an empty token.
struct Token {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// In "a -p%%P b" position 4 gives begin 2 and end 7. A position on a blank belongs to the token
// before it, and one past the end to the last token. Only the space character separates; quotes
// have no meaning here.
Token findToken(std::string_view templ, std::size_t position)
{
    position = std::min(position, templ.size());
    Token token;
    // At position 0 the subtraction would wrap around and rfind would search the whole template.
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
    systemErrorCode = -1;
    exitCode = 0;
    try {
        std::vector<std::string> argv;
        argv.reserve(parameters.size() + 1);
        argv.push_back(program);
        argv.insert(argv.end(), parameters.begin(), parameters.end());

        platform::process::StartOptions options{folder, capture};
        // Set only while ExecuteCommand runs; a direct call of Execute keeps the default options.
        if (childInput_) {
            options.input = childInput_->standardInput;
            options.captureErrors = childInput_->standardError;
        }
        platform::process::ChildProcess child;
        if (const int error = child.start(argv, options)) {
            systemErrorCode = error;
            return false;
        }
        if (!capture) return true;  // the child goes to the background waiter

        const auto stopping = [this] { return run_ && run_->IsTerminated(); };
        ConsoleLines lines(program, run_, consoleSecret_, lastConsoleLine_);
        char buffer[kReadBlock];
        while (true) {
            // Reading comes before the check for the end: as long as bytes arrive the loop neither
            // reaps nor waits, yet it looks at the stop flag every round, so a program that prints
            // without pause can still be left.
            const std::size_t n = child.readOutput(buffer, sizeof buffer);
            lines.feed(std::string_view(buffer, n));
            if (stopping()) return false;  // the program keeps running
            if (n > 0) continue;
            if (const auto status = child.tryReap()) {
                // Output written between the last empty read and the program's end is still in the
                // pipe and would be lost without this.
                lines.feed(child.drainOutput());
                exitCode = status->shellCode();
                // With a maximum of 1, codes 0 and 1 pass and 2 fails; with a negative one not
                // even 0 passes. A signal is tested separately because its code, 137 for signal 9,
                // would pass under a maximum of 255.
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
        // Such an exception carries no errno value, so systemErrorCode stays -1.
        return false;
    }
}

std::string TCustomExternalLauncher::GetToken(std::string_view templ, std::size_t position)
{
    const Token token = findToken(templ, position);
    return std::string(templ.substr(token.begin, token.end - token.begin));
}

// Removing at position 4 of "a -p%%P b" leaves "a  b" with both blanks and sets position to 2.
std::string TCustomExternalLauncher::RemoveToken(std::string_view templ, std::size_t& position)
{
    const Token token = findToken(templ, position);
    position = token.begin;
    std::string result(templ.substr(0, token.begin));
    result += templ.substr(token.end);
    return result;
}

std::string TCustomExternalLauncher::GetTokenPrefix(std::string_view templ, std::size_t position)
{
    return TokenPrefix(GetToken(templ, position));
}

std::string TCustomExternalLauncher::GetTokenDigits(std::string_view templ, std::size_t position)
{
    return TokenDigits(GetToken(templ, position));
}

std::string TCustomExternalLauncher::TokenPrefix(std::string_view token)
{
    token = token.substr(0, token.find("%%"));
    if (!token.empty() && token.front() == '{') token.remove_prefix(1);
    return std::string(token);
}

// Digits need not be adjacent: "a1b2" gives "12".
std::string TCustomExternalLauncher::TokenDigits(std::string_view token)
{
    std::string digits;
    for (const char c : token)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// The limit is tested after each digit, so value never exceeds the 32-bit range before it is
// multiplied and long input cannot overflow: "2147483648" gives 2147483647.
int TCustomExternalLauncher::ExitCodeOfDigits(std::string_view digits)
{
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') continue;
        value = value * 10 + (c - '0');
        if (value > INT32_MAX) return INT32_MAX;
    }
    return static_cast<int>(value);
}

bool TCustomExternalLauncher::ResultFileExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow a link, and with ec a missing path answers false instead of
    // throwing.
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

bool TCustomExternalLauncher::ProduceFile(const std::string& resultFile, int& exitCode, int& systemErrorCode,
                                          const TCommandStep& step)
{
    exitCode = 0;
    systemErrorCode = -1;
    try {
        // A failed step keeps the codes it set, for the caller to report.
        if (!step(exitCode, systemErrorCode)) return false;
        if (ResultFileExists(resultFile)) return true;
        systemErrorCode = ENOENT;
    } catch (const std::system_error& e) {
        systemErrorCode = e.code().value();
    } catch (const std::exception&) {
        systemErrorCode = EIO;
    }
    // The step may have ended with an accepted code such as 1. Back at 0, the failure is reported
    // by LogCommandFailure through its system error, provided MaxExitCode is not negative.
    exitCode = 0;
    return false;
}

void TCustomExternalLauncher::TakeExitCodeToken(TCommandArguments& command, std::size_t index)
{
    // Read before the removal, which moves every later argument down by one; indexes found earlier
    // behind this one no longer hold.
    SetMaxExitCode(ExitCodeOfDigits(TokenDigits(command.Token(index))));
    command.Remove(index);
}

bool TCustomExternalLauncher::ExecuteCommand(const TCommandArguments& command, const std::string& folder,
                                             const std::string& secret, int& exitCode, int& systemErrorCode,
                                             const TChildInput& input)
{
    LogCommand(command);
    std::vector<std::string> arguments = command.Arguments();
    if (arguments.empty()) {
        exitCode = 0;
        systemErrorCode = ENOENT;  // a template with nothing to run
        return false;
    }
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());

    // The secret is kept for this one program only.
    consoleSecret_ = secret;
    // Points at the caller's object, possibly the default temporary, so it must be cleared before
    // returning. Execute turns standard exceptions into false, so the resets below are still
    // reached.
    childInput_ = &input;
    const bool result = Execute(folder, program, arguments, exitCode, systemErrorCode, true);
    childInput_ = nullptr;
    consoleSecret_.clear();
    return result;
}

void TCustomExternalLauncher::LogCommand(const TCommandArguments& command)
{
    lastConsoleLine_.clear();
    if (run_) run_->Log(ltSummary, FormatText("Command executed (%s)!", {command.Shown()}));
}

// Takes the line as given, without the cutting and masking that ConsoleLines does.
void TCustomExternalLauncher::ConsoleLine(const std::string& program, const std::string& line)
{
    lastConsoleLine_ = line;
    if (run_) run_->Log(ltConsole, program + ": " + line);
}

// With a maximum of 1, exit code 2 is reported as abnormal, while 0 with ENOENT uses the format.
// There the leading values come first, then the system's text, then its number.
void TCustomExternalLauncher::LogCommandFailure(int exitCode, int systemErrorCode, std::string_view format,
                                                std::vector<std::string> leading)
{
    if (!run_) return;
    if (exitCode > maxExitCode_) {
        // The file it was run for is not stored: an error of the run's, not a remark.
        run_->Log(ltError, FormatText(GetLangString("Command executed, but abnormal exit code returned: %d.",
                                                      "strExternalLaunchAbnormalExitCode"),
                                        {std::to_string(exitCode)}));
        return;
    }
    leading.push_back(SysErrorMessage(systemErrorCode));
    leading.push_back(std::to_string(systemErrorCode));
    run_->Log(ltError, FormatText(format, leading));
}

// ---- Command arguments ----

TCommandArguments::TCommandArguments(std::string_view templ)
{
    std::string text;
    for (std::size_t position = 0; position < templ.size();) {
        position = CmdLineNextParam(templ, position, text);
        // An empty text ends the split, so no argument taken from the template is empty.
        if (text.empty()) break;
        args_.push_back({std::move(text)});
    }
}

// Values put in are skipped, so a file name that happens to contain a placeholder is not expanded.
std::optional<std::size_t> TCommandArguments::Find(std::string_view placeholder) const
{
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (args_[i].fromTemplate && args_[i].text.find(placeholder) != std::string::npos) return i;
    return std::nullopt;
}

// The index must be below Count(). Later arguments shift by the number of values less one: three
// values at index 1 move the argument at 2 to 4.
void TCommandArguments::Replace(std::size_t index, const std::vector<std::string>& values)
{
    const auto at = args_.begin() + static_cast<std::ptrdiff_t>(index);
    const auto next = args_.erase(at);
    std::vector<Argument> inserted;
    for (const std::string& value : values) inserted.push_back({value, false});
    args_.insert(next, inserted.begin(), inserted.end());
}

// With an empty secret the prefix goes too, so no bare switch remains. Otherwise prefix "-p" runs
// as "-p" plus the secret but is shown with a mask of fixed length, which does not tell the
// secret's length.
void TCommandArguments::ReplaceSecret(std::size_t index, const std::string& prefix, const std::string& secret)
{
    if (secret.empty()) {
        Remove(index);
        return;
    }
    Argument& arg = args_.at(index);
    arg.text = prefix + secret;
    arg.fromTemplate = false;
    arg.shown = prefix + std::string(kPasswordMask);
}

// Holds the real secrets, for starting the program; Shown is the form for the log.
std::vector<std::string> TCommandArguments::Arguments() const
{
    std::vector<std::string> result;
    result.reserve(args_.size());
    for (const Argument& arg : args_) result.push_back(arg.text);
    return result;
}

std::string TCommandArguments::Shown() const
{
    std::string shown;
    for (const Argument& arg : args_) {
        const std::string& text = arg.shown ? *arg.shown : arg.text;
        if (!shown.empty()) shown += ' ';
        if (text.empty() || text.find(' ') != std::string::npos)
            shown += '"' + text + '"';
        else
            shown += text;
    }
    return shown;
}

std::string MaskSecret(std::string text, std::string_view secret)
{
    if (secret.empty()) return text;
    // The search resumes behind the inserted mask; a secret such as "*" would otherwise be found
    // in the mask again without end.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kPasswordMask.size()))
        text.replace(at, secret.size(), kPasswordMask);
    return text;
}

std::string OemToAnsiText(std::string_view text)
{
    return platform::sanitizeUtf8(text);
}

std::string AnsiToOemText(std::string_view text)
{
    return std::string(text);
}
