/*
 * Turns the command templates of archivers and encryptors into programs on disk, and into messages
 * when such a program is missing. TemplateProgram takes the program out of a template,
 * FindExternalProgram looks for it, and missingText words the message. EncryptorProgramPath
 * settles which file an encryptor starts, and the bundled helper is recognised by comparing that
 * result with the helper's place in the program folder. Nothing is cached, so each call looks at
 * the disk and at PATH as they are then.
 */
#include "backup/model/ExternalPrograms.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/Utils.h"
#include "backup/model/UtilsCommandLine.h"
#include "backup/model/language.h"

namespace {

constexpr std::string_view kBundledCrypt = "crypt";

bool isExecutableFile(const std::string& path)
{
    // Folders usually carry the execute permission too, so access alone would accept them; stat
    // follows links, so a link to a program counts.
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string missingText(std::string_view program, bool programFolderFirst, std::string_view english,
                        std::string_view key, const std::string& definition)
{
    if (program.empty() || FindExternalProgram(program, programFolderFirst)) return {};
    return FormatLangText(english, key, {std::string(program), definition});
}

}  // namespace

std::string TemplateProgram(std::string_view templ)
{
    std::string program;
    CmdLineNextParam(templ, 0, program);
    return program;
}

std::optional<std::string> FindExternalProgram(std::string_view program, bool programFolderFirst)
{
    if (program.empty()) return std::nullopt;
    const std::string name(program);
    if (name.find('/') != std::string::npos) {
        if (isExecutableFile(name)) return name;
        return std::nullopt;
    }
    if (programFolderFirst) {
        const std::string beside = GetProgramFolder() + name;
        if (isExecutableFile(beside)) return beside;
    }
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        // An empty entry means the current folder, as in a shell: "/opt/bin::/usr/bin" tries
        // "/opt/bin", "." and "/usr/bin" in turn.
        const std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        // Checked after the candidate, so that the last folder is still tried and no prefix is
        // removed past the end of the list.
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::string EncryptorProgramPath(std::string_view program)
{
    // PATH is searched when the program starts; only the program folder needs a path here.
    if (program.empty() || program.find('/') != std::string_view::npos) return std::string(program);
    const std::string beside = GetProgramFolder() + std::string(program);
    return isExecutableFile(beside) ? beside : std::string(program);
}

bool IsBundledCryptHelper(std::string_view path)
{
    // A plain comparison of texts: it matches the path EncryptorProgramPath builds from the same
    // two parts, but not another spelling of the same file, such as one through a link.
    return path == GetProgramFolder() + std::string(kBundledCrypt);
}

std::string EncryptorSummary(const TExternalEncryptorCommands& commands)
{
    std::string summary = BundledHelperSummary(commands);
    return summary.empty() ? commands.Description : summary;
}

std::string BundledHelperSummary(const TExternalEncryptorCommands& commands)
{
    // A template starting with a bare "crypt" counts when the helper lies in the program folder;
    // otherwise the name stays bare and does not match.
    if (!IsBundledCryptHelper(EncryptorProgramPath(TemplateProgram(commands.Crypt)))) return {};
    return GetLangString("Runs the bundled crypt helper: XChaCha20-Poly1305 with a key derived from the password "
                         "by Argon2id.",
                         "strCryptBundledHelper");
}

std::string MissingEncryptorProgram(const TExternalEncryptorCommands& commands)
{
    // Looks in the program folder first, as EncryptorProgramPath does, so that the message agrees
    // with what would be started.
    return missingText(TemplateProgram(commands.Crypt), true, "The program \"%s\" of the encryptor \"%s\" was not found.",
                       "strCryptProgramNotFound", commands.Name);
}

bool CompressorTakesPassword(const TExternalCompressorCommands& commands, bool separate)
{
    return (separate ? commands.AddFiles : commands.AddFilesAndFolders).find("%%P") != std::string::npos;
}

std::string MissingCompressorProgram(const TExternalCompressorCommands& commands, bool separate)
{
    // Archivers are not looked for in the program folder. The template is chosen as in
    // CompressorTakesPassword, and the two must stay in step.
    return missingText(TemplateProgram(separate ? commands.AddFiles : commands.AddFilesAndFolders), false,
                       "The program \"%s\" of the archiver \"%s\" was not found.", "strCompressProgramNotFound",
                       commands.Name);
}
