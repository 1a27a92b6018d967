#pragma once

// Packing files with an outside archiver: the add templates of the task's
// archiver definition become argument lists by replacing their
// placeholders, the list file the archiver reads its names from is written
// into the run's work folder, and the program runs there.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backup/model/SettingsCompressors.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/storage/Storage.h"

class TTask;

class TExternalCompressor final : public TCustomCompressor {
public:
    // Copies the definition named by the task's compress type (the "ZIP"
    // one for a name without a definition) and picks the level switch.
    TExternalCompressor(TTask& task, TRunContext* run);

    // The AddFiles template for the one file.
    bool CompressFile(const std::string& file, const std::string& archive) override;
    // The AddFilesAndFolders template for the list. A template naming its
    // file by "%%F" runs once per entry, in list order; an entry whose run
    // fails is not flagged and the next one follows.
    bool CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored) override;

    // One expansion: the command, and a second one when a folder entry
    // given to "%%F" with both "M" and "N" yields two names.
    struct TExpansion {
        TCommandArguments First;
        std::optional<TCommandArguments> Second;
    };
    // Expands the template for the entry of FileList at `fileIndex` (an
    // index outside the list leaves the "%%F" token as written). Writes the
    // list file for "%%L"; a write error throws std::system_error.
    TExpansion ExpandCommand(std::string_view templ, long fileIndex);
    // Logs the command (password masked) and runs it in the work folder.
    bool RunCommand(const TCommandArguments& command, int& exitCode, int& systemErrorCode);

    // The program of the template the task's archive kind runs, when it cannot be found.
    std::string MissingProgram() const override;
    // Only a template that names the password protects the archive with it.
    bool TakesPassword() const override;

    void SetFileList(TFilesList files) { fileList_ = std::move(files); }
    void SetArchiveName(std::string archive) { archiveName_ = std::move(archive); }
    const TFilesList& FileList() const { return fileList_; }
    const std::string& ArchiveName() const { return archiveName_; }
    const TExternalCompressorCommands& Commands() const { return commands_; }
    bool NoFileParam() const { return noFileParam_; }
    const std::string& LevelSwitch() const { return levelSwitch_; }
    const std::string& ListFileName() const { return listFileName_; }

    // The placeholders in the order they are expanded.
    static const std::vector<TParamDef>& Params();

private:
    class ListFileCleanup;

    bool RunExpansion(const TExpansion& expansion, int& exitCode, int& systemErrorCode);
    void WriteListFile(const std::string& token);
    std::string WorkFolder() const;
    const std::string& Password() const;

    TFilesList fileList_;
    std::string archiveName_;
    TExternalCompressorCommands commands_;
    bool noFileParam_ = false;
    std::string levelSwitch_;
    std::string listFileName_;
    // Entries the last list file could not carry (a name with a line feed
    // would read as two names).
    std::set<std::size_t> unlisted_;
};
