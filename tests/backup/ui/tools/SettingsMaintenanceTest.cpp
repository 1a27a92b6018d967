/*
 * Drives the settings maintenance wizard through its widgets and checks what a backup or restore
 * leaves in the .reg file, the registry, the in-memory settings and the task list. The fixture
 * redirects the home and configuration folders, sets up a scoped registry and swaps message boxes,
 * file chooser and shell for fakes that can be scripted and read back. A typical test seeds data,
 * builds a form, then lets backupTo or restoreFrom click through the pages from Welcome. Global
 * settings are shared process state, so the fixture resets them before and after a test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/tools/SettingsMaintenance.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/shell/FakeShell.h"
#include "platform/shell/Shell.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

using platform::ui::FakeFileChooser;
using platform::ui::FakeMessageBoxes;
using platform::ui::MessageAnswer;

// Path below the current-user hive, as the registry calls take it. kVellumkeepKeyLine is the same
// key as a .reg file writes it, so the two have to change together.
constexpr const char* kVellumkeepKey = "Software\\Fern Wright\\Vellumkeep\\1.0";
constexpr const char* kVellumkeepKeyLine = "[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0]";

// Compared with PageControl's current index, so the order has to be that of the wizard's pages.
// Step() counts from one: BackupOptions is 1 here and step 2 there.
enum Page { Welcome, BackupOptions, BackupWorking, BackupDone, RestoreOptions, RestoreWorking, RestoreDone };

// Binary mode keeps the \r\n pairs as they are, which the byte-for-byte comparisons need. A file
// that cannot be opened gives an empty string.
std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

class MaintenanceTest : public testing::Test {
protected:
    // The members below are built before this body runs, so the environment variables and
    // registry_ are already in place. Each install call hands back the object it replaces, kept
    // for the destructor.
    MaintenanceTest()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        previousChooser_ = platform::ui::installFileChooser(chooser_);
        previousShell_ = platform::shell::installShell(shell_);
        GlobalSettings() = TGlobalSettings{};
    }
    // Runs before the members are destroyed, so the fakes leave the process-wide slots while they
    // still exist. The reset keeps one test's password or project name out of the next.
    ~MaintenanceTest() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
        platform::shell::installShell(previousShell_);
        GlobalSettings() = TGlobalSettings{};
    }

    // The callback counts into reloads_ through this, and the form works on data_ itself, so a
    // form has to be destroyed before the fixture.
    std::unique_ptr<TMaintenanceForm> makeForm()
    {
        auto form = std::make_unique<TMaintenanceForm>(data_, [this] { ++reloads_; });
        form->show();
        return form;
    }

    static int page(const TMaintenanceForm& form) { return form.PageControl->currentIndex(); }

    // Opens the default database anew, so the text shows what is stored at the moment of the call.
    // An export without a value becomes "?", a readable mismatch instead of an exception.
    static std::string programExport()
    {
        return reg::exportRegText(*reg::Database::openDefault(), reg::Hive::CurrentUser, kVellumkeepKey).value_or("?");
    }

    // Changes the list in memory; the registry sees the task after SaveTasks(). The ID is built
    // from the name, so "Three" becomes "Three-id", which a later check looks up.
    void addTask(const std::string& name)
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->ID = name + "-id";
        data_.Tasks.Add(std::move(task));
    }

    // Settings, tasks and values of every type the export must carry.
    void seed()
    {
        GlobalSettings().CurrentProject = "Alpha";
        GlobalSettings().EmailSmtpServerAuthPassword = "smtp-plain-secret";
        // A failed ASSERT returns from this helper alone, not from the calling test, and it
        // compiles only in a function that returns void.
        ASSERT_TRUE(SaveSettings().ok());
        data_.Groups = {"Daily", "Weekly"};
        addTask("One");
        addTask("Two");
        data_.SaveTasks();

        auto db = reg::Database::openDefault();
        const auto key = db->createKey(db->hiveRoot(reg::Hive::CurrentUser), std::string(kVellumkeepKey) + "\\Extra");
        ASSERT_TRUE(key);
        // Sixty bytes are more than the export puts on one line, which the test's search for a
        // continuation relies on. The pattern is i * 7 cut to a byte: 0, 7, 14 and so on, with
        // index 37 giving 259, stored as 3.
        reg::Bytes binary(60);
        for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<std::uint8_t>(i * 7);
        ASSERT_TRUE(db->writeValue(*key, "Blob", {reg::REG_BINARY, binary}));
        ASSERT_TRUE(db->writeValue(*key, "Expand", {reg::REG_EXPAND_SZ, reg::encodeString("%HOME%/x")}));
        ASSERT_TRUE(db->writeValue(*key, "Multi", {reg::REG_MULTI_SZ, reg::encodeMultiString({"a", "b"})}));
        ASSERT_TRUE(db->writeValue(*key, "Nothing", {reg::REG_NONE, {1, 2}}));
        ASSERT_TRUE(db->writeValue(*key, "C:\\path \"quoted\"", {reg::REG_SZ, reg::encodeString("v\\w")}));
    }

    // Runs a backup through the wizard's pages into `name`.
    void backupTo(TMaintenanceForm& form, const std::string& name)
    {
        form.WelcomeBackupRadioButton->click();
        form.NextButton->click();
        ASSERT_EQ(page(form), BackupOptions);
        form.BackupOptionsFilenameEdit->setText(QString::fromStdString(name));
        // This second click does the work. On success the form moves to BackupDone; on an error or
        // a refused overwrite it stays on BackupOptions, so the caller checks the page.
        form.NextButton->click();
    }

    // Expects the form on Welcome and leaves the outcome to the caller. A missing file keeps the
    // form on RestoreOptions, while a file that exists but is refused still leads to RestoreDone,
    // with RestoreFailed() set.
    void restoreFrom(TMaintenanceForm& form, const std::string& name)
    {
        form.WelcomeRestoreRadioButton->click();
        form.NextButton->click();
        ASSERT_EQ(page(form), RestoreOptions);
        form.RestoreOptionsFilenameEdit->setText(QString::fromStdString(name));
        form.NextButton->click();
    }

    // Members are built in this order and destroyed in reverse. home_ has to precede the two
    // variables that take their paths from it, and registry_ follows them so that it is created
    // with both already set.
    fwtest::TempDir home_;
    fwtest::ScopedEnvironmentVariable homeVariable_{"HOME", home_.path().string()};
    fwtest::ScopedEnvironmentVariable configVariable_{"XDG_CONFIG_HOME", (home_ / "config").string()};
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    std::shared_ptr<FakeMessageBoxes> boxes_ = std::make_shared<FakeMessageBoxes>();
    std::shared_ptr<FakeFileChooser> chooser_ = std::make_shared<FakeFileChooser>();
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
    std::shared_ptr<platform::shell::Shell> previousShell_;
    TMainData data_;
    int reloads_ = 0;
};

}  // namespace

TEST_F(MaintenanceTest, BackupThenRestoreReplacesTheProgramKeyWhole)
{
    seed();
    const auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), "Vellumkeep Settings Maintenance Wizard");
    const fs::path file = dir_ / "settings.reg";
    backupTo(*form, file.string());
    ASSERT_EQ(page(*form), BackupDone) << (boxes_->shown.empty() ? "" : boxes_->shown.back().text);
    EXPECT_EQ(form->BackupFolder(), dir_.path().string());

    const std::string text = readFile(file);
    EXPECT_TRUE(text.starts_with(std::string("REGEDIT4\r\n\r\n") + kVellumkeepKeyLine + "\r\n"));
    // The file has to equal a fresh export byte for byte, so the export may hold nothing that
    // varies between two runs, such as a time or a newly sealed password.
    EXPECT_EQ(text, programExport());
    EXPECT_NE(text.find("\"Blob\"=hex:00,07,"), std::string::npos);
    EXPECT_NE(text.find(",\\\r\n"), std::string::npos) << "long binaries continue on the next line";
    EXPECT_NE(text.find("\"C:\\\\path \\\"quoted\\\"\"=\"v\\\\w\""), std::string::npos);
    EXPECT_NE(text.find("{sodium-secretbox}"), std::string::npos);
    EXPECT_EQ(text.find("smtp-plain-secret"), std::string::npos) << "no clear password leaves the registry";

    {  // The file alone rebuilds the same key elsewhere.
        reg::Database other(dir_ / "other.db");
        ASSERT_TRUE(reg::importRegFile(other, file).ok);
        EXPECT_EQ(reg::exportRegText(other, reg::Hive::CurrentUser, kVellumkeepKey), text);
    }

    // The live state moves on: a new task, a value under "\Main", a changed setting.
    addTask("Three");
    data_.SaveTasks();
    {
        auto db = reg::Database::openDefault();
        const auto main = db->createKey(db->hiveRoot(reg::Hive::CurrentUser), std::string(kVellumkeepKey) + "\\Main");
        ASSERT_TRUE(main && db->writeValue(*main, "Later", {reg::REG_SZ, reg::encodeString("x")}));
    }
    // These two changes stay in memory, as SaveSettings() is not called. The old values return
    // below only if the restore also reloads the settings from the registry.
    GlobalSettings().CurrentProject = "Changed";
    GlobalSettings().EmailSmtpServerAuthPassword.clear();

    form->BackButton->click();
    EXPECT_EQ(page(*form), Welcome);
    restoreFrom(*form, file.string());
    ASSERT_EQ(page(*form), RestoreDone) << (boxes_->shown.empty() ? "" : boxes_->shown.back().text);
    EXPECT_FALSE(form->RestoreFailed());
    EXPECT_TRUE(form->RestoreDoneLabel->isVisibleTo(form.get()));
    EXPECT_FALSE(form->RestoreFailedLabel->isVisibleTo(form.get()));
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_EQ(reloads_, 1);

    EXPECT_EQ(programExport(), text) << "keys and values made since the backup are gone";
    EXPECT_EQ(GlobalSettings().CurrentProject, "Alpha");
    // The registry holds the sealed form, so finding the plain text here shows that the reload
    // also opened it.
    EXPECT_EQ(GlobalSettings().EmailSmtpServerAuthPassword, "smtp-plain-secret");
    ASSERT_EQ(data_.Tasks.Count(), 2u);
    EXPECT_FALSE(data_.Tasks.ContainsID("Three-id"));
    EXPECT_EQ(data_.Groups, (std::vector<std::string>{"Daily", "Weekly"}));
}

TEST_F(MaintenanceTest, ARefusedFileChangesNothingAndSaysWhy)
{
    seed();
    const std::string head = std::string("REGEDIT4\r\n\r\n") + kVellumkeepKeyLine + "\r\n";
    // The fourth case names a key inside the program key and is still refused, as a file has to
    // start at the program key itself. The junk needs its explicit length because it holds a zero
    // byte: nine characters and the closing zero make ten.
    const struct {
        const char* name;
        std::string bytes;
        const char* shows;  // a piece of the error box's text
    } cases[] = {
        {"cut inside a line", head + "\"CurrentProject\"=\"Bet", "line 4"},
        {"bad hex byte", head + "\"Blob\"=hex:01,zz\r\n", "line 4"},
        {"key outside the program key",
         head + "\r\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\r\n\"x\"=\"y\"\r\n",
         "line 5"},
        {"starts at a task's key",
         "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks]\r\n\"x\"=\"y\"\r\n",
         "line 3"},
        {"binary junk", std::string("\x01\x02\x03junk\x00\x7f", 10), "Cannot restore"},
        {"empty file", "", "Cannot restore"},
    };
    const std::string before = programExport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir_ / "refused.reg";
        writeFile(file, c.bytes);
        // Differs from the "Alpha" stored by seed(), so a restore that reloaded the settings in
        // spite of the error would be noticed.
        GlobalSettings().CurrentProject = "InMemory";
        boxes_->shown.clear();
        const auto form = makeForm();
        restoreFrom(*form, file.string());
        EXPECT_EQ(page(*form), RestoreDone);
        EXPECT_TRUE(form->RestoreFailed());
        EXPECT_TRUE(form->RestoreFailedLabel->isVisibleTo(form.get()));
        EXPECT_FALSE(form->RestoreDoneLabel->isVisibleTo(form.get()));
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_NE(boxes_->shown[0].text.find(c.shows), std::string::npos) << boxes_->shown[0].text;
        EXPECT_EQ(programExport(), before);
        EXPECT_EQ(GlobalSettings().CurrentProject, "InMemory");
        EXPECT_EQ(reloads_, 0);
    }
}

TEST_F(MaintenanceTest, AnOldStyleFileWithPlainPasswordsRestoresAndIsSealedOnSave)
{
    // Bytes in Windows-1252, where \xe4 is the letter ä. The program key comes first even though
    // it holds no values, since a file that starts at a subkey is refused.
    const std::string file1252 = std::string("REGEDIT4\r\n\r\n") + kVellumkeepKeyLine +
                                 "\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks Defaults]\r\n"
                                 "\"EmailSmtpServerAuthPassword\"=\"pl\xe4in\"\r\n";
    const fs::path file = dir_ / "old.reg";
    writeFile(file, file1252);
    const auto form = makeForm();
    restoreFrom(*form, file.string());
    ASSERT_FALSE(form->RestoreFailed()) << (boxes_->shown.empty() ? "" : boxes_->shown.back().text);
    // The single byte E4 has become the UTF-8 pair C3 A4, so the import converts the code page,
    // and a password without the sealing prefix is taken as it stands.
    EXPECT_EQ(GlobalSettings().EmailSmtpServerAuthPassword, "pl\xc3\xa4in");
    ASSERT_TRUE(SaveSettings().ok());
    const std::string saved = programExport();
    EXPECT_EQ(saved.find("pl\xc3\xa4in"), std::string::npos);
    EXPECT_NE(saved.find("\"EmailSmtpServerAuthPassword\"=\"{sodium-secretbox}"), std::string::npos);
}

TEST_F(MaintenanceTest, ABackupThatCannotBeWrittenStaysOnTheOptionsPage)
{
    writeFile(dir_ / "plain-file", "not a folder");
    writeFile(dir_ / "existing.reg", "keep me");
    const struct {
        const char* name;
        std::string target;
        std::deque<MessageAnswer> answers;
        const char* caption;
        const char* shows;
    } cases[] = {
        {"missing folder", (dir_ / "missing" / "s.reg").string(), {}, "Error", "No such file or directory"},
        {"folder is a file", (dir_ / "plain-file" / "s.reg").string(), {}, "Error", "Not a directory"},
        {"overwrite refused", (dir_ / "existing.reg").string(), {MessageAnswer::No}, "Confirmation",
         "already exists. Do you want to overwrite it?"},
        {"blank name", "   ", {}, "Error", "Please enter valid file name!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_->shown.clear();
        // Assigned, not appended, so a reply left over from one case cannot answer a question in
        // the next.
        boxes_->answers = c.answers;
        const auto form = makeForm();
        backupTo(*form, c.target);
        EXPECT_EQ(page(*form), BackupOptions);
        EXPECT_EQ(form->Step(), 2);
        ASSERT_EQ(boxes_->shown.size(), 1u);
        EXPECT_EQ(boxes_->shown[0].caption, c.caption);
        EXPECT_NE(boxes_->shown[0].text.find(c.shows), std::string::npos) << boxes_->shown[0].text;
        if (std::string(c.caption) == "Error" && std::string(c.name) != "blank name") {
            EXPECT_NE(boxes_->shown[0].text.find(c.target), std::string::npos);
        }
    }
    EXPECT_EQ(readFile(dir_ / "existing.reg"), "keep me");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(MaintenanceTest, NavigationFollowsThePageTable)
{
    const auto form = makeForm();
    EXPECT_EQ(page(*form), Welcome);
    EXPECT_FALSE(form->WelcomeBackupRadioButton->isChecked());
    EXPECT_FALSE(form->WelcomeRestoreRadioButton->isChecked());
    EXPECT_FALSE(form->NextButton->isEnabled());
    EXPECT_FALSE(form->BackButton->isEnabled());
    EXPECT_TRUE(form->CloseButton->isEnabled());
    // Called directly because click() does nothing on a disabled button. With no choice made, the
    // handler itself has to stay on Welcome.
    form->NextButtonClick();
    EXPECT_EQ(page(*form), Welcome);
    EXPECT_EQ(form->BackupOptionsFilenameEdit->text(), "Vellumkeep Settings Backup.reg");
    EXPECT_TRUE(form->RestoreOptionsFilenameEdit->text().isEmpty());

    // A restore name that does not exist: the message, no move.
    restoreFrom(*form, "nope.reg");
    EXPECT_EQ(page(*form), RestoreOptions);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].caption, "Error");
    EXPECT_EQ(boxes_->shown[0].text, "File \"nope.reg\" not found!");
    form->BackButton->click();
    EXPECT_EQ(page(*form), Welcome);

    // The initial name lands in the current folder, which "Open Folder" opens.
    const fs::path previous = fs::current_path();
    // The relative name resolves against the current folder, which is process-wide. It is put back
    // right after the backup, before an ASSERT in this body could return early.
    fs::current_path(dir_.path());
    backupTo(*form, "Vellumkeep Settings Backup.reg");
    fs::current_path(previous);
    ASSERT_EQ(page(*form), BackupDone);
    EXPECT_TRUE(fs::exists(dir_ / "Vellumkeep Settings Backup.reg"));
    EXPECT_TRUE(form->BackButton->isEnabled());
    EXPECT_FALSE(form->NextButton->isEnabled());
    form->BackupDoneExplorerButton->click();
    ASSERT_EQ(shell_->requests.size(), 1u);
    // The current folder has been changed back by now, so this path shows that the form fixed the
    // folder at the backup and does not work it out on the click.
    EXPECT_EQ(shell_->requests[0].target, dir_.path().string());
    EXPECT_FALSE(shell_->requests[0].program);

    // Back from each done page leads to the Welcome page.
    form->BackButton->click();
    EXPECT_EQ(page(*form), Welcome);
    EXPECT_EQ(form->Step(), 1);
    restoreFrom(*form, (dir_ / "Vellumkeep Settings Backup.reg").string());
    ASSERT_EQ(page(*form), RestoreDone);
    form->BackButton->click();
    EXPECT_EQ(page(*form), Welcome);
}

TEST_F(MaintenanceTest, BrowseOffersRegFilesAndAChoiceReplacesTheName)
{
    const auto form = makeForm();
    chooser_->answers.push_back({(dir_ / "picked.reg").string()});
    form->BackupOptionsFilenameBrowseButtonClick();
    ASSERT_EQ(chooser_->requests.size(), 1u);
    // A reference into the request list, so it is read before the second request is added, which
    // could move the elements.
    const auto& save = chooser_->requests[0];
    EXPECT_EQ(save.kind, platform::ui::ChooserKind::Save);
    EXPECT_EQ(save.defaultSuffix, "reg");
    EXPECT_TRUE(save.confirmOverwrite);
    EXPECT_EQ(save.startPath, "Vellumkeep Settings Backup.reg");
    ASSERT_EQ(save.filters.size(), 2u);
    EXPECT_EQ(form->BackupOptionsFilenameEdit->text().toStdString(), (dir_ / "picked.reg").string());

    form->RestoreOptionsFilenameEdit->setText("kept.reg");
    // The one queued answer is used up, so the fake reports a cancelled dialog and the typed name
    // has to survive.
    form->RestoreOptionsFilenameBrowseButtonClick();  // cancelled
    ASSERT_EQ(chooser_->requests.size(), 2u);
    EXPECT_EQ(chooser_->requests[1].kind, platform::ui::ChooserKind::Open);
    EXPECT_EQ(form->RestoreOptionsFilenameEdit->text(), "kept.reg");
}
