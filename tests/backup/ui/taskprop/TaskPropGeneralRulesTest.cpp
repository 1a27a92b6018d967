// The General and Source pages' rules without windows: the default archive
// name, the folder browser's start folder and the merge of chosen folders.

#include <gtest/gtest.h>

#include <set>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesSourceFolders.h"
#include "backup/ui/taskprop/TaskPropGeneralRules.h"

namespace {

// Checks three functions of the pages through tables of inputs and expected results, without
// opening a dialog. Folder existence is passed in as a callable and the source folders as a plain
// list, so neither disk nor registry is involved. Only the archive name depends on shared state,
// the global list of external compressors, which its test fills first and clears at the end.
TEST(DefaultArchiveName, Table)
{
    GlobalSettings().ExternalCompressors.AddDefaults();
    struct Case {
        const char* what;
        const char* task;
        int index;
        const char* archiver;
        const char* archive;
        // No value means that the present archive name stays. Otherwise the new name is the task
        // name with its extension replaced: "Daily.Docs" gives "Daily.zip", since ".Docs" counts
        // as an extension.
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"built-in archiver names the archive after the task", "Daily.Docs", 0, "Built-in ZIP compressor", "",
         "Daily.zip"},
        {"the comparison keeps letter case", "Daily.Docs", 0, "Built-in ZIP compressor", "backup.ZIP", "Daily.zip"},
        {"a fitting name stays", "Daily.Docs", 0, "Built-in ZIP compressor", "backup.zip", std::nullopt},
        {"a name without extension", "Daily", 0, "Built-in ZIP compressor", "backup", "Daily.zip"},
        {"an external archiver's extension", "Nightly", 1, "RAR", "Nightly.zip", "Nightly.rar"},
        {"no archiver chosen", "Nightly", -1, "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DefaultArchiveName(c.task, c.index, c.archiver, c.archive), c.expected);
    }
    // Only a dot in the last path component starts an extension. The one in "a.b" must be left
    // alone, or the path would be cut short.
    EXPECT_EQ(ChangeFileExt("/srv/a.b/name", ".zip"), "/srv/a.b/name.zip");
    GlobalSettings().ExternalCompressors.Clear();
}

TEST(FolderBrowserStart, Table)
{
    // The lookup matches exact text, so the trailing slashes matter: the typed folder is asked for
    // as it stands, the last used one with "/" added.
    const std::set<std::string> existing = {"/srv/data", "/home/alice/"};
    auto exists = [&](const std::string& path) { return existing.count(path) > 0; };
    EXPECT_EQ(FolderBrowserStart("/srv/data", "/home/alice", exists), "/srv/data");
    // A typed folder that is missing gives an empty start and does not fall back on the last
    // folder; the fallback is for an empty box.
    EXPECT_EQ(FolderBrowserStart("/srv/missing", "/home/alice", exists), "");
    EXPECT_EQ(FolderBrowserStart("", "/home/alice", exists), "/home/alice/");
    EXPECT_EQ(FolderBrowserStart("", "", exists), "");
}

TEST(ApplyChosenSourceFolders, Table)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> before;
        std::vector<std::string> chosen;
        std::vector<std::pair<std::string, bool>> after;
    };
    // Nesting is decided on whole path components: "/data/" is a prefix of "/data/Sub/" but not of
    // "/database/". Added paths lose their trailing slash, except for the root, which would
    // otherwise become empty.
    const Case cases[] = {
        {"a folder inside another goes", {}, {"/data/", "/data/Sub/"}, {{"/data", false}}},
        {"a longer name beside it stays", {}, {"/data/", "/database/"}, {{"/data", false}, {"/database", false}}},
        {"a kept folder keeps its own setting; unchosen ones go",
         {{"/srv/a", true}, {"/srv/b", true}},
         {"/srv/a/", "/srv/c/"},
         {{"/srv/a", true}, {"/srv/c", false}}},
        {"a stored path that already ends in \"/\" matches its choice",
         {{"/srv/a/", true}},
         {"/srv/a/"},
         {{"/srv/a/", true}}},
        {"the root stays a root", {}, {"/", "/srv/"}, {{"/", false}}},
        {"backslashes read as slashes", {}, {"\\data\\", "\\data\\x\\"}, {{"/data", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSourceFoldersList sources;
        for (const auto& [folder, sub] : c.before) sources.Add(folder, sub);
        // The false is the subfolder setting for newly added folders. "/srv/a" was there before
        // and keeps true, while "/srv/c" gets false.
        ApplyChosenSourceFolders(sources, c.chosen, false);
        std::vector<std::pair<std::string, bool>> after;
        for (std::size_t i = 0; i < sources.Count(); ++i)
            after.emplace_back(sources[i].Folder, sources[i].IncludeSubfolders);
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
