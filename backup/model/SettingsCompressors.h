#pragma once

// External archiver definitions: command templates with which a task runs
// an outside archiving program. The name "BUILTIN" selects the built-in ZIP
// writer instead; a name without a definition falls back to "ZIP".

#include <array>
#include <string>
#include <string_view>

#include "backup/model/ExternalDefinitions.h"

struct TExternalCompressorCommands {
    std::string Name;
    std::string Extract;
    std::string ExtractWithoutPaths;
    std::string Test;
    std::string CommentArchive;
    std::string AddFiles;
    std::string AddFilesAndFolders;
    std::string AllFilesMask;
    std::string ArchiveExtension;
    std::string LevelMin;  // compression levels 0 and 1
    std::string LevelMid;  // 2 to 7
    std::string LevelMax;  // 8 and 9

    bool operator==(const TExternalCompressorCommands&) const = default;
};

template <>
struct CommandFields<TExternalCompressorCommands> {
    using C = TExternalCompressorCommands;
    static constexpr std::array<CommandField<C>, 12> value{{
        {"Name", &C::Name},
        {"Extract", &C::Extract},
        {"ExtractWithoutPaths", &C::ExtractWithoutPaths},
        {"Test", &C::Test},
        {"CommentArchive", &C::CommentArchive},
        {"AddFiles", &C::AddFiles},
        {"AddFilesAndFolders", &C::AddFilesAndFolders},
        {"AllFilesMask", &C::AllFilesMask},
        {"ArchiveExtension", &C::ArchiveExtension},
        {"LevelMin", &C::LevelMin},
        {"LevelMid", &C::LevelMid},
        {"LevelMax", &C::LevelMax},
    }};
};

inline constexpr std::string_view kBuiltinCompressorName = "BUILTIN";

// The built-in definitions in their fixed order; the last one, "ZIP", is the fallback.
const std::array<TExternalCompressorCommands, 13>& DefaultExternalCompressors();

class TExternalCompressorSettings : public TExternalDefinition<TExternalCompressorCommands> {
public:
    void SetExtract(std::string_view v) { set(&CommandsType::Extract, v); }
    void SetExtractWithoutPaths(std::string_view v) { set(&CommandsType::ExtractWithoutPaths, v); }
    void SetTest(std::string_view v) { set(&CommandsType::Test, v); }
    void SetCommentArchive(std::string_view v) { set(&CommandsType::CommentArchive, v); }
    void SetAddFiles(std::string_view v) { set(&CommandsType::AddFiles, v); }
    void SetAddFilesAndFolders(std::string_view v) { set(&CommandsType::AddFilesAndFolders, v); }
    void SetAllFilesMask(std::string_view v) { set(&CommandsType::AllFilesMask, v); }
    void SetArchiveExtension(std::string_view v) { set(&CommandsType::ArchiveExtension, v); }
    void SetLevelMin(std::string_view v) { set(&CommandsType::LevelMin, v); }
    void SetLevelMid(std::string_view v) { set(&CommandsType::LevelMid, v); }
    void SetLevelMax(std::string_view v) { set(&CommandsType::LevelMax, v); }

    const std::string& GetExtract() const { return get(&CommandsType::Extract); }
    const std::string& GetExtractWithoutPaths() const { return get(&CommandsType::ExtractWithoutPaths); }
    const std::string& GetTest() const { return get(&CommandsType::Test); }
    const std::string& GetCommentArchive() const { return get(&CommandsType::CommentArchive); }
    const std::string& GetAddFiles() const { return get(&CommandsType::AddFiles); }
    const std::string& GetAddFilesAndFolders() const { return get(&CommandsType::AddFilesAndFolders); }
    const std::string& GetAllFilesMask() const { return get(&CommandsType::AllFilesMask); }
    const std::string& GetArchiveExtension() const { return get(&CommandsType::ArchiveExtension); }
    const std::string& GetLevelMin() const { return get(&CommandsType::LevelMin); }
    const std::string& GetLevelMid() const { return get(&CommandsType::LevelMid); }
    const std::string& GetLevelMax() const { return get(&CommandsType::LevelMax); }
};

class TExternalCompressorsSettings : public TExternalDefinitionList<TExternalCompressorSettings> {
public:
    TExternalCompressorsSettings();

    // As the list's own, and a stored GZip, BZip or TAR still in the form
    // that ran a Windows command shell becomes the one that runs tar.
    void LoadFromRegistry();

    // GetCommands of an unknown name gives those of the built-in "ZIP".
    std::string GetArchiveExtension(std::string_view name) const;
};
