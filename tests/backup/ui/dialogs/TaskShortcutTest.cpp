// Task shortcuts: the dialog driven while it is modal, the desktop entries it
// writes in every place, and hostile names read back by real consumers.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <sys/stat.h>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/dialogs/TaskShortcut.h"
#include "backup/ui/dialogs/htmlhelpapi.h"
#include "platform/core/ProgramFolder.h"
#include "platform/help/FakeHelpService.h"
#include "platform/shell/ProcessSpawn.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"

namespace fs = std::filesystem;

namespace {

// Creates desktop entries through the shortcut dialog and checks them as files, as text and
// through the programs that consume them. A test queues its action with whenOpen and then calls
// CreateTaskShortcut, which blocks until that action closes the form, so the order of the two
// calls matters. The fixture points the home and XDG folders at a temporary one, sets the
// program's path and replaces the message boxes. Language, help service, file chooser and program
// path are shared by the whole process, so whatever changes them puts them back.
void whenOpen(std::function<void(TShortcutForm&)> act)
{
    QTimer::singleShot(0, [act] {
        auto* form = dynamic_cast<TShortcutForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        act(*form);
    });
}

class TaskShortcut : public testing::Test {
protected:
    TaskShortcut()
    {
        previousBoxes = platform::ui::installMessageBoxes(boxes);
        // The Exec lines expected in the table begin with this path, so they do not depend on
        // where the test program lies.
        platform::setProgramFileOverride("/opt/vellumkeep/Vellumkeep");
        task.Name = "Daily";
        task.ID = "A0000000000000000001";
    }
    ~TaskShortcut() override
    {
        // Also undoes a path that a test body has set for itself, as the one with the stub program
        // does.
        platform::setProgramFileOverride({});
        platform::ui::installMessageBoxes(previousBoxes);
    }

    // Every entry below the home folder.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> found;
        for (const auto& item : fs::recursive_directory_iterator(home.path()))
            if (item.path().extension() == ".desktop")
                found.push_back(fs::relative(item.path(), home.path()).string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(found.begin(), found.end());
        return found;
    }

