/*
 * Checks how %Name% placeholders are expanded from a task's settings, the clock, the environment
 * and the user's special folders. Most tests pass text to ExpandTaskVariables and compare the
 * result with a literal; the nesting tests enter through GetSourceFolder, which expands variables
 * inside the folder text itself. The fixture's task and the simulated host are shared state within
 * a test, so a changed setting or environment value affects every expansion after it. Expected
 * values such as 14:07:09, alice and /mnt/usb depend on the host that TaskFixture provides.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backup/model/TaskTypes.h"
#include "backup/model/TaskVariables.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

using tasktest::TaskFixture;

// Counts matches that do not overlap, because each search resumes just behind the last hit: "aa"
// is found once in "aaa". The part must not be empty, since the position would then never advance
// and the loop would not end.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++n;
    return n;
}

class TaskVariablesTest : public TaskFixture {
protected:
    // Sets up one source folder and a destination, both without a trailing slash, so the slash at
    // the end of expected values such as "/backup/" comes from the expansion. The destination kind
    // keeps its default until a test sets it.
    TaskVariablesTest()
    {
        task.Name = "Docs";
        task.ID = "0123456789ABCDEF01234";
        task.SourceFolders.Add("/data/projects");
        task.DestLocal = "/backup";
    }

    // Reads the task as it is at the time of the call, so a test can change a setting and expand
    // the same text again.
    std::string expand(std::string_view text) const { return ExpandTaskVariables(task, text); }

    TTask task;
};

TEST_F(TaskVariablesTest, DateVariablesFollowTheClock)
{
    // Tuesday 5 March 2024, 14:07:09: week 10 of the year, week 1 of March.
    struct Case {
        const char* text;
        const char* expected;
    };
    // Days and weeks count from 1, while hours, minutes and seconds count what has elapsed. 5
    // March is day 31 + 29 + 5 = 65, but only 64 days are complete: 64 * 24 + 14 = 1550 hours,
    // 1550 * 60 + 7 = 93007 minutes, 93007 * 60 + 9 = 5580429 seconds. The week starts on Monday,
    // so Tuesday is day 2 with one full day behind it: 24 + 14 = 38 hours.
    const Case cases[] = {
        {"%DateTime%", "20240305140709"},
        {"%Date%", "20240305"},
        {"%Year%", "2024"},
        {"%Month%", "03"},
        {"%Day%", "05"},
        {"%Time%", "140709"},
        {"%Hour%", "14"},
        {"%Min%", "07"},
        {"%Sec%", "09"},
        {"%MonthOfYearStr%", "Mar"},
        {"%MonthOfYearString%", "March"},
        {"%WeekOfYear%", "10"},
        {"%WeekOfMonth%", "1"},
        {"%WeekDayStr%", "Tue"},
        {"%WeekDayString%", "Tuesday"},
        {"%WeekDayNum%", "2"},
        {"%DayOfYear%", "65"},
        {"%DayOfWeek%", "2"},
        {"%HourOfYear%", "1550"},
        {"%HourOfWeek%", "38"},
        {"%HourOfMonth%", "110"},
        {"%MinuteOfYear%", "93007"},
        {"%MinuteOfMonth%", "6607"},
        {"%MinuteOfWeek%", "2287"},
        {"%MinuteOfDay%", "847"},
        {"%SecondOfYear%", "5580429"},
        {"%SecondOfMonth%", "396429"},
        {"%SecondOfWeek%", "137229"},
        {"%SecondOfDay%", "50829"},
        {"%ComputerName%-%UserName%", "pc1-alice"},
        {"%ProjectName%/%ProjectId%", "Docs/0123456789ABCDEF01234"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;

    // A month starting on a Friday: its first days still count in February's last week.
    host().now = platform::encodeDateTime(2024, 3, 1, 8, 0, 0);
    // The result fits weeks that belong to the month of their Thursday. 1 March 2024 lies in the
    // week from 26 February to 3 March, whose Thursday is 29 February, the fifth in that month.
    EXPECT_EQ(expand("%WeekOfMonth%/%WeekOfYear%"), "5/9");
}

TEST_F(TaskVariablesTest, ReplacementRules)
{
    host().setEnv("TEMP", "/var/tmp");
    host().setEnv("USERNAME", "envuser");
    host().setEnv("LATER", "%Date%+%TEMP%");
    host().setEnv("DOCS", "%WindowsPersonal%");

    struct Case {
        const char* text;
        const char* expected;
    };
    // Unknown names and a lone percent sign pass through unchanged. Numbered sources count from 1,
    // unlike the index of GetSourceFolder, and %Source2% stays as text while the task has a single
    // source.
    const Case cases[] = {
        {"/mnt/backup/%date%/%ProjectName%", "/mnt/backup/20240305/Docs"},
        {"%Date%-%Date%", "20240305-%Date%"},  // the first occurrence only
        {"%dAtE%", "20240305"},
        {"   ", "   "},
        {"", ""},
        {"%Nope% 100%", "%Nope% 100%"},
        {"%USERNAME%", "alice"},  // the task variable comes before the environment
        {"%TEMP%/x", "/var/tmp/x"},
        {"%temp%", "/var/tmp"},
        // An environment value is searched by the later steps only: its
        // %Date% stays, while the environment and folder steps still run.
        {"%LATER%", "%Date%+%TEMP%"},
        {"%DOCS%", "/home/alice/Documents"},
        {"%Source1%|%Source%", "/data/projects/|/data/projects/"},
        {"%Source2%", "%Source2%"},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.expected) << c.text;

    // The same text that was left alone above now resolves, because the number is checked against
    // the current list of sources.
    task.SourceFolders.Add("/mnt/usb/photos/2024");
    EXPECT_EQ(expand("%Source2%"), "/mnt/usb/photos/2024/");
}

TEST_F(TaskVariablesTest, FolderPartsUseTheMountPointAsRoot)
{
    struct Case {
        const char* folder;
        const char* top;
        const char* excludeRoot;
        const char* root;
    };
    // Root and path below it join to the whole folder: "/mnt/usb/" + "photos/2024/". An empty part
    // still gets its closing slash, which is why a folder that is itself a mount point yields "/"
    // for the path below the root.
    const Case cases[] = {
        {"/", "/", "/", "/"},  // the root: its last name and its path below the root are empty
        {"/data/projects", "projects/", "data/projects/", "/"},
        {"/mnt/usb/photos/2024/", "2024/", "photos/2024/", "/mnt/usb/"},
        {"/mnt/usb", "usb/", "/", "/mnt/usb/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TTask t;
        t.SourceFolders.Add(c.folder);
        // Source and destination get the same folder, so one row of expected values serves both
        // families of variables.
        t.DestLocal = c.folder;
        EXPECT_EQ(ExpandTaskVariables(t, "%SourceTop%"), c.top);
        EXPECT_EQ(ExpandTaskVariables(t, "%SourceExcludeRoot%"), c.excludeRoot);
        EXPECT_EQ(ExpandTaskVariables(t, "%SourceRoot%"), c.root);
        EXPECT_EQ(ExpandTaskVariables(t, "%DestinationTop%"), c.top);
        EXPECT_EQ(ExpandTaskVariables(t, "%DestinationExcludeRoot%"), c.excludeRoot);
        EXPECT_EQ(ExpandTaskVariables(t, "%DestinationRoot%"), c.root);
    }
}

TEST_F(TaskVariablesTest, DestinationVariablesDependOnTheDestinationKind)
{
    const std::string error(kTaskVariableErrorText);
    EXPECT_EQ(error, "\\\\\\ERROR!\\\\\\");
    EXPECT_EQ(expand("%Destination%"), "/backup/");

    // DestLocal remains "/backup" from here on, so these results show that the kind selects the
    // setting. For FTP the path is taken from the address without scheme and host; the variables
    // for its parts have no value and give the error text.
    task.DestType = dstFtp;
    task.FtpServer.Address = "ftp://h/remote";
    EXPECT_EQ(expand("%Destination%"), "/remote/");
    EXPECT_EQ(expand("%DestinationTop%"), error);
    EXPECT_EQ(expand("%DestinationExcludeRoot%"), error);
    EXPECT_EQ(expand("%DestinationRoot%"), error);

    task.DestType = dstCdDvd;
    EXPECT_EQ(expand("%Destination%"), error);
}

TEST_F(TaskVariablesTest, ArchiveFolderVariables)
{
    // Without an archive folder in use the variables give "n/a" rather than an empty string or the
    // error text. Once the kinds are set, the folder is placed below the expanded destination.
    EXPECT_EQ(expand("%DeletedArchive%|%VersionsArchive%"), "n/a|n/a");
    task.DeleteKind = adkMoveArcFolder;
    task.VersionsKeepType = vkArcFolder;
    EXPECT_EQ(expand("%DeletedArchive%"), "/backup/Deleted Files Archive/");
    EXPECT_EQ(expand("%VersionsArchive%"), "/backup/File Versions Archive/");
}

TEST_F(TaskVariablesTest, SpecialFoldersMapOntoXdgFolders)
{
    fwtest::TempDir config;
    fwtest::writeFile(config / "user-dirs.dirs",
                      "# written by xdg-user-dirs-update\n"
                      "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                      "XDG_TEMPLATES_DIR=\"/srv/templates/\"\n");
    host().setEnv("XDG_CONFIG_HOME", config.path().string());
    host().setEnv("XDG_DOCUMENTS_DIR", "/srv/docs");

    const std::string cfg = config.path().string();
    struct Case {
        const char* variable;
        std::string expected;
    };
    // The rows cover several sources of a path: the file for the desktop, with $HOME replaced, and
    // for the templates, with the final slash dropped; the environment for the documents; fixed
    // places below home for others. A folder with no counterpart expands to nothing instead of
    // staying as text.
    const Case cases[] = {
        {"%WindowsDesktop%", "/home/alice/Schreibtisch"},
        {"%WindowsDesktopDirectory%", "/home/alice/Schreibtisch"},
        {"%WindowsPersonal%", "/srv/docs"},
        {"%WindowsTemplates%", "/srv/templates"},
        {"%WindowsAppData%", cfg},
        {"%WindowsStartup%", cfg + "/autostart"},
        {"%WindowsPrograms%", "/home/alice/.local/share/applications"},
        {"%WindowsStartMenu%", "/home/alice/.local/share/applications"},
        {"%WindowsFonts%", "/home/alice/.local/share/fonts"},
        {"%WindowsInternetCache%", "/home/alice/.cache"},
        {"%WindowsCookies%", ""},
        {"%WindowsBitbucket%", ""},
        {"%WindowsCommonDesktopDirectory%", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(expand(c.variable), c.expected) << c.variable;

    // Without the file the usual names below home are used.
    host().setEnv("XDG_CONFIG_HOME", (config / "missing").string());
    // The desktop was read from the file a moment ago, so this also requires that the earlier
    // answer is not reused after the configuration folder changes.
    EXPECT_EQ(expand("%WindowsDesktop%"), "/home/alice/Desktop");
    EXPECT_EQ(GetSpecialFolderPath(CSIDL_TEMPLATES), "/home/alice/Templates");
}

TEST_F(TaskVariablesTest, NestingEndsInTheErrorText)
{
    // The folder needs itself: the sixteenth nested value is the error text
    // and every level around it completes.
    task.SourceFolders[0].Folder = "%Source%/Sub";
    const std::string folder = task.GetSourceFolder(0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(folder.rfind(kTaskVariableErrorText, 0), 0u) << folder;
    EXPECT_EQ(countOf(folder, std::string(kTaskVariableErrorText)), 1u);
    // The outermost call adds one "/Sub" and each permitted nested level adds another, hence the
    // limit plus one.
    EXPECT_EQ(countOf(folder, "Sub"), static_cast<std::size_t>(kTaskVariableMaxNesting + 1));

    // The depth is back to 0 afterwards.
    EXPECT_EQ(expand("%ProjectName%"), "Docs");
}

TEST_F(TaskVariablesTest, SelfReferenceSeveralTimesOverStillEnds)
{
    // Four self-references per level would branch into 4^15 computations if
    // each of them nested to the limit on its own. A worker stores no cache,
    // so nothing but the nesting rule cuts the branches there.
    task.SourceFolders[0].Folder = "/x/%Source%%SourceTop%%SourceRoot%%SourceExcludeRoot%";
    std::string folder;
    std::thread worker([&] { folder = task.GetSourceFolder(0); });
    // The result may be read only after the join, which also makes the worker's write visible to
    // this thread.
    worker.join();
    EXPECT_EQ(folder.rfind("/x/", 0), 0u);
    EXPECT_NE(folder.find(kTaskVariableErrorText), std::string::npos);
    EXPECT_EQ(expand("%ProjectName%"), "Docs");
}

TEST_F(TaskVariablesTest, NestingIsCountedPerThread)
{
    task.SourceFolders[0].Folder = "%Source%/Sub";
    std::string onWorker;
    std::thread worker([&] { onWorker = task.GetSourceFolder(0); });
    worker.join();
    EXPECT_EQ(countOf(onWorker, "Sub"), static_cast<std::size_t>(kTaskVariableMaxNesting + 1));
    // Repeating the call on the main thread must give the identical text, so the depth reached on
    // the worker takes nothing from the levels available here.
    EXPECT_EQ(task.GetSourceFolder(0), onWorker);
}

TEST(TaskVariableTables, NamesAndKinds)
{
    // These checks pin positions, so inserting or reordering table entries breaks them: index 14
    // must be the first date variable, directly behind ProjectId.
    EXPECT_EQ(kTaskVariables.front().Name, "Source");
    EXPECT_EQ(kTaskVariables[13].Name, "ProjectId");
    EXPECT_EQ(kTaskVariables[14].Kind, tvDateTime);
    EXPECT_EQ(kTaskVariables.back().Kind, tvSecondOfDay);
    EXPECT_EQ(kSpecialFolderVariables[12].Name, "WindowsDesktopDirectory");
    EXPECT_EQ(kSpecialFolderVariables[12].Kind, CSIDL_DESKTOPDIRECTORY);
    EXPECT_EQ(kSpecialFolderVariables.back().Kind, 34);
}

}  // namespace
