// The Qt chooser offscreen: each request's options reach the QFileDialog, the
// accepted choice comes back and a rejected dialog gives none.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/QtFileChooser.h"

using namespace platform::ui;

namespace {

// Runs the real dialog; `act` sees it once it is shown and accepts or rejects it.
class ScriptedChooser : public QtFileChooser {
public:
    // Must be set before choose() and must end the dialog with accept or reject: exec() calls it
    // without testing for an empty function, and the dialog runs on until something closes it.
    std::function<void(QFileDialog&)> act;
    // From here to readOnly the fields hold what exec() read from the dialog last; a second
    // choose() on the same object overwrites them.
    QFileDialog::FileMode mode{};
    QFileDialog::AcceptMode acceptMode{};
    QString title, suffix;
    QStringList filters;
    QString directory;
    bool confirmsOverwrite = false;
    bool readOnly = false;

protected:
    // Reads the settings before the dialog's event loop starts, so a file or filter that act
    // selects later does not show in the recorded fields. They show what the request alone set up.
    int exec(QFileDialog& dialog) override
    {
        mode = dialog.fileMode();
        acceptMode = dialog.acceptMode();
        title = dialog.windowTitle();
        suffix = dialog.defaultSuffix();
        filters = dialog.nameFilters();
        directory = dialog.directory().absolutePath();
        confirmsOverwrite = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
        readOnly = dialog.testOption(QFileDialog::ReadOnly);
        // The zero timer fires only once dialog.exec() runs its event loop, so act works on a
        // dialog that is already up. Calling act directly would accept the dialog before exec()
        // opened it, and the call would then wait for a user. With the dialog as context, the
        // timer cannot fire after the dialog is gone.
        QTimer::singleShot(0, &dialog, [this, &dialog] { act(dialog); });
        return dialog.exec();
    }
};

// Leaves an empty file at the path. The assertion needs a void function and returns only from
// here; the calling test goes on with its failure recorded.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

}  // namespace

// The source form puts a bar between name and patterns and a semicolon between patterns; Qt's form
// puts the patterns in brackets after the name, with spaces between them.
TEST(QtFileChooser, FilterListsInBothForms)
{
    const auto filters = parseFilterList("Zip Files (*.ZIP)|*.zip|All Files (*.*)|*.*;*");
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].name, "Zip Files (*.ZIP)");
    EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.*", "*"}));
    // The brackets already in a name are replaced, not kept beside the new ones: "Zip Files
    // (*.ZIP)" with the pattern *.zip becomes "Zip Files (*.zip)".
    EXPECT_EQ(qtNameFilters(filters), (QStringList{"Zip Files (*.zip)", "All Files (*.* *)"}));
    EXPECT_TRUE(parseFilterList("").empty());
}