    // Has to stay above the variables: members are initialized in this order and the four below
    // take their values from it. It also outlives them, as destruction runs the other way.
    fwtest::TempDir home;
    fwtest::TempDir other;
    fwtest::ScopedEnvironmentVariable homeVariable{"HOME", home.path().string()};
    fwtest::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", (home / "config").string()};
    fwtest::ScopedEnvironmentVariable data{"XDG_DATA_HOME", (home / "data").string()};
    fwtest::ScopedEnvironmentVariable desktop{"XDG_DESKTOP_DIR", (home / "Desktop").string()};
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes;
    TTask task;
};

TEST_F(TaskShortcut, WritesTheEntryInThePlaceChosen)
{
    fs::create_directories(home / "Desktop");
    const std::string id = task.ID;
    const std::string otherDir = other.path().string();
    struct Case {
        const char* what;
        std::function<void(TShortcutForm&)> act;
        std::vector<std::string> files;  // below home, or in the other folder with "other/"
        // Left empty, it skips the comparison of the text; the place and the mode of the file are
        // checked all the same.
        std::string exec;               // of the first file
        // Message boxes expected. A folder that cannot be used gives one, while a cancelled dialog
        // or an empty folder field gives none.
        int boxes = 0;
    };
    // Start menu and programs menu share data/applications, and autorun goes to config/autostart;
    // both follow the XDG variables of the fixture. The desktop is the place taken when no radio
    // button is clicked.
    const Case cases[] = {
        {"the default", [](TShortcutForm& f) { f.OKButton()->click(); }, {"Desktop/Start Daily.desktop"},
         "\"/opt/vellumkeep/Vellumkeep\" /RunTaskById=" + id},
        {"shut down after the task",
         [](TShortcutForm& f) {
             f.CheckBoxShutdown()->setChecked(true);
             f.OKButton()->click();
         },
         {"Desktop/Start Daily.desktop"}, "\"/opt/vellumkeep/Vellumkeep\" /RunTaskById=" + id + " /ExitWhenIdle"},
        {"start menu",
         [](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::StartMenu)->click();
             f.OKButton()->click();
         },
         {"data/applications/Start Daily.desktop"}, ""},
        {"programs menu",
         [](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::Programs)->click();
             f.OKButton()->click();
         },
         {"data/applications/Start Daily.desktop"}, ""},
        {"autorun menu",
         [](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::AutoRun)->click();
             f.OKButton()->click();
         },
         {"config/autostart/Start Daily.desktop"}, ""},
        {"other folder",
         [otherDir](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::Other)->click();
             f.EditOtherFolder()->setText(QString::fromStdString(otherDir));
             f.OKButton()->click();
         },
         {"other/Start Daily.desktop"}, ""},
        {"other folder left empty",
         [](TShortcutForm& f) {
             // The folder field stays empty: no entry is written and no message appears, unlike
             // the missing and relative folders further down.
             f.RadioButton(TShortcutPlace::Other)->click();
             f.OKButton()->click();
         },
         {}, ""},
        {"a name with an extension",
         [](TShortcutForm& f) {
             // What follows the last dot gives way to the entry's own extension, so "My.task"
             // becomes My.desktop and not My.task.desktop.
             f.EditShortcutName()->setText("My.task");
             f.OKButton()->click();
         },
         {"Desktop/My.desktop"}, ""},
        {"a name with a folder part",
         [](TShortcutForm& f) {
             // Outer blanks go and only the last part of the path counts: " a/b/Name " gives
             // Name.desktop, still on the desktop and with no folders a or b.
             f.EditShortcutName()->setText(" a/b/Name ");
             f.OKButton()->click();
         },
         {"Desktop/Name.desktop"}, ""},
        {"cancel", [](TShortcutForm& f) { f.CancelButton()->click(); }, {}, ""},
        {"a missing other folder",
         [otherDir](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::Other)->click();
             // The folder is not created on demand: the answer is one message and no entry.
             f.EditOtherFolder()->setText(QString::fromStdString(otherDir + "/missing"));
             f.OKButton()->click();
         },
         {}, "", 1},
        {"a relative other folder",
         [](TShortcutForm& f) {
             f.RadioButton(TShortcutPlace::Other)->click();
             f.EditOtherFolder()->setText("relative");
             f.OKButton()->click();
         },
         {}, "", 1},
        {"a file as other folder",
         [otherDir](TShortcutForm& f) {
             // Written by the action itself, because both folders are emptied just before each
             // case runs.
             fwtest::writeFile(fs::path(otherDir) / "plain", "x");
             f.RadioButton(TShortcutPlace::Other)->click();
             f.EditOtherFolder()->setText(QString::fromStdString(otherDir + "/plain"));
             f.OKButton()->click();
         },
         {}, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from empty folders. Only Desktop is made again; the folders below data
        // and config are left for CreateTaskShortcut to create.
        for (const auto& item : fs::directory_iterator(home.path())) fs::remove_all(item.path());
        for (const auto& item : fs::directory_iterator(other.path())) fs::remove_all(item.path());
        fs::create_directories(home / "Desktop");
        boxes->shown.clear();
        whenOpen(c.act);
        CreateTaskShortcut(task, nullptr);
        EXPECT_EQ(static_cast<int>(boxes->shown.size()), c.boxes);
        std::vector<std::string> found = entries();
        // This folder lies outside home, so entries() does not see it; the prefix marks its files
        // in the same way as the table does.
        for (const auto& item : fs::directory_iterator(other.path()))
            if (item.path().extension() == ".desktop") found.push_back("other/" + item.path().filename().string());
        EXPECT_EQ(found, c.files);
        // Nothing else is left behind: no temporary files.
        for (const auto& item : fs::recursive_directory_iterator(home.path()))
            EXPECT_TRUE(item.is_directory() || item.path().extension() == ".desktop") << item.path();
        // Cases without a file end here, before files[0] is used.
        if (c.files.empty()) continue;
        // "other/" has six characters, so substr(6) leaves "Start Daily.desktop" to be looked up
        // in the other folder.
        const fs::path file = c.files[0].starts_with("other/") ? other / c.files[0].substr(6) : home / c.files[0];
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The mask can only be read by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the entry must have mode 0755, with 077 it must have 0700.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        EXPECT_EQ(info.st_mode & 0777, 0755 & ~mask);
        const std::string name = file.stem().string();
        if (!c.exec.empty()) {
            // The whole text is compared, so the order of the keys and the final line end count
            // too. Name is the file name without its extension, such as "Start Daily".
            EXPECT_EQ(fwtest::readFile(file), "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + c.exec +
                                                  "\nTerminal=false\n");
        }
    }
}

