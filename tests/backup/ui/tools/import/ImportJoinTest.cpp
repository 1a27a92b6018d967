/*
 * Tests how imported tasks join the current ones and what they look like once saved. The first
 * tests call the path and join helpers directly with small tasks. The golden tests take the whole
 * way: old data goes through a reader, each item is converted and joined, the tasks are saved to
 * the registry, and the exported keys are compared with a stored file. A second TMainData then
 * loads the tasks back, which is how the passwords are checked. These tests share the default
 * registry, so each sets up a scoped one before anything else.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/tools/import/ImportCommon.h"
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"
#include "backup/ui/tools/import/TaskImportTidewatcher2x.h"
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"
#include "platform/registry/RegExport.h"
#include "tests/backup/ui/tools/import/ImportTestSupport.h"
#include "tests/backup/ui/tools/import/Tidewatcher1xFile.h"

namespace {

// The group is filled in so that a test can see the join clear it.
std::unique_ptr<TTask> taskWithID(const std::string& id, const std::string& name = "t")
{
    auto task = std::make_unique<TTask>();
    task->ID = id;
    task->Name = name;
    task->BelongToGroup = "Old group";
    return task;
}

// Takes copies because both texts are lowered in place. The cast to unsigned char is needed:
// tolower is undefined for negative values other than EOF, which a plain char above 127 can be.
bool equalsIgnoringCase(std::string a, std::string b)
{
    for (auto* s : {&a, &b})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a == b;
}

}  // namespace

// A backslash or a drive colon in the path calls for a backslash, other paths get a slash: "c:"
// becomes "c:\" and "relative" becomes "relative/". A path that already ends in its separator
// stays as it is, and so does an empty one.
TEST(ImportPathSeparator, AddedInTheFormOfThePath)
{
    const std::pair<const char*, const char*> rows[] = {
        {"C:\\Data", "C:\\Data\\"}, {"c:", "c:\\"},          {"\\\\server\\share", "\\\\server\\share\\"},
        {"Data\\Docs", "Data\\Docs\\"}, {"/home/a", "/home/a/"}, {"relative", "relative/"},
        {"C:\\Data\\", "C:\\Data\\"}, {"/home/a/", "/home/a/"}, {"", ""},
    };
    for (const auto& [path, expected] : rows) EXPECT_EQ(IncludeImportPathSeparator(path), expected) << path;
}

// An identifier names the task's registry key and its index file, and key
// names compare without case: one that is blank, unsafe or taken is replaced.
TEST(ImportIdentifiers, KeptOnlyWhenSafeAndUnused)
{
    // The identifier is a std::string so that the NUL row keeps its three characters; as a C
    // string it would end after "a" and test nothing new.
    const struct {
        const char* label;
        std::string id;
        bool kept;
    } rows[] = {
        {"kept", "OLDID0001", true},
        {"blank", "", false},
        {"blanks only", "   ", false},
        {"taken in another letter case", "existing-id", false},
        {"slash", "a/b", false},
        {"backslash", "a\\b", false},
        {"dot dot", "..", false},
        {"dot", ".", false},
        {"control character", std::string("a\x01z"), false},
        {"NUL", std::string("a\0z", 3), false},
        {"dots inside", "a..b", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // New for each row, so the joined task is always at index 1, behind the one that holds the
        // taken identifier.
        TMainData data;
        data.Tasks.Add(taskWithID("EXISTING-ID", "other"));
        TTask& joined = JoinImportedTask(data, taskWithID(row.id));
        ASSERT_EQ(data.Tasks.Count(), 2u);
        // Compares addresses: the join returns the task stored in the list, not a copy, so a
        // caller can go on changing it.
        EXPECT_EQ(&data.Tasks[1], &joined) << "appended at the end";
        EXPECT_TRUE(joined.BelongToGroup.empty()) << "imported tasks belong to no group";
        if (row.kept) {
            EXPECT_EQ(joined.ID, row.id);
        } else {
            // A replacement has the full length and uses the permitted characters only, which also
            // makes it fit for a key name and a file name.
            EXPECT_EQ(joined.ID.size(), kTaskIdLength);
            EXPECT_EQ(joined.ID.find_first_not_of(kTaskIdCharacters), std::string::npos);
            EXPECT_FALSE(equalsIgnoringCase(joined.ID, "EXISTING-ID"));
        }
    }
}

// In the first round "ONE" is kept and "one" collides with it; in the second round both are taken.
// Of the four tasks only the first keeps its identifier.
TEST(ImportIdentifiers, TheSameRowsTwiceGiveCopiesWithNewIdentifiers)
{
    TMainData data;
    for (int round = 0; round < 2; ++round) {
        JoinImportedTask(data, taskWithID("ONE", "first"));
        JoinImportedTask(data, taskWithID("one", "second"));  // two rows with one identifier
    }
    ASSERT_EQ(data.Tasks.Count(), 4u);
    EXPECT_EQ(data.Tasks[0].ID, "ONE");
    // Compares each of the six pairs once, without regard to case.
    for (std::size_t i = 0; i < 4; ++i)
        for (std::size_t j = i + 1; j < 4; ++j)
            EXPECT_FALSE(equalsIgnoringCase(data.Tasks[i].ID, data.Tasks[j].ID)) << i << " " << j;
    EXPECT_EQ(data.Tasks[2].Name, "first") << "in the order of the rows";
}

namespace {

// The saved form of the imported tasks, value for value. Creation times and
// sealed passwords differ per run and are set aside; the passwords are
// checked by loading the tasks back.
std::vector<std::string> saveAndCompare(const TImportReader& reader, const std::string& goldenName)
{
    // Holds the identifiers the tasks have after joining, which can differ from those in the old
    // data; the export below needs the real key names.
    std::vector<std::string> ids;
    {
        TMainData data;
        for (std::size_t i = 0; i < reader.ItemCount(); ++i)
            ids.push_back(JoinImportedTask(data, reader.Item(i).CreateTaskForImport()).ID);
        data.SaveTasks();
    }
    std::string exported;
    auto& db = *platform::registry::Database::openDefault();
    for (const std::string& id : ids) {
        // The first character of the section name is dropped because the export takes the key
        // relative to the hive passed beside it.
        const std::string key = std::string(kSectionTasks.view()).substr(1) + "\\" + id;
        EXPECT_TRUE(platform::registry::ExportRegistryKey(db, platform::registry::Hive::CurrentUser, key, exported));
    }
    // Generated identifiers are random: name them by position.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The length is what marks an identifier as generated. An identifier in a fixture must
        // therefore have another length, as "OLDID0001" has, or it would be replaced in the golden
        // text too.
        if (ids[i].size() != kTaskIdLength) continue;
        // Replaces every occurrence, in key names as well as in values; the third task's
        // identifier becomes "<generated 2>".
        for (std::size_t at = exported.find(ids[i]); at != std::string::npos; at = exported.find(ids[i], at))
            exported.replace(at, ids[i].size(), "<generated " + std::to_string(i) + ">");
    }
    std::istringstream lines(exported);
    std::string kept;
    // getline removes the LF but leaves the CR on the line, so adding "\n" below restores the CR
    // LF ending.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\"Created\"=", 0) == 0) continue;
        // Finds the quote that closes the value name. For "CompressPassword"="..." the text before
        // it ends with Password, so the name and the equals sign stay and the rest becomes
        // <sealed>. The CR is cut off with the value and has to be added again.
        const std::size_t end = line.find("\"=");
        if (line.rfind('"', 0) == 0 && end != std::string::npos && line.substr(0, end).ends_with("Password"))
            line = line.substr(0, end + 2) + "<sealed>\r";
        kept += line + "\n";
    }
    const std::filesystem::path golden = std::filesystem::path(FW_IMPORT_GOLDEN) / goldenName;
    // Written before the comparison, so a run that renews the golden file also passes.
    if (std::getenv("FW_WRITE_GOLDEN")) fwtest::writeFile(golden, kept);
    EXPECT_EQ(kept, fwtest::readFile(golden));
    return ids;
}

}  // namespace

TEST(ImportGolden, SavedTasksOf3x)
{
    // Has to come first: the import of the fixture and the export both open the default registry.
    fwtest::ScopedRegistry registry;
    importtest::importReg(fwtest::readFile(importtest::fixturePath("Tidewatcher3x.reg")));
    TImportDataTidewatcher3x reader;
    reader.LoadTasks();
    // Stops the test here if a task is missing, since ids[0] and ids[2] are read below.
    ASSERT_EQ(reader.Items.size(), 3u);
    const std::vector<std::string> ids = saveAndCompare(reader, "Tidewatcher3xTasks.reg");
    EXPECT_EQ(ids[0], "OLDID0001");
    EXPECT_NE(ids[2], "OLDID0001") << "Gamma's identifier is Alpha's";

    // A second object reads the tasks from the registry, so each password has been sealed on
    // saving and opened again on loading.
    TMainData loaded;
    loaded.LoadTasks();
    const TTask* alpha = loaded.FindTaskByID("OLDID0001");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->AuthPassword, "logon pw");
    EXPECT_EQ(alpha->CompressPassword, "zip pw");
    EXPECT_EQ(alpha->FtpServer.Password, "ftp pw");
    EXPECT_EQ(alpha->FtpServer.ProxyAuthPassword, "proxy pw");
    // Two old tasks share an identifier; three loaded tasks show that neither was saved over the
    // other.
    EXPECT_EQ(loaded.Tasks.Count(), 3u);
}

TEST(ImportGolden, SavedTasksOf2x)
{
    fwtest::ScopedRegistry registry;
    importtest::importReg(fwtest::readFile(importtest::fixturePath("Tidewatcher2x.reg")));
    TImportDataTidewatcher2x reader;
    reader.LoadTasks();
    ASSERT_EQ(reader.Items.size(), 3u);
    saveAndCompare(reader, "Tidewatcher2xTasks.reg");
    TMainData loaded;
    loaded.LoadTasks();
    const TTask* exact = loaded.FindTaskByID("OLD2X0001");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->CompressPassword, "zip pw");
}

TEST(ImportGolden, SavedTasksOf1x)
{
    fwtest::ScopedRegistry registry;
    // The clock is fixed because missing dates take defaults derived from the reading time, which
    // would make the saved text differ from run to run.
    TImportDataTidewatcher1x reader([] { return platform::encodeDateTime(2024, 6, 1, 12, 0, 0); }, "en_US");
    std::vector<std::string> log;
    reader.LoadProjectsFromBytes(importtest::Tidewatcher1xFile::of(importtest::sampleProjects1x()), "x.dat", log);
    // A logged line would mean that the reader fell back to a default or refused the file, and the
    // golden text would then cover something else.
    ASSERT_TRUE(log.empty());
    ASSERT_EQ(reader.Items.size(), 2u);
    saveAndCompare(reader, "Tidewatcher1xTasks.reg");
    TMainData loaded;
    loaded.LoadTasks();
    const TTask* zip = loaded.FindTaskByID("P1-ZIP");
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->CompressPassword, "zip secret");
}