TEST(QtFileChooser, EachRequestKindReachesTheDialogAndComesBack)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.zip"), b = dir.filePath("b.zip");
    touch(a);
    touch(b);

    // One request with the dialog settings it must lead to, what the user does, and the paths that
    // must come back. The expected paths are in sorted order, because the loop sorts the result
    // before comparing.
    struct Row {
        const char* what;
        ChooserRequest request;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode acceptMode;
        std::function<void(QFileDialog&)> act;
        std::vector<std::string> expected;
    };
    const std::string folder = dir.path().toStdString();
    ChooserRequest open{ChooserKind::Open, "Open a Zip File", parseFilterList("Zip Files (*.ZIP)|*.zip"), folder};
    // Differs from the single request in this flag alone, so the change from ExistingFile to
    // ExistingFiles in the table can come only from it.
    ChooserRequest several = open;
    several.multiple = true;
    ChooserRequest save{ChooserKind::Save, "Save as", parseFilterList("Zip Files|*.zip"), folder};
    // Name and suffix are given apart: the dialog has to join "new" and "zip" into new.zip, the
    // path its row expects.
    save.defaultName = "new";
    save.defaultSuffix = "zip";
    ChooserRequest pickFolder{ChooserKind::Folder, "Pick", {}, folder};
    pickFolder.newFolderButton = true;

    // The casts to QDialog are needed because QFileDialog makes accept() protected; the call is
    // virtual, so QFileDialog's own version still runs. The two quoted names in the second row are
    // the form in which the dialog takes several files in its name field.
    const std::vector<Row> rows{
        {"open one", open, QFileDialog::ExistingFile, QFileDialog::AcceptOpen,
         [&](QFileDialog& d) { d.selectFile(a); static_cast<QDialog&>(d).accept(); }, {a.toStdString()}},
        {"open several", several, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen,
         [&](QFileDialog& d) { d.selectFile("\"a.zip\" \"b.zip\""); static_cast<QDialog&>(d).accept(); }, {a.toStdString(), b.toStdString()}},
        {"save with suffix", save, QFileDialog::AnyFile, QFileDialog::AcceptSave,
         [&](QFileDialog& d) { static_cast<QDialog&>(d).accept(); }, {dir.filePath("new.zip").toStdString()}},
        {"folder", pickFolder, QFileDialog::Directory, QFileDialog::AcceptOpen,
         [&](QFileDialog& d) { static_cast<QDialog&>(d).accept(); }, {folder}},
        {"rejected", open, QFileDialog::ExistingFile, QFileDialog::AcceptOpen,
         [&](QFileDialog& d) { d.selectFile(a); static_cast<QDialog&>(d).reject(); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh chooser for each row, so that no recorded setting can be left over from the row
        // before.
        ScriptedChooser chooser;
        chooser.act = row.act;
        std::vector<std::string> chosen = chooser.choose(row.request);
        // The order in which the dialog lists several files is not part of what is tested.
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, row.expected);
        EXPECT_EQ(chooser.mode, row.mode);
        EXPECT_EQ(chooser.acceptMode, row.acceptMode);
        EXPECT_EQ(chooser.title.toStdString(), row.request.title);
        EXPECT_EQ(chooser.directory, dir.path());
        if (row.request.kind == ChooserKind::Open) {
            EXPECT_EQ(chooser.filters, QStringList{"Zip Files (*.zip)"});
        }
        // This request has no completeName, so the question about replacing a file is left to the
        // dialog. With completeName set the dialog must not ask, as
        // SaveAsksAboutTheFileACompletedNameMakes checks.
        if (row.request.kind == ChooserKind::Save) {
            EXPECT_EQ(chooser.suffix, "zip");
            EXPECT_TRUE(chooser.confirmsOverwrite);
        }
        if (row.request.kind == ChooserKind::Folder) {
            EXPECT_FALSE(chooser.readOnly);  // new-folder button shown
        }
    }
}

// With confirmCreate set, a name that does not exist yet is returned only after a yes. The dialog
// is accepted both times, so the answer alone decides between an empty result and the path.
TEST(QtFileChooser, SaveAsksBeforeCreatingAFile)
{
    QTemporaryDir dir;
    auto boxes = std::make_shared<FakeMessageBoxes>();
    // The installed boxes are shared by the whole program. The former ones are kept and put back
    // at the end, or later tests would ask this fake.
    auto before = installMessageBoxes(boxes);
    ChooserRequest save{ChooserKind::Save, "Save as", {}, dir.path().toStdString()};
    save.defaultName = "fresh.zip";
    save.confirmCreate = true;
    ScriptedChooser chooser;
    chooser.act = [](QFileDialog& d) { static_cast<QDialog&>(d).accept(); };

    boxes->answers = {MessageAnswer::No};
    EXPECT_TRUE(chooser.choose(save).empty());
    boxes->answers = {MessageAnswer::Yes};
    EXPECT_EQ(chooser.choose(save), std::vector<std::string>{dir.filePath("fresh.zip").toStdString()});
    // One question for each call. A no ends the choice: had the dialog been opened again, act
    // would have accepted it again and a further question would have been counted.
    EXPECT_EQ(boxes->shown.size(), 2u);
    installMessageBoxes(before);
}