TEST_F(TaskShortcut, AnExistingEntryIsReplacedAndThePresetIsTranslated)
{
    fs::create_directories(home / "Desktop");
    fwtest::writeFile(home / "Desktop/Start Daily.desktop", "old");
    whenOpen([](TShortcutForm& f) { f.OKButton()->click(); });
    CreateTaskShortcut(task, nullptr);
    EXPECT_NE(fwtest::readFile(home / "Desktop/Start Daily.desktop"), "old");

    fwtest::TempDir folder;
    fwtest::writeFile(folder / "German.lng", "[Misc]\r\nstrStart=Starte\r\n");
    platform::setProgramFolderOverride(folder.path());
    ASSERT_TRUE(LoadLanguageFile("German.lng"));
    QString preset;
    // Capturing `preset` by reference works because CreateTaskShortcut returns only after the form
    // has closed. The preset is the translated word, a blank and the task's name: "Starte Daily".
    whenOpen([&](TShortcutForm& f) {
        preset = f.EditShortcutName()->text();
        f.CancelButton()->click();
    });
    CreateTaskShortcut(task, nullptr);
    FreeLanguageFile();
    platform::setProgramFolderOverride({});
    EXPECT_EQ(preset, "Starte Daily");
}

TEST_F(TaskShortcut, OtherFolderControlsFollowTheChoiceAndBrowse)
{
    TShortcutForm form;
    // Goes through the places by number, 0 to 4, so a further place would need a higher bound.
    for (int i = 0; i < 5; ++i) {
        const auto place = static_cast<TShortcutPlace>(i);
        SCOPED_TRACE(i);
        form.RadioButton(place)->click();
        const bool other = place == TShortcutPlace::Other;
        EXPECT_EQ(form.EditOtherFolder()->isEnabled(), other);
        EXPECT_EQ(form.BrowseOtherFolderButton()->isEnabled(), other);
        // The field shows its state by colour as well: the form's Base colour when it can be
        // edited, the Button colour otherwise.
        EXPECT_EQ(form.EditOtherFolder()->palette().color(QPalette::Base),
                  form.palette().color(other ? QPalette::Base : QPalette::Button));
        EXPECT_EQ(form.Place(), place);
    }
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    const auto previous = platform::ui::installFileChooser(chooser);
    form.EditOtherFolder()->setText("/srv/links");
    // One answer for each click on Browse: first a folder, then an empty answer, which stands for
    // Cancel and must leave the text alone. A click on a disabled button does nothing in Qt, so
    // this part needs the loop above to have ended on the other folder.
    chooser->answers = {{"/srv/chosen"}, {}};
    form.BrowseOtherFolderButton()->click();
    EXPECT_EQ(form.EditOtherFolder()->text(), "/srv/chosen");
    form.BrowseOtherFolderButton()->click();  // cancelled
    EXPECT_EQ(form.EditOtherFolder()->text(), "/srv/chosen");
    platform::ui::installFileChooser(previous);
    ASSERT_EQ(chooser->requests.size(), 2u);
    EXPECT_EQ(chooser->requests[0].title, "Browse for folder");
    // The chooser starts in the folder already typed, with a slash added: "/srv/links" becomes
    // "/srv/links/".
    EXPECT_EQ(chooser->requests[0].startPath, "/srv/links/");
    EXPECT_EQ(chooser->requests[0].kind, platform::ui::ChooserKind::Folder);

    // Help asks for the dialog's topic.
    fwtest::TempDir helpFolder;
    fwtest::writeFile(helpFolder / "index.html", "<title>Help</title>");
    SetApplicationHelpFile((helpFolder / "index.html").string());
    auto viewer = std::make_shared<platform::help::FakeHelpService>();
    const auto previousViewer = platform::help::installHelpService(viewer);
    HTMLHelpInterfaceUnitInitialization();
    form.HelpButton()->click();
    QCoreApplication::processEvents();
    HTMLHelpInterfaceUnitFinalization();
    platform::help::installHelpService(previousViewer);
    SetApplicationHelpFile(DefaultHelpFile());
    // Only the first request matters here, as finalizing the help unit can add one of its own
    // after the topic.
    ASSERT_FALSE(viewer->requests.empty());
    EXPECT_EQ(viewer->requests[0].fileText, (helpFolder / "index.html").string() + "::/files/shortcut.html");
}

