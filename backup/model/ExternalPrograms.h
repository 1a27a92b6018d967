#pragma once

// Finding the programs that external archiver and encryptor definitions
// run, so that a missing one is named before a run and not once per file.
// An encryptor's program given by a bare name is looked for in the program
// folder first: the bundled `crypt` helper lives there.

#include <optional>
#include <string>
#include <string_view>

struct TExternalCompressorCommands;
struct TExternalEncryptorCommands;

// The program of a command template: its first argument.
std::string TemplateProgram(std::string_view templ);

// The file the program name stands for: a name holding "/" as it is (when
// it is an executable file), a bare name in the program folder first when
// asked, then on PATH. None when there is none.
std::optional<std::string> FindExternalProgram(std::string_view program, bool programFolderFirst);

// The program an encryptor template starts: a bare name found in the
// program folder as that path, else the name as it is (searched on PATH
// when it starts).
std::string EncryptorProgramPath(std::string_view program);

// The helper that is built and shipped with the program.
bool IsBundledCryptHelper(std::string_view path);

// What a definition that runs the bundled helper does, one line for the
// windows (its stored description may name a cipher of another system);
// empty for other definitions.
std::string BundledHelperSummary(const TExternalEncryptorCommands& commands);
// That line, or else the definition's own description.
std::string EncryptorSummary(const TExternalEncryptorCommands& commands);

// The message for a definition whose program cannot be found; empty when
// it is there (or when the template names no program).
std::string MissingEncryptorProgram(const TExternalEncryptorCommands& commands);
// An archiver runs its AddFiles template for a separate archive per file,
// else its AddFilesAndFolders template.
std::string MissingCompressorProgram(const TExternalCompressorCommands& commands, bool separate);
// Whether that template names the password: an archive made by one that
// does not is not protected by it.
bool CompressorTakesPassword(const TExternalCompressorCommands& commands, bool separate);
