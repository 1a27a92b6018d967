#include <gtest/gtest.h>

#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypes.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

class SourceFolderTest : public tasktest::TaskFixture {
protected:
    fwtest::ScopedRegistry registry_;
    TSafeRegistry reg_;
};

TEST_F(SourceFolderTest, RegistryRoundTripAndStoredForms)
{
    TSourceFolder folder;
    folder.Folder = "/home/%UserName%/Büro";
    folder.IncludeSubfolders = false;
    folder.SaveToRegistry(reg_, "\\Tasks\\T\\Source\\SourceFolders\\1");
    EXPECT_FALSE(reg_.hasOpenKey());

    ASSERT_TRUE(reg_.openKeyReadOnly("\\Tasks\\T\\Source\\SourceFolders\\1"));
    EXPECT_EQ(reg_.readString("Folder"), "/home/%UserName%/Büro");
    EXPECT_EQ(reg_.readInteger("IncludeSubfolders"), 0);
    EXPECT_EQ(reg_.getValueNames(), (std::vector<std::string>{"Folder", "IncludeSubfolders"}));
    reg_.closeKey();

    // Loaded into a task, the folder expands like one added by hand.
    TTask task;
    task.SourceFolders.Add("/stale");
    EXPECT_EQ(task.GetSourceFolder(0), "/stale/");
    task.SourceFolders[0].LoadFromRegistry(reg_, "\\Tasks\\T\\Source\\SourceFolders\\1");
    EXPECT_EQ(task.SourceFolders[0].Folder, "/home/%UserName%/Büro");
    EXPECT_FALSE(task.GetSourceIncludeSubfolders(0));
    EXPECT_EQ(task.GetSourceFolder(0), "/home/alice/Büro/");
    EXPECT_EQ(task.GetSourceCaption(), "/home/alice/Büro/");
}

TEST_F(SourceFolderTest, MissingValuesLoadTheirDefaults)
{
    ASSERT_TRUE(reg_.openKey("\\OnlyFolder", true));
    reg_.writeString("Folder", "/data");
    reg_.closeKey();

    TSourceFolder folder;
    folder.IncludeSubfolders = false;
    folder.LoadFromRegistry(reg_, "\\OnlyFolder");
    EXPECT_EQ(folder.Folder, "/data");
    EXPECT_TRUE(folder.IncludeSubfolders);

    TSourceFolder missing;
    missing.Folder = "/old";
    missing.IncludeSubfolders = false;
    missing.LoadFromRegistry(reg_, "\\Nowhere");
    EXPECT_EQ(missing.Folder, "");
    EXPECT_TRUE(missing.IncludeSubfolders);
    EXPECT_FALSE(reg_.keyExists("\\Nowhere"));
}

}  // namespace
