/*
 * Encrypts and decrypts single files from the task's command templates, either by starting a
 * program or, when the command has the bundled helper's shape, with a keyring in this process.
 * Process is the common path: it sets the file names, expands the template, lets InProcessWork
 * choose between RunInProcess and RunCommand, and logs a failure. The keyring is shared between
 * the scan and the helper threads under keysMutex_, while the file names and the last result
 * belong to the scan's thread alone. PrepareAhead has to succeed before EncryptAheadInto does any
 * work. PrimeKeys can start a key even before there is an encryptor for the run.
 */
#include "backup/runner/archive/ExternalEncryptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <utility>

#include "backup/crypt/CryptFile.h"
#include "backup/model/ExternalPrograms.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"

namespace {

enum CryptParam { kSource, kDestination, kCryptPassword, kCryptExitCode };

// A folder of the program's own for one call without a run, removed with
// what the program left in it.
class ScratchFolder {
public:
    // When the folder cannot be made, the path is empty and the error says why; RunCommand checks
    // for that before it starts anything.
    explicit ScratchFolder(const TTask& task)
    {
        const auto settings = task.Settings();
        path_ = GetWorkFolder(settings->TempDirDefault, settings->TempDirCustom, error_);
    }
    ~ScratchFolder()
    {
        // Errors are dropped, since a destructor must not throw and the command's result is
        // already known.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    const std::error_code& error() const { return error_; }

private:
    std::string path_;
    std::error_code error_;
};

// Keyrings whose encryption key was started ahead of any run, each for the
// first encryptor that asks for its password and limits. The threads that
// derive them are joined when the program ends.
class PrimedKeyrings {
public:
    static PrimedKeyrings& Instance()
    {
        static PrimedKeyrings primed;
        return primed;
    }

    // Returns while the key is still being derived. The thread holds its own share of the keyring,
    // so the keyring stays alive even when Take has handed it out and its user is done with it.
    void Add(std::string_view password, const vkcrypt::KdfLimits& limits)
    {
        auto keys = std::make_shared<vkcrypt::Keyring>(password, limits);
        std::lock_guard lock(mutex_);
        primed_.push_back({keys, limits});
        derivers_.emplace_back([keys] { keys->prepareEncryption(); });
    }

    // Password and both limits must match, since a key derived under other limits would not be the
    // one asked for. The entry is removed, so a keyring added once serves one encryptor; the next
    // call with the same password gets null unless it was added twice.
    std::shared_ptr<vkcrypt::Keyring> Take(std::string_view password, const vkcrypt::KdfLimits& limits)
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(primed_.begin(), primed_.end(), [&](const Primed& p) {
            return p.limits.operations == limits.operations && p.limits.memoryKiB == limits.memoryKiB
                   && p.keys->holds(password);
        });
        if (found == primed_.end()) return nullptr;
        std::shared_ptr<vkcrypt::Keyring> keys = std::move(found->keys);
        primed_.erase(found);
        return keys;
    }

private:
    struct Primed {
        std::shared_ptr<vkcrypt::Keyring> keys;
        vkcrypt::KdfLimits limits;
    };
    // Guards both lists, as Add and Take may be called from different threads.
    std::mutex mutex_;
    std::vector<Primed> primed_;
    std::vector<std::jthread> derivers_;  // last: joined before the keyrings go
};

constexpr std::string_view kEncryptionError = "Encryption error! (Description: %s; System error code: %d).";

}  // namespace

std::string HelperConsoleLine(const vkcrypt::Result& result)
{
    return "crypt: " + result.message;
}

TExternalEncryptor::TExternalEncryptor(TTask& task, TRunContext* run, const vkcrypt::KdfLimits& limits)
    : TCustomEncryptor(&task, run), limits_(limits)
{
    task.Settings()->ExternalEncryptors.GetCommands(task.GetCryptType(), commands_);
}

TExternalEncryptor::~TExternalEncryptor() = default;

const std::vector<TParamDef>& TExternalEncryptor::Params()
{
    static const std::vector<TParamDef> params = {
        {"%%S", kSource}, {"%%D", kDestination}, {"%%P", kCryptPassword}, {"%%E", kCryptExitCode}};
    return params;
}