// The question has to be about the completed name, not the typed one. Only old.log is on disk, so
// typing "old" asks about replacing with the first filter, which makes old.log, and about creating
// with the second, which leaves "old".
TEST(QtFileChooser, SaveAsksAboutTheFileACompletedNameMakes)
{
    QTemporaryDir dir;
    touch(dir.filePath("old.log"));
    auto boxes = std::make_shared<FakeMessageBoxes>();
    auto before = installMessageBoxes(boxes);
    ChooserRequest save{ChooserKind::Save, "Save log", parseFilterList("Log files (*.log)|*.log|All files (*)|*"),
                        dir.path().toStdString()};
    save.confirmCreate = true;
    // The filter arrives as a position counted from 0, so 0 is the log filter and 1 is the one for
    // all files.
    save.completeName = [](const std::string& name, int filter) { return filter == 0 ? name + ".log" : name; };

    struct Row {
        const char* typed;
        int filter;
        MessageAnswer answer;
        const char* named;  // in the question, and the answer after a yes
        const char* question;
    };
    const Row rows[] = {
        {"new", 0, MessageAnswer::Yes, "new.log", "This file does not exist. Create it?"},
        {"new", 0, MessageAnswer::No, "new.log", "This file does not exist. Create it?"},
        {"old", 0, MessageAnswer::Yes, "old.log", "This file already exists. Replace it?"},
        {"old", 0, MessageAnswer::No, "old.log", "This file already exists. Replace it?"},
        {"old", 1, MessageAnswer::Yes, "old", "This file does not exist. Create it?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.typed) + " with filter " + std::to_string(row.filter));
        // Both lists are reset for each row, so the count of one question and the index 0 below
        // refer to this row alone.
        boxes->shown.clear();
        boxes->answers = {row.answer};
        save.defaultName = row.typed;
        ScriptedChooser chooser;
        chooser.act = [&](QFileDialog& d) {
            // The filter has to be chosen before accept(), since the completed name depends on it.
            d.selectNameFilter(d.nameFilters().at(row.filter));
            static_cast<QDialog&>(d).accept();
        };
        const ChooserAnswer answer = chooser.chooseWithFilter(save);
        EXPECT_FALSE(chooser.confirmsOverwrite) << "the dialog itself would ask about the name as typed";
        const std::string named = dir.filePath(row.named).toStdString();
        // Stops the test here if no question was asked, as the next line reads the first one.
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].text, named + "\n" + row.question);
        EXPECT_EQ(answer.paths, row.answer == MessageAnswer::Yes ? std::vector<std::string>{named}
                                                                 : std::vector<std::string>{});
    }
    installMessageBoxes(before);
}

// The position of the chosen filter comes back with the path, counted from 0: picking the text
// filter, second in the list, gives 1.
TEST(QtFileChooser, SaveReportsTheFilterTheUserChose)
{
    QTemporaryDir dir;
    ChooserRequest save{ChooserKind::Save, "Save log", parseFilterList("Log files (*.log)|*.log|Text files (*.txt)|*.txt"),
                        dir.path().toStdString()};
    save.defaultName = "run";
    ScriptedChooser chooser;
    chooser.act = [](QFileDialog& d) {
        // The same act serves the second call below, which has no filters; without the size test,
        // at(1) would reach past the end of the list there.
        if (d.nameFilters().size() > 1) d.selectNameFilter(d.nameFilters().at(1));
        static_cast<QDialog&>(d).accept();
    };
    const ChooserAnswer answer = chooser.chooseWithFilter(save);
    // The path stays "run" although the *.txt filter was chosen: with neither defaultSuffix nor
    // completeName in the request, a filter adds no extension.
    EXPECT_EQ(answer.paths, std::vector<std::string>{dir.filePath("run").toStdString()});
    EXPECT_EQ(answer.filterIndex, 1);

    // Without filters there is nothing to tell.
    save.filters.clear();
    // -1 keeps this apart from 0, which would mean the first filter.
    EXPECT_EQ(chooser.chooseWithFilter(save).filterIndex, -1);
}
