/*
 * Turns a template and the names to pack into argument lists, runs them and tells which entries
 * were stored. CompressFile and CompressFiles first put the list and the archive name into fields,
 * because ExpandCommand reads them from there. Expansion may also write the list file and note in
 * unlisted_ the entries it had to leave out; where the whole list goes to one command, that set
 * decides whether a program starts at all and which entries are flagged. Expanding and running
 * happen inside the callable given to ProduceFile, and a failed attempt ends in LogCommandFailure.
 */
#include "backup/runner/archive/ExternalCompressor.h"

#include <cerrno>
#include <fstream>
#include <system_error>
#include <utility>

#include "backup/model/ExternalPrograms.h"
#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"

namespace {

constexpr std::string_view kListFileName = "filelist.lst";

enum ParamIndex { kArchive, kWorkFolder, kPassword, kRecurse, kList, kFile, kExitCode, kLevel };

// Option letters of "%%L" and "%%F", looked for anywhere in the token.
struct EntryOptions {
    bool folderMask = false;   // M: a folder becomes "folder/*"
    bool folderName = false;   // N: a folder loses its trailing "/"
    bool quoteBlanks = false;  // Q: names holding a blank are quoted (list lines)
    bool quoteAll = false;     // q: every name is quoted (list lines)

    explicit EntryOptions(std::string_view token)
    {
        const auto has = [token](char c) { return token.find(c) != std::string_view::npos; };
        folderMask = has('M');
        folderName = has('N');
        quoteBlanks = has('Q');
        quoteAll = has('q');
        // "S" (backslashes to slashes) and "A" (keep the ANSI code page)
        // change nothing: names here use "/" and UTF-8 throughout.
    }

    // The entry in its folder form: one name, or two for a folder with both
    // "M" and "N".
    std::vector<std::string> FolderForm(const std::string& entry) const
    {
        if (!entry.ends_with('/') || entry.size() < 2 || !(folderMask || folderName)) return {entry};
        const std::string folder = entry.substr(0, entry.size() - 1);
        if (folderMask && folderName) return {folder, folder + "/*"};
        if (folderMask) return {folder + "/*"};
        return {folder};
    }

    // Used for list lines only. A name put in for "%%F" is an argument of its own, where quotes
    // would become part of the name.
    std::string Quoted(const std::string& name) const
    {
        if (quoteAll || (quoteBlanks && name.find(' ') != std::string::npos)) return '"' + name + '"';
        return name;
    }
};

const char* const kFileError = "Error compressing file \"%s\"! (Description: %s; System error code: %d).";
const char* const kFilesError = "Error compressing files! (Description: %s; System error code: %d).";

}  // namespace

// Removes the list file when a call ends, however it ends.
class TExternalCompressor::ListFileCleanup {
public:
    explicit ListFileCleanup(TExternalCompressor& owner) : owner_(owner) {}
    ~ListFileCleanup()
    {
        // The name is read when the call ends, so a list file written after this object was made
        // is found too. An empty name means that no list was begun.
        if (!owner_.listFileName_.empty()) ForceDeleteFile(owner_.listFileName_);
    }
    ListFileCleanup(const ListFileCleanup&) = delete;
    ListFileCleanup& operator=(const ListFileCleanup&) = delete;

private:
    TExternalCompressor& owner_;
};

TExternalCompressor::TExternalCompressor(TTask& task, TRunContext* run) : TCustomCompressor(&task, run)
{
    task.Settings()->ExternalCompressors.GetCommands(task.GetCompressType(), commands_);
    // Level 1 picks LevelMin, 2 and 7 pick LevelMid, 8 picks LevelMax. A level outside 0 to 9
    // leaves the text empty, and ExpandCommand then drops the "%%S" token.
    const int level = task.GetCompressLevel();
    std::string_view levelText;
    if (level >= 0 && level < 2)
        levelText = commands_.LevelMin;
    else if (level >= 2 && level <= 7)
        levelText = commands_.LevelMid;
    else if (level == 8 || level == 9)
        levelText = commands_.LevelMax;
    levelSwitch_ = std::string(trimText(levelText));
}

const std::vector<TParamDef>& TExternalCompressor::Params()
{
    // "%%L" has to come before "%%F": the list file is then written once, before a folder entry
    // can split the command in two, and both commands carry its name.
    static const std::vector<TParamDef> params = {
        {"%%A", kArchive}, {"%%W", kWorkFolder}, {"%%P", kPassword}, {"%%R", kRecurse},
        {"%%L", kList},    {"%%F", kFile},       {"%%E", kExitCode}, {"%%S", kLevel},
    };
    return params;
}