const std::string& TExternalEncryptor::Password() const
{
    return Task()->GetCryptPassword();
}

std::string TExternalEncryptor::MissingProgram() const
{
    return MissingEncryptorProgram(commands_);
}

TCommandArguments TExternalEncryptor::ExpandCommand(std::string_view templ)
{
    TCommandArguments command(templ);
    // Asked of the template's program before anything is replaced. The bundled helper reads the
    // password from its input, so its "%%P" token is dropped and the password does not show among
    // the arguments. A program, a switch, "%%S", "%%D" and "%%P" thus become the four arguments
    // InProcessWork looks for.
    const bool passwordOnInput = Locate(TemplateProgram(templ)).bundled;
    for (const TParamDef& param : Params()) {
        const std::optional<std::size_t> at = command.Find(param.Text);
        if (!at) continue;
        const std::string token = command.Token(*at);
        const std::string prefix = TokenPrefix(token);
        switch (param.Index) {
        case kSource:
            command.Replace(*at, {prefix + sourceFile_});
            break;
        case kDestination:
            command.Replace(*at, {prefix + destinationFile_});
            break;
        case kCryptPassword:
            if (passwordOnInput)
                command.Remove(*at);
            else
                command.ReplaceSecret(*at, prefix, Password());
            break;
        case kCryptExitCode:
            TakeExitCodeToken(command, *at);
            break;
        }
    }
    return command;
}

// Starts the program, with its name replaced by the path Locate found. An empty command has no
// name to look up and is passed on as it is.
bool TExternalEncryptor::RunCommand(const TCommandArguments& command, int& exitCode, int& systemErrorCode)
{
    // Its error lines say why a file was refused.
    TChildInput input;
    input.standardError = true;
    TCommandArguments located = command;
    // Masked in console lines; the helper never prints the password it reads,
    // and masking its messages would only garble them.
    std::string secret = Password();
    if (located.Count() > 0) {
        const Program& found = Locate(located.Token(0));
        const std::string program = found.path;
        if (found.bundled) {
            // The line feed ends the password for a helper that reads it as a line.
            input.standardInput = Password() + "\n";
            secret.clear();
        }
        located.Replace(0, {program});
    }

    // A run has a work folder of its own. Without one, as in a call from outside a run, a scratch
    // folder is made that lasts until the program has ended.
    if (const TRunContext* run = GetThread())
        return ExecuteCommand(located, run->WorkFolder(), secret, exitCode, systemErrorCode, input);

    const ScratchFolder folder(*Task());
    // No program was started, so the folder's error is given as the system error and the exit code
    // is set to 0.
    if (folder.path().empty()) {
        exitCode = 0;
        systemErrorCode = folder.error().value();
        return false;
    }
    return ExecuteCommand(located, folder.path(), secret, exitCode, systemErrorCode, input);
}

// Remembers the last program only, which saves a search per file as long as the name stays the
// same. The reference returned holds until a call with another name replaces the entry.
const TExternalEncryptor::Program& TExternalEncryptor::Locate(std::string_view program)
{
    if (!located_ || located_->first != program) {
        std::string path = EncryptorProgramPath(program);
        const bool bundled = IsBundledCryptHelper(path);
        located_.emplace(std::string(program), Program{std::move(path), bundled});
    }
    return located_->second;
}

// Decides by the expanded command, not by the task's settings. One argument more or less, another
// program or a switch modeOfSwitch does not know gives nothing, and the caller starts the program
// instead.
std::optional<TExternalEncryptor::InProcess> TExternalEncryptor::InProcessWork(const TCommandArguments& command)
{
    // The helper's own command line: switch, source, destination (the
    // password it would read from its input).
    if (command.Count() != 4 || !Locate(command.Token(0)).bundled) return std::nullopt;
    const std::optional<vkcrypt::Mode> mode = vkcrypt::modeOfSwitch(command.Token(1));
    if (!mode) return std::nullopt;
    return InProcess{*mode, command.Token(2), command.Token(3)};
}

