#pragma once

// Encrypting and decrypting files with an outside program: the templates of
// the task's encryptor definition become argument lists by replacing their
// placeholders, and the program runs in the run's work folder, or, without
// a run (the decryption wizard), in a fresh folder of its own. A bare
// program name is looked for beside this program first; the bundled crypt
// helper found there gets the password on its standard input instead of in
// its argument list, where every user could read it.

#include <string>
#include <string_view>
#include <vector>

#include "backup/model/SettingsEncryptors.h"
#include "backup/runner/TaskThreadCrypt.h"

class TTask;

class TExternalEncryptor final : public TCustomEncryptor {
public:
    // Copies the definition named by the task's crypt type (the first
    // built-in one for a name without a definition). `run` may be none.
    TExternalEncryptor(TTask& task, TRunContext* run);

    // The Crypt template; true when the program succeeded and the
    // destination exists. The destination is not changed.
    bool Encrypt(const std::string& source, std::string& destination) override;
    // The Decrypt template, likewise.
    bool Decrypt(const std::string& source, std::string& destination) override;

    // The password token stays out of the arguments of a template that
    // runs the bundled helper.
    TCommandArguments ExpandCommand(std::string_view templ);
    // Logs the command (password masked) while a run exists and runs it.
    bool RunCommand(const TCommandArguments& command, int& exitCode, int& systemErrorCode);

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
    bool Process(const std::string& templ, const std::string& source, const std::string& destination,
                 std::string_view errorFormat);
    const std::string& Password() const;

    std::string sourceFile_;
    std::string destinationFile_;
    TExternalEncryptorCommands commands_;
};