std::string TExternalCompressor::WorkFolder() const
{
    return GetThread() ? GetThread()->WorkFolder() : std::string();
}

const std::string& TExternalCompressor::Password() const
{
    return Task()->GetCompressPassword();
}

// ---- Expansion ----

void TExternalCompressor::WriteListFile(const std::string& token)
{
    const EntryOptions options(token);
    listFileName_ = WorkFolder() + std::string(kListFileName);
    unlisted_.clear();

    std::string text;
    for (std::size_t i = 0; i < fileList_.Count(); ++i) {
        // The index is noted, not the name, so that CompressFiles can match it with the flags it
        // returns, which follow the same order.
        if (fileList_[i].find('\n') != std::string::npos) {
            unlisted_.insert(i);
            continue;
        }
        for (const std::string& name : options.FolderForm(fileList_[i])) text += options.Quoted(name) + "\n";
    }

    // Cleared so that an error left by an earlier call is not reported as the reason. A stream
    // that fails without setting errno is reported as EIO.
    errno = 0;
    std::ofstream out(listFileName_, std::ios::binary | std::ios::trunc);
    if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closed before the last check, because buffered text may reach the disk only now; a full disk
    // would otherwise go unnoticed and the archiver would read a short list.
    if (out) out.close();
    if (!out) throw std::system_error(errno ? errno : EIO, std::generic_category(), listFileName_);
}

TExternalCompressor::TExpansion TExternalCompressor::ExpandCommand(std::string_view templ, long fileIndex)
{
    noFileParam_ = templ.find("%%F") == std::string_view::npos;
    // The template is cut into arguments before any name goes in, so a blank in a name does not
    // split it.
    std::vector<TCommandArguments> commands{TCommandArguments(templ)};

    for (const TParamDef& param : Params()) {
        // Placeholders after "%%F" go into a second command as well.
        for (std::size_t c = 0; c < commands.size(); ++c) {
            TCommandArguments& command = commands[c];
            const std::optional<std::size_t> at = command.Find(param.Text);
            if (!at) continue;
            const std::string token = command.Token(*at);
            const std::string prefix = TokenPrefix(token);

            switch (param.Index) {
            case kArchive: {
                std::string name = localstorage::NameOf(archiveName_);
                // A name that starts with "-" must not read as a switch.
                if (prefix.empty() && name.starts_with('-')) name = "./" + name;
                command.Replace(*at, {prefix + name});
                break;
            }
            case kWorkFolder:
                command.Replace(*at, {prefix + WorkFolder()});
                break;
            case kPassword:
                command.ReplaceSecret(*at, prefix, Password());
                break;
            case kRecurse:
                command.Remove(*at);
                break;
            case kList:
                WriteListFile(token);
                command.Replace(*at, {prefix + listFileName_});
                break;
            case kFile: {
                // Leaving the switch here keeps the token as written, and no second command is
                // made.
                if (fileIndex < 0 || static_cast<std::size_t>(fileIndex) >= fileList_.Count()) break;
                const auto names = EntryOptions(token).FolderForm(fileList_[static_cast<std::size_t>(fileIndex)]);
                if (names.size() > 1) {
                    TCommandArguments second = command;
                    second.Replace(*at, {prefix + names[1]});
                    command.Replace(*at, {prefix + names[0]});
                    commands.push_back(std::move(second));
                    ++c;  // the second command has its file already
                } else {
                    command.Replace(*at, {prefix + names[0]});
                }
                break;
            }
            case kExitCode:
                TakeExitCodeToken(command, *at);
                break;
            case kLevel: {
                TCommandArguments level(levelSwitch_);
                std::vector<std::string> values = level.Arguments();
                // The level switch may be several arguments, so the one token can grow into many;
                // the prefix goes before the first only. An empty switch removes the token, as an
                // empty argument could be read as a file name.
                if (values.empty()) {
                    command.Remove(*at);
                } else {
                    values.front() = prefix + values.front();
                    command.Replace(*at, values);
                }
                break;
            }
            }
        }
    }

    // There are two commands at most: only the "%%F" case adds one, and it steps over the one it
    // added.
    TExpansion expansion{std::move(commands.front()), std::nullopt};
    if (commands.size() > 1) expansion.Second = std::move(commands[1]);
    return expansion;
}

// ---- Running ----