// Makes the keyring on first use and again when the task's password has changed, taking a primed
// one if it fits. A new keyring clears ahead_, so helpers stop until PrepareAhead is called again.
// The caller gets a share of its own, which outlives such a change.
std::shared_ptr<vkcrypt::Keyring> TExternalEncryptor::Keys()
{
    const std::string& password = Password();
    std::lock_guard lock(keysMutex_);
    if (!keys_ || !keys_->holds(password)) {
        keys_ = PrimedKeyrings::Instance().Take(password, limits_);
        if (!keys_) keys_ = std::make_shared<vkcrypt::Keyring>(password, limits_);
        ahead_ = false;
    }
    return keys_;
}

// Does the helper's work here and reports it as the program would: an exit code, measured against
// the template's highest accepted one, and a console line for an error.
bool TExternalEncryptor::RunInProcess(const TCommandArguments& command, const InProcess& work,
                                      const std::string* prepared, int& exitCode, int& systemErrorCode)
{
    TCommandArguments shown = command;
    shown.Replace(0, {Locate(command.Token(0)).path});
    // No program runs: a file encrypted here is named by the storage where
    // it stores it, not as a command.
    inProcess_ = work.mode == vkcrypt::Mode::Encrypt;
    if (!inProcess_) LogCommand(shown);
    const std::string& program = shown.Token(0);
    systemErrorCode = -1;
    // What the helper says and does without a password.
    if (Password().empty()) {
        ConsoleLine(program, "crypt: no password given");
        exitCode = vkcrypt::kExitUsage;
        return exitCode <= MaxExitCode();
    }
    vkcrypt::Result result;
    // Renaming puts a prepared file in place without reading the source again. It fails, for
    // example, when the two names are on different file systems; the prepared file is then deleted
    // and the source encrypted in the usual way.
    if (!prepared || std::rename(prepared->c_str(), work.destination.c_str()) != 0) {
        if (prepared) ::unlink(prepared->c_str());
        const std::shared_ptr<vkcrypt::Keyring> keys = Keys();
        if (work.mode == vkcrypt::Mode::Encrypt) {
            // The look carries size and times in, and brings the bytes read and their checksum
            // back out. They are kept only after a success with known facts; otherwise LastRead
            // has nothing to tell for this file.
            vkcrypt::SourceLook look;
            if (looked_) look.seen = {looked_->Size, looked_->WriteTime, looked_->ChangeTime};
            result = keys->encryptFile(work.source, work.destination, looked_ ? &look : nullptr);
            if (result && looked_) lastRead_ = TReadTaken{static_cast<std::int64_t>(look.read), look.crc};
        } else {
            result = keys->decryptFile(work.source, work.destination);
        }
    }
    if (!result) ConsoleLine(program, HelperConsoleLine(result));
    exitCode = vkcrypt::exitCodeOf(result.status);
    return exitCode <= MaxExitCode();
}

// Common to Encrypt, EncryptPrepared and Decrypt. The names go into fields because ExpandCommand
// takes them from there.
bool TExternalEncryptor::Process(const std::string& templ, const std::string& source, const std::string& destination,
                                 std::string_view errorFormat, const std::string* prepared)
{
    sourceFile_ = source;
    destinationFile_ = destination;
    // Cleared first, so that a failure before any work starts does not leave the answers of the
    // file before.
    inProcess_ = false;
    lastRead_.reset();
    int exitCode = 0;
    int systemErrorCode = -1;
    const bool result = ProduceFile(destination, exitCode, systemErrorCode, [&](int& exit, int& error) {
        const TCommandArguments command = ExpandCommand(templ);
        if (const std::optional<InProcess> work = InProcessWork(command))
            return RunInProcess(command, *work, prepared, exit, error);
        // A program writes the destination itself and has no use for the prepared file.
        if (prepared) ::unlink(prepared->c_str());
        return RunCommand(command, exit, error);
    });
    if (!result) LogCommandFailure(exitCode, systemErrorCode, errorFormat);
    return result;
}

