/*
 * Checks that old 2.x tasks are read from the registry and turned into new tasks. The tests import
 * .reg text into a scoped registry, let the data object load its items from there and convert an
 * item with CreateTaskForImport, so the order is import, load, convert. The item still shows the
 * old wording in its preview, while the converted task carries the new model's values, and both
 * are compared. The source text parser is also tested by itself, because one string can hold
 * either a plain path or a marked list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/ImportSourceText.h"
#include "backup/ui/tools/import/TaskImportTidewatcher2x.h"
#include "tests/backup/ui/tools/import/ImportTestSupport.h"

namespace {

// The text stops before the closing bracket, so a case either closes it to write values of task T
// or first appends a subkey such as \Source.
const std::string kTask = "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Tidewatcher\\Tasks\\T";

}  // namespace

TEST(ImportSourceText, OnePathOrAMarkedList)
{
    using Items = std::vector<TImportSourceItem>;
    // A leading ! marks a list; without it the whole text is one path, blanks included, and takes
    // its flag from single. In a list > means with subfolders, and | or no mark means without,
    // whatever single says. Commas and blanks both separate items, so an unquoted C:\My Files
    // yields C:\My with subfolders and Files without. Quotes keep a blank inside an item, and a
    // doubled quote inside them stands for one quote.
    const struct {
        const char* text;
        bool single;
        Items items;
    } rows[] = {
        {"C:\\Data", true, {{"C:\\Data", true}}},
        {"C:\\Data", false, {{"C:\\Data", false}}},
        {"/home/a b", true, {{"/home/a b", true}}},
        {"!>C:\\A,|C:\\B", false, {{"C:\\A", true}, {"C:\\B", false}}},
        {"!C:\\A", true, {{"C:\\A", false}}},
        {"!>C:\\My Files", true, {{"C:\\My", true}, {"Files", false}}},
        {"!\">C:\\My Files\",\"|D:\\\"\"q\"\"\"", true, {{"C:\\My Files", true}, {"D:\\\"q\"", false}}},
        {"!", true, {}},
        {"", true, {}},
    };
    for (const auto& row : rows) EXPECT_EQ(ParseImportSourceText(row.text, row.single), row.items) << row.text;
}

TEST(Import2x, FixtureReadsAndConverts)
{
    fwtest::ScopedRegistry registry;
    importtest::importReg(fwtest::readFile(importtest::fixturePath("Tidewatcher2x.reg")));
    TImportDataTidewatcher2x data;
    data.LoadTasks();
    ASSERT_EQ(data.Items.size(), 3u) << "the 3.x tasks below \\3.0 are not read";
    const TImportItemTidewatcher2x& exact = *data.Items[0];
    // The preview shows the source list as stored, marks included, while the calls below give the
    // split items.
    EXPECT_EQ(exact.Preview(), (TImportPreview{"Exact mirror", "Exact Copy", "!>C:\\Work,|D:\\Mail", "E:\\Mirror", "Yes",
                                               "No", "n/a"}));
    EXPECT_EQ(exact.GetSourceFoldersCount(), 2);
    EXPECT_EQ(exact.GetSourceFolder(1), "D:\\Mail");
    EXPECT_FALSE(exact.GetSourceIncludeSubfolders(1));
    // Indexes start at 0: with two folders, 1 is the last and 2 lies past the end, which gives an
    // empty text instead of failing.
    EXPECT_EQ(exact.GetSourceFolder(2), "");

    const auto task = exact.CreateTaskForImport();
    ASSERT_TRUE(task);
    EXPECT_EQ(task->ID, "OLD2X0001");
    EXPECT_EQ(task->TaskAction, taBackup);
    ASSERT_EQ(task->SourceFolders.Count(), 2u);
    EXPECT_EQ(task->SourceFolders[0].Folder, "C:\\Work") << "2.x adds no separator";
    EXPECT_TRUE(task->SourceFolders[0].IncludeSubfolders);
    EXPECT_EQ(task->DestType, dstLocal);
    EXPECT_EQ(task->DestLocal, "E:\\Mirror");
    ASSERT_EQ(task->Filters.Count(), 2u);
    EXPECT_EQ(task->Filters[0].frContains, "temp") << "filters by their own names, in registry order";
    EXPECT_EQ(task->Filters[1].fnWildcard, "*.doc");
    EXPECT_TRUE(task->CompressUse);
    EXPECT_EQ(task->CompressFilename, "mirror.zip");
    EXPECT_EQ(task->CompressLevel, 3);
    EXPECT_EQ(task->VersionsKeepType, vkArcFolder);
    EXPECT_EQ(task->VersionsKeepArcFolder, "E:\\Versions");
    EXPECT_EQ(task->VersionsKeepFilesNum, 5);
    EXPECT_TRUE(task->VersionsKeepArcFolderKeepStruct);
    EXPECT_EQ(task->DeleteKind, adkDelete);
    EXPECT_EQ(task->ArchiveFolder, "E:\\Deleted");
    EXPECT_TRUE(task->ArchiveFolderKeepStruct);
    EXPECT_EQ(task->KeepDeletedFilesNum, 2);
    EXPECT_TRUE(task->BackupOverwriteNeverDestination && task->ClearSourceArchiveBit && task->KeepStructureFromRoot);
    EXPECT_TRUE(task->OptionsDontSkipIfDateEqButSrcBiggerDst) << "not carried over";
    ASSERT_EQ(task->Schedule.Count(), 1u);
    EXPECT_EQ(task->Schedule[0].Kind, skDaily);
    EXPECT_EQ(task->Schedule[0].DailyEveryNumDays, ed2nd);
    for (int day = 1; day <= 7; ++day) EXPECT_TRUE(task->Schedule[0].DailyDay(day));
    EXPECT_TRUE(task->FoldersMonitor->Use);
    EXPECT_TRUE(task->FoldersMonitor->DoWait) << "from the seconds, not the old switch";
    EXPECT_EQ(task->FoldersMonitor->WaitSeconds, 5);
    EXPECT_EQ(task->HotKey, 0);
    EXPECT_TRUE(task->BelongToGroup.empty());
}

TEST(Import2x, EdgeCases)
{
    struct Case {
        const char* name;
        std::string reg;
        std::function<void(const TImportItemTidewatcher2x&, const TTask&)> check;
    };
    const std::vector<Case> cases = {
        {"move", kTask + "]\n\"TaskType\"=\"ttMove\"\n\n" + kTask + "\\Obsolete]\n\"DeleteKind\"=\"adkNormal\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(item.GetStrType(), "Move");
             // A 2.x move becomes a plain backup, unlike in the 3.x import, where it stays taMove.
             // Its DeleteKind is ignored: adkNormal gives adkDelete for an exact copy but adkLeave
             // here.
             EXPECT_EQ(task.TaskAction, taBackup);
             EXPECT_EQ(task.DeleteKind, adkLeave);
         }},
        {"exact copy without DeleteKind", kTask + "]\n\"TaskType\"=\"ttExactCopy\"\n",
         [](auto&, auto& task) { EXPECT_EQ(task.DeleteKind, adkMoveArcFolder); }},
        {"simple copy with adkRecycle", kTask + "]\n\"TaskType\"=\"ttSimpleCopy\"\n\n" + kTask +
             "\\Obsolete]\n\"DeleteKind\"=\"adkRecycle\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(item.GetStrType(), "Simple Copy");
             // The same adkRecycle gives adkDeleteRecycle in the exact copy case, so the task type
             // decides whether the stored kind counts.
             EXPECT_EQ(task.DeleteKind, adkLeave);
         }},
        {"exact copy with adkRecycle", kTask + "]\n\"TaskType\"=\"ttExactCopy\"\n\n" + kTask +
             "\\Obsolete]\n\"DeleteKind\"=\"adkRecycle\"\n",
         [](auto&, auto& task) { EXPECT_EQ(task.DeleteKind, adkDeleteRecycle); }},
        {"exact copy with adkNormal", kTask + "]\n\"TaskType\"=\"ttExactCopy\"\n\n" + kTask +
             "\\Obsolete]\n\"DeleteKind\"=\"adkNormal\"\n",
         [](auto&, auto& task) { EXPECT_EQ(task.DeleteKind, adkDelete); }},
        {"synchronise", kTask + "]\n\"TaskType\"=\"ttSynchronize\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(item.GetStrType(), "Synchronize");
             EXPECT_EQ(task.TaskAction, taSynchronize);
         }},
        {"unknown task type", kTask + "]\n\"TaskType\"=\"ttBackup\"\n",
         [](auto& item, auto& task) {
             EXPECT_EQ(item.GetStrType(), "Simple Copy");
             EXPECT_EQ(task.TaskAction, taBackup);
         }},
        {"one path with subfolders",
         kTask + "\\Source]\n\"Source\"=\"C:\\\\Data\"\n\"SourceIncludeSubfolders\"=dword:00000001\n",
         [](auto&, auto& task) {
             ASSERT_EQ(task.SourceFolders.Count(), 1u);
             EXPECT_EQ(task.SourceFolders[0].Folder, "C:\\Data");
             // A plain path carries no mark, so the flag comes from the separate
             // SourceIncludeSubfolders value.
             EXPECT_TRUE(task.SourceFolders[0].IncludeSubfolders);
         }},
        {"marked list", kTask + "\\Source]\n\"Source\"=\"!>C:\\\\A,|C:\\\\B\"\n",
         [](auto&, auto& task) {
             ASSERT_EQ(task.SourceFolders.Count(), 2u);
             EXPECT_EQ(task.SourceFolders[0].Folder, "C:\\A");
             EXPECT_TRUE(task.SourceFolders[0].IncludeSubfolders);
             EXPECT_EQ(task.SourceFolders[1].Folder, "C:\\B");
             EXPECT_FALSE(task.SourceFolders[1].IncludeSubfolders);
         }},
        {"list item with a blank", kTask + "\\Source]\n\"Source\"=\"!>C:\\\\My Files\"\n",
         [](auto&, auto& task) {
             ASSERT_EQ(task.SourceFolders.Count(), 2u);
             EXPECT_EQ(task.SourceFolders[1].Folder, "Files");
         }},
        {"empty source and \"!\"", kTask + "\\Source]\n\"Source\"=\"!\"\n",
         [](auto&, auto& task) { EXPECT_EQ(task.SourceFolders.Count(), 0u); }},
        {"filters named a and b",
         kTask + "\\Filters\\b]\n\"fnWildcard\"=\"two\"\n\n" + kTask + "\\Filters\\a]\n\"fnWildcard\"=\"one\"\n",
         [](auto&, auto& task) {
             // The text writes b before a, so this order shows that filters follow the key names
             // and not the order of writing.
             ASSERT_EQ(task.Filters.Count(), 2u);
             EXPECT_EQ(task.Filters[0].fnWildcard, "one");
             EXPECT_EQ(task.Filters[1].fnWildcard, "two");
         }},
        {"versions kept", kTask + "\\Versions]\n\"VersionsKeep\"=dword:00000001\n",
         [](auto&, auto& task) { EXPECT_EQ(task.VersionsKeepType, vkArcFolder); }},
        {"no versions", kTask + "]\n",
         [](auto&, auto& task) {
             EXPECT_EQ(task.VersionsKeepType, vkNone);
             EXPECT_EQ(task.VersionsKeepArcFolder, "");
             // With no values stored, the two keep-structure flags are true, while the compression
             // level is 0 and the monitor is off.
             EXPECT_TRUE(task.VersionsKeepArcFolderKeepStruct);
             EXPECT_TRUE(task.ArchiveFolderKeepStruct);
             EXPECT_EQ(task.CompressLevel, 0);
             EXPECT_FALSE(task.FoldersMonitor->Use);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all write to the same key T, so a fresh scope keeps the values of one case out
        // of the next.
        fwtest::ScopedRegistry fresh;
        importtest::importReg("REGEDIT4\n\n" + c.reg);
        TImportDataTidewatcher2x data;
        data.LoadTasks();
        // A case that writes only a subkey still gives one item, since creating T\Source also
        // creates T. A failure here ends the whole test, whereas an ASSERT inside a check leaves
        // only that check.
        ASSERT_EQ(data.Items.size(), 1u);
        const auto task = data.Items[0]->CreateTaskForImport();
        ASSERT_TRUE(task);
        c.check(*data.Items[0], *task);
    }
}