bool TExternalCompressor::RunCommand(const TCommandArguments& command, int& exitCode, int& systemErrorCode)
{
    return ExecuteCommand(command, WorkFolder(), Password(), exitCode, systemErrorCode);
}

std::string TExternalCompressor::MissingProgram() const
{
    return MissingCompressorProgram(commands_, Task()->GetCompressSeparate());
}

bool TExternalCompressor::TakesPassword() const
{
    return CompressorTakesPassword(commands_, Task()->GetCompressSeparate());
}

bool TExternalCompressor::RunExpansion(const TExpansion& expansion, int& exitCode, int& systemErrorCode)
{
    bool result = RunCommand(expansion.First, exitCode, systemErrorCode);
    // The second name runs only after the first succeeded, so the codes handed back are those of
    // the last command run, and a folder counts as done only when both went through.
    if (result && expansion.Second) result = RunCommand(*expansion.Second, exitCode, systemErrorCode);
    return result;
}

bool TExternalCompressor::CompressFile(const std::string& file, const std::string& archive)
{
    TFilesList one;
    one.Add(file);
    fileList_ = std::move(one);
    archiveName_ = archive;
    listFileName_.clear();
    unlisted_.clear();

    // Made before the run, so that the list file lasts as long as the program may read it and goes
    // on each way out, exceptions included.
    const ListFileCleanup cleanup(*this);
    int exitCode = 0;
    int systemErrorCode = -1;
    const bool result = ProduceFile(archive, exitCode, systemErrorCode, [&](int& exit, int& error) {
        // The one entry is index 0, so that a template naming it by "%%F" gets it.
        const TExpansion expansion = ExpandCommand(commands_.AddFiles, 0);
        // The only entry could not be listed, so the archiver would get an empty list. The call
        // fails as an invalid argument and no program starts.
        if (!unlisted_.empty()) {
            error = EINVAL;
            return false;
        }
        return RunExpansion(expansion, exit, error);
    });
    if (!result) LogCommandFailure(exitCode, systemErrorCode, kFileError, {file});
    return result;
}

bool TExternalCompressor::CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored)
{
    // The flags are reset before anything can fail, so the caller gets one per entry even from a
    // call that returns false early.
    stored.assign(files.Count(), false);
    if (files.Empty()) return false;
    fileList_ = files;
    archiveName_ = archive;
    listFileName_.clear();
    unlisted_.clear();
    const std::string& templ = commands_.AddFilesAndFolders;

    const ListFileCleanup cleanup(*this);
    int exitCode = 0;
    int systemErrorCode = -1;

    if (templ.find("%%F") != std::string::npos) {
        bool any = false;
        for (std::size_t i = 0; i < files.Count(); ++i) {
            // A stop is looked for between entries only. Those already packed keep their flags,
            // and the rest stay false.
            if (GetThread() && GetThread()->IsTerminated()) break;
            const bool done = ProduceFile(archive, exitCode, systemErrorCode, [&](int& exit, int& error) {
                return RunExpansion(ExpandCommand(templ, static_cast<long>(i)), exit, error);
            });
            // Each entry's expansion writes the list anew where the template also names "%%L", so
            // the one just used is removed here and not left for the end.
            if (!listFileName_.empty()) ForceDeleteFile(listFileName_);
            if (done)
                stored[i] = any = true;
            else
                LogCommandFailure(exitCode, systemErrorCode, kFileError, {files[i]});
        }
        // One stored entry is enough for true; the caller has to read the flags to learn which
        // ones failed.
        return any;
    }

    // The index has no effect here, as this template holds no "%%F".
    const bool result = ProduceFile(archive, exitCode, systemErrorCode, [&](int& exit, int& error) {
        const TExpansion expansion = ExpandCommand(templ, 0);
        // Fails without a run only when no entry at all could be listed. A template without "%%L"
        // leaves the set empty, and as the list is not empty the two counts then differ.
        if (unlisted_.size() == files.Count()) {
            error = EINVAL;
            return false;
        }
        return RunExpansion(expansion, exit, error);
    });
    if (!result) {
        LogCommandFailure(exitCode, systemErrorCode, kFilesError);
        return false;
    }
    // The program succeeded for the names it was given. With three entries of which the second
    // holds a line feed, the flags become true, false, true, the second is logged as an invalid
    // argument, and the call still returns true.
    for (std::size_t i = 0; i < files.Count(); ++i) {
        if (unlisted_.count(i) == 0)
            stored[i] = true;
        else
            LogCommandFailure(0, EINVAL, kFileError, {files[i]});
    }
    return true;
}