// Each name fills one argument whatever its text, so two fixed words show the same shape as a real
// file would. The names of the current file are put back afterwards, since the callers may ask
// between files.
std::optional<TExternalEncryptor::InProcess> TExternalEncryptor::TemplateWork(const std::string& templ)
{
    // Expanded as for a file: only its shape counts here.
    const std::string source = std::exchange(sourceFile_, "source");
    const std::string destination = std::exchange(destinationFile_, "destination");
    std::optional<InProcess> work = InProcessWork(ExpandCommand(templ));
    sourceFile_ = source;
    destinationFile_ = destination;
    return work;
}

std::shared_ptr<vkcrypt::Keyring> TExternalEncryptor::DecryptKeys()
{
    const std::optional<InProcess> work = TemplateWork(commands_.Decrypt);
    // A negative limit rules the keys out as well: RunInProcess accepts a code only up to the
    // limit, and with -1 even an exit code of 0 would count as a failure.
    if (!work || work->mode != vkcrypt::Mode::Decrypt || Password().empty() || MaxExitCode() < 0) return nullptr;
    return Keys();
}

// Makes an encryptor without a run just to read the template, and hands password and limits to the
// primed keyrings. The later encryptor must be given the same limits, or Take finds nothing and
// the key is derived again.
void TExternalEncryptor::PrimeKeys(TTask& task, const vkcrypt::KdfLimits& limits)
{
    if (!task.IsEncrypted()) return;
    TExternalEncryptor encryptor(task, nullptr, limits);
    const std::optional<InProcess> work = encryptor.TemplateWork(encryptor.commands_.Crypt);
    if (!work || work->mode != vkcrypt::Mode::Encrypt || encryptor.Password().empty()) return;
    PrimedKeyrings::Instance().Add(encryptor.Password(), limits);
}

bool TExternalEncryptor::PrepareAhead()
{
    const std::optional<InProcess> work = TemplateWork(commands_.Crypt);
    // Without a password each file is refused in the scan's own turn.
    if (!work || work->mode != vkcrypt::Mode::Encrypt || Password().empty()) return false;
    // Called before the lock is taken, because Keys locks the same mutex itself. It may also clear
    // ahead_, so the flag has to be set after it.
    Keys();
    std::lock_guard lock(keysMutex_);
    ahead_ = true;
    return true;
}

// Runs on helper threads, so it uses none of the fields that describe the scan's current file. The
// lock covers only the copying of the keyring's pointer; the encryption runs outside it, and
// several files can be worked on at once. Without PrepareAhead the pointer stays null and the
// answer is false.
bool TExternalEncryptor::EncryptAheadInto(const std::string& source, int out, const std::function<bool()>& keepGoing)
{
    std::shared_ptr<vkcrypt::Keyring> keys;
    {
        std::lock_guard lock(keysMutex_);
        if (ahead_) keys = keys_;
    }
    return keys && keys->encryptInto(source, out, source + " (encrypted)", keepGoing);
}

bool TExternalEncryptor::EncryptedAhead(const std::string& source, const std::string& destination)
{
    // Made by the storage's helpers in this process: nothing more to do or log here.
    sourceFile_ = source;
    destinationFile_ = destination;
    // The template is expanded only to see whether its command is one done in this process;
    // nothing is encrypted or written. The answer is also what EncryptedInProcess tells the
    // storage afterwards.
    inProcess_ = InProcessWork(ExpandCommand(commands_.Crypt)).has_value();
    return inProcess_;
}

bool TExternalEncryptor::EncryptPrepared(const std::string& source, const std::string& prepared,
                                         std::string& destination)
{
    // The prepared file is used only if the template still works in this process; otherwise
    // Process deletes it and runs the program on the source.
    return Process(commands_.Crypt, source, destination, kEncryptionError, &prepared);
}

bool TExternalEncryptor::Encrypt(const std::string& source, std::string& destination)
{
    return Process(commands_.Crypt, source, destination, kEncryptionError);
}

bool TExternalEncryptor::Decrypt(const std::string& source, std::string& destination)
{
    return Process(commands_.Decrypt, source, destination, "Decryption error! (Description: %s; System error code: %d).");
}
