#pragma once

// Encrypting and decrypting files with an outside program: the templates of
// the task's encryptor definition become argument lists by replacing their
// placeholders, and the program runs in the run's work folder, or, without
// a run (the decryption wizard), in a fresh folder of its own. A bare
// program name is looked for beside this program first. The work of the
// bundled crypt helper found there is done in this process, by the same
// code, with one keyring for every file: the password's key is derived once
// for all the files encrypted, and once for each distinct salt among those
// decrypted. The log shows the same lines as when the helper runs. A
// template the helper's command line does not fit still starts it, with
// the password on its standard input, never in its arguments.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/runner/archive/Encryptor.h"

class TTask;

namespace vkcrypt {
class Keyring;
enum class Mode;
}  // namespace vkcrypt

namespace vkcrypt {
struct Result;
}

// What the helper says of a file it refused.
std::string HelperConsoleLine(const vkcrypt::Result& result);

class TExternalEncryptor final : public TCustomEncryptor {
public:
    // Copies the definition named by the task's crypt type (the first
    // built-in one for a name without a definition). `run` may be none.
    // Files encrypted in this process derive their key at `limits`.
    TExternalEncryptor(TTask& task, TRunContext* run, const vkcrypt::KdfLimits& limits = {});
    ~TExternalEncryptor() override;

    // The Crypt template; true when the program succeeded and the
    // destination exists. The destination is not changed.
    bool Encrypt(const std::string& source, std::string& destination) override;
    // The Decrypt template, likewise.
    bool Decrypt(const std::string& source, std::string& destination) override;

    // Ready when the Crypt template runs the bundled helper.
    bool PrepareAhead() override;
    bool EncryptPrepared(const std::string& source, const std::string& prepared, std::string& destination) override;
    bool EncryptAheadInto(const std::string& source, int out, const std::function<bool()>& keepGoing) override;
    bool EncryptedAhead(const std::string& source, const std::string& destination) override;
    bool EncryptedInProcess() const override { return inProcess_; }
    void SetLookedAt(const std::optional<TFileFacts>& looked) override { looked_ = looked; }
    std::optional<TReadTaken> LastRead() const override { return lastRead_; }

    // The password token stays out of the arguments of a template that
    // runs the bundled helper.
    TCommandArguments ExpandCommand(std::string_view templ);
    // Logs the command (password masked) while a run exists and runs it.
    bool RunCommand(const TCommandArguments& command, int& exitCode, int& systemErrorCode);

    // The keyring of the bundled helper's work when the Decrypt template
    // runs it in this process (and it succeeds as the helper does), for
    // decrypting on several threads at once; none otherwise.
    std::shared_ptr<vkcrypt::Keyring> DecryptKeys();

    // Starts deriving the key of the task's password on a thread of its own
    // when its files are encrypted in this process (at `limits`): the
    // task's run, started while the program still loads, then finds it
    // derived or under way. Each keyring made so goes to one encryptor of
    // the same password and limits.
    static void PrimeKeys(TTask& task, const vkcrypt::KdfLimits& limits = {});

    // The encrypt template's program, when it cannot be found.
    std::string MissingProgram() const override;

    const TExternalEncryptorCommands& Commands() const { return commands_; }
    const std::string& SourceFile() const { return sourceFile_; }
    const std::string& DestinationFile() const { return destinationFile_; }
    void SetFiles(std::string source, std::string destination)
    {
        sourceFile_ = std::move(source);
        destinationFile_ = std::move(destination);
    }

    // The placeholders in the order they are expanded.
    static const std::vector<TParamDef>& Params();

private:
    // The helper's work of a command, when it is the bundled helper's and
    // fits its command line: its mode, source and destination.
    struct InProcess {
        vkcrypt::Mode mode;
        std::string source;
        std::string destination;
    };
    std::optional<InProcess> InProcessWork(const TCommandArguments& command);
    // The same for a template, whatever the files.
    std::optional<InProcess> TemplateWork(const std::string& templ);
    // Where a template's program is found, and whether it is the bundled
    // helper; looked up once per program name, not once per file.
    struct Program {
        std::string path;
        bool bundled = false;
    };
    const Program& Locate(std::string_view program);
    // `prepared`: a file EncryptAheadInto made, which takes the place of the work.
    bool Process(const std::string& templ, const std::string& source, const std::string& destination,
                 std::string_view errorFormat, const std::string* prepared = nullptr);
    bool RunInProcess(const TCommandArguments& command, const InProcess& work, const std::string* prepared,
                      int& exitCode, int& systemErrorCode);
    // The keyring of the task's password, made anew when the password changed.
    std::shared_ptr<vkcrypt::Keyring> Keys();
    const std::string& Password() const;

    std::string sourceFile_;
    std::string destinationFile_;
    TExternalEncryptorCommands commands_;
    std::optional<std::pair<std::string, Program>> located_;
    vkcrypt::KdfLimits limits_;
    std::mutex keysMutex_;
    std::shared_ptr<vkcrypt::Keyring> keys_;
    bool ahead_ = false;  // the keyring is ready for helpers
    bool inProcess_ = false;  // the last file was encrypted here
    std::optional<TFileFacts> looked_;  // the next source as looked at
    std::optional<TReadTaken> lastRead_;  // what the last in-process encryption read
};