TEST_F(TaskShortcut, HostileNamesStayDataForRealConsumers)
{
    // A stub program in a folder whose name holds a blank and "$": it writes
    // its arguments, one a line.
    const fs::path bin = home / "bin dir $x";
    fs::create_directories(bin);
    const fs::path record = home / "argv.txt";
    // One line for each argument makes a wrongly split argument visible as an extra line.
    fwtest::writeFile(bin / "stub", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                        "'\n");
    fs::permissions(bin / "stub", fs::perms::owner_all);
    platform::setProgramFileOverride(bin / "stub");
    fs::create_directories(home / "Desktop");
    // Written out raw, the line break would start a second Exec line with a command of its own.
    // The quotes and "%f", a field code in Exec lines, test the escaping further.
    task.Name = "Daily\nExec=touch x \"q\" %f";
    // The blank would split the argument and the quote would end it early if the ID were not
    // escaped.
    task.ID = "ID with \"quote";
    whenOpen([](TShortcutForm& f) { f.OKButton()->click(); });
    CreateTaskShortcut(task, nullptr);
    std::vector<std::string> files = entries();
    ASSERT_EQ(files.size(), 1u);
    const fs::path entry = home / files[0];
    const std::string text = fwtest::readFile(entry);
    // Counts the lines that start with the key by looking for it right after a line end. The first
    // line has none before it and is not counted, but that is the "[Desktop Entry]" header.
    const auto count = [&](const std::string& key) {
        int n = 0;
        for (std::size_t at = 0; (at = text.find("\n" + key, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("Name="), 1) << text;
    EXPECT_EQ(count("Exec="), 1) << text;

    if (const auto validate = platform::shell::findOnPath("desktop-file-validate")) {
        fwtest::TestProcess check({validate->string(), entry.string()});
        EXPECT_EQ(check.waitForExit(std::chrono::seconds(30)), 0) << check.takeOutput() << check.takeErrors();
    } else {
        // A missing tool fails the test, so a run without it does not pass unnoticed.
        ADD_FAILURE() << "desktop-file-validate is missing (scripts/install-deps)";
    }
    if (const auto gio = platform::shell::findOnPath("gio")) {
        fwtest::TestProcess launch({gio->string(), "launch", entry.string()});
        EXPECT_EQ(launch.waitForExit(std::chrono::seconds(30)), 0) << launch.takeErrors();
        // The stub runs on after gio has ended.
        ASSERT_TRUE(fwtest::waitFor([&] {
            std::error_code ec;
            return fs::exists(record, ec) && fwtest::readFile(record).ends_with("\n");
        }));
        // Exactly one line means that the ID arrived as a single argument, with its blank and its
        // quote.
        EXPECT_EQ(fwtest::readFile(record), "/RunTaskById=ID with \"quote\n");
        // The command hidden in the name would have left a file "x" in the folder it ran in, so
        // both likely folders are searched, after the stub has finished its record.
        EXPECT_FALSE(fs::exists(home / "x"));
        EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
    } else {
        ADD_FAILURE() << "gio is missing (scripts/install-deps)";
    }
}

}  // namespace
