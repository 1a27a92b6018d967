/*
 * Builds one small Qt window and checks what each of its texts becomes once a language file is
 * applied. The fixture writes the German table into a temporary program folder, a test loads it by
 * name, creates forms and passes them to the translator, and a shared check compares every
 * component. Loading must come before translating: the test that skips it expects the design texts
 * unchanged. The loaded table is global state, so the fixture frees it after each test. A last
 * test sets single properties directly, without a language file.
 */
#include "backup/model/widgets/TranslateForms.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "backup/model/language.h"
#include "platform/core/ProgramFolder.h"
#include "tests/support/TestEnvironment.h"

namespace {

// A small window with one component of each translated kind, built as the
// designer would build it (nested layouts, tab pages, an action).
class BackupForm : public QWidget {
public:
    // The object name selects the section of the language file, so tests pass different names to
    // get the same window translated from different sections. The component names set below are
    // the middle part of the keys, as in Backup.btnStart.Caption.
    explicit BackupForm(const QString& name)
    {
        setObjectName(name);
        setWindowTitle("Backup");
        auto* layout = new QVBoxLayout(this);

        btnStart = add<QPushButton>(layout, "btnStart", "Start");
        btnStart->setToolTip("Starts the backup");
        btnBlank = add<QPushButton>(layout, "btnBlank", "Blank");
        lblName = add<QLabel>(layout, "lblName", "Name:");
        chkVerify = add<QCheckBox>(layout, "chkVerify", "Verify");
        edtPath = add<QLineEdit>(layout, "edtPath", "/home");

        gbOptions = new QGroupBox("Options", this);
        gbOptions->setObjectName("gbOptions");
        auto* groupLayout = new QVBoxLayout(gbOptions);
        btnInner = add<QPushButton>(groupLayout, "btnInner", "Inner");
        layout->addWidget(gbOptions);

        tabs = new QTabWidget(this);
        tabs->setObjectName("pcPages");
        // Created without a parent; addTab takes ownership. The tab's label belongs to the tab
        // widget, so a page's Caption has to reach it through the page's index there.
        tsGeneral = new QWidget;
        tsGeneral->setObjectName("tsGeneral");
        tsAdvanced = new QWidget;
        tsAdvanced->setObjectName("tsAdvanced");
        tabs->addTab(tsGeneral, "General");
        tabs->addTab(tsAdvanced, "Advanced");
        layout->addWidget(tabs);

        actRun = new QAction("Run", this);
        actRun->setObjectName("actRun");
        actRun->setToolTip("Runs it");

        memNotes = new QPlainTextEdit(this);
        memNotes->setObjectName("memNotes");
        // Three lines for the three cases of an indexed key: lines[0] has a value, lines[1] is
        // present but empty, lines[2] has no key.
        memNotes->setPlainText("one\ntwo\nthree");
        layout->addWidget(memNotes);

        cbMode = new QComboBox(this);
        cbMode->setObjectName("cbMode");
        cbMode->addItems({"Full", "Incremental", "Differential"});
        layout->addWidget(cbMode);

        lvFiles = new QTreeWidget(this);
        lvFiles->setObjectName("lvFiles");
        lvFiles->setHeaderLabels({"Name", "Size", "Date"});
        layout->addWidget(lvFiles);

        // The header texts live in the model rather than in the view, and setModel does not take
        // ownership, hence the form as parent.
        tvModel = new QStandardItemModel(0, 2, this);
        tvModel->setHorizontalHeaderLabels({"Task", "State"});
        tvTasks = new QTreeView(this);
        tvTasks->setObjectName("tvTasks");
        tvTasks->setModel(tvModel);
        layout->addWidget(tvTasks);
    }

    // Qt's parent-child tree owns all of these; the form deletes them with itself, so they must
    // not be deleted here or used after the form is gone.
    QPushButton *btnStart, *btnBlank, *btnInner;
    QLabel* lblName;
    QCheckBox* chkVerify;
    QLineEdit* edtPath;
    QGroupBox* gbOptions;
    QTabWidget* tabs;
    QWidget *tsGeneral, *tsAdvanced;
    QAction* actRun;
    QPlainTextEdit* memNotes;
    QComboBox* cbMode;
    QTreeWidget* lvFiles;
    QStandardItemModel* tvModel;
    QTreeView* tvTasks;

private:
    // T needs a constructor taking just the text. The widget starts without a parent and gets one
    // from addWidget: the widget the layout is installed on, which for btnInner is the group box
    // and not the form.
    template <typename T>
    T* add(QBoxLayout* layout, const char* name, const QString& text)
    {
        auto* widget = new T(text);
        widget->setObjectName(name);
        layout->addWidget(widget);
        return widget;
    }
};

// Starts with a UTF-8 byte order mark, which loading has to cope with before the first section.
// Several entries are there to have no effect: a caption of blanks, a caption for an edit, an
// empty combo box item. The keys left out, such as tsAdvanced and Columns[0], check that design
// texts stay. The Backupx section shares its first letters with Backup, so matching a form by
// prefix alone would show up.
constexpr std::string_view kGerman =
    "\xEF\xBB\xBF"
    "[Backup]\n"
    "Backup.Caption=Sicherung\n"
    "Backup.btnStart.Caption=Starten\n"
    "Backup.btnStart.Hint=Startet die Sicherung\n"
    "Backup.btnBlank.Caption=   \n"
    "Backup.btnInner.Caption=Innen\n"
    "Backup.lblName.Caption=Name des Auftrags:\n"
    "Backup.chkVerify.Caption=Prüfen\n"
    "Backup.edtPath.Caption=not a caption\n"
    "Backup.gbOptions.Caption=Optionen\n"
    "Backup.tsGeneral.Caption=Allgemein\n"
    "Backup.actRun.Caption=Ausführen\n"
    "Backup.actRun.Hint=Führt ihn aus\n"
    "Backup.memNotes.lines[0]=eins\n"
    "Backup.memNotes.lines[1]=\n"
    "Backup.cbMode.Items[0]=Vollständig\n"
    "Backup.cbMode.Items[1]=\n"
    "Backup.lvFiles.Columns[1].Caption=Größe\n"
    "Backup.tvTasks.Columns[0].Caption=Auftrag\n"
    "[Backupx]\n"
    "Backupx.Caption=Wrong section\n";

class TranslateFormsTest : public testing::Test {
protected:
    TranslateFormsTest()
    {
        platform::setProgramFolderOverride(dir_.path());
        fwtest::writeFile(dir_ / "Deutsch.lng", kGerman);
    }

    // The body runs before dir_ is destroyed, so the folder still exists while the table is freed
    // and the override is cleared.
    ~TranslateFormsTest() override
    {
        FreeLanguageFile();
        platform::setProgramFolderOverride({});
    }

    fwtest::TempDir dir_;
};

// Uses EXPECT throughout, so one run reports every component that differs. It holds for any form
// translated from the Backup section, whatever its instance suffix.
void expectTranslated(const BackupForm& form)
{
    EXPECT_EQ(form.windowTitle(), "Sicherung");
    EXPECT_EQ(form.btnStart->text(), "Starten");
    EXPECT_EQ(form.btnStart->toolTip(), "Startet die Sicherung");
    EXPECT_EQ(form.btnBlank->text(), "Blank");  // blank value leaves the design text
    EXPECT_EQ(form.btnInner->text(), "Innen");
    EXPECT_EQ(form.lblName->text(), "Name des Auftrags:");
    EXPECT_EQ(form.chkVerify->text(), "Prüfen");
    EXPECT_EQ(form.edtPath->text(), "/home");  // an edit has no caption
    EXPECT_EQ(form.gbOptions->title(), "Optionen");
    EXPECT_EQ(form.tabs->tabText(0), "Allgemein");
    EXPECT_EQ(form.tabs->tabText(1), "Advanced");
    EXPECT_EQ(form.actRun->text(), "Ausführen");
    EXPECT_EQ(form.actRun->toolTip(), "Führt ihn aus");
    // Present and empty empties the line; missing keeps it.
    EXPECT_EQ(form.memNotes->toPlainText(), "eins\n\nthree");
    EXPECT_EQ(form.cbMode->itemText(0), "Vollständig");
    // Items[1] is present but empty and the design text stays, unlike the empty memo line above.
    EXPECT_EQ(form.cbMode->itemText(1), "Incremental");
    EXPECT_EQ(form.cbMode->itemText(2), "Differential");
    EXPECT_EQ(form.lvFiles->headerItem()->text(0), "Name");
    EXPECT_EQ(form.lvFiles->headerItem()->text(1), "Größe");
    EXPECT_EQ(form.tvModel->headerData(0, Qt::Horizontal).toString(), "Auftrag");
    EXPECT_EQ(form.tvModel->headerData(1, Qt::Horizontal).toString(), "State");
}

}  // namespace

TEST_F(TranslateFormsTest, TranslatesEveryKindOfComponent)
{
    ASSERT_NE(LoadLanguageFile("Deutsch.lng"), nullptr);
    BackupForm form("Backup");
    TranslateForms(&form);
    expectTranslated(form);
}

// Backup_2 has no section of its own and takes its texts from Backup, while Backupx must not. The
// null entry in the list has to be skipped without stopping the forms after it.
TEST_F(TranslateFormsTest, FurtherInstancesShareTheSection)
{
    ASSERT_NE(LoadLanguageFile("Deutsch.lng"), nullptr);
    BackupForm first("Backup");
    BackupForm second("Backup_2");
    BackupForm other("Backupx");
    TranslateForms({&first, &second, nullptr, &other});
    expectTranslated(first);
    expectTranslated(second);
    EXPECT_EQ(other.windowTitle(), "Wrong section");
    // The Backupx section holds only the window caption, so the button showing Starten here would
    // mean texts leaked from the Backup section.
    EXPECT_EQ(other.btnStart->text(), "Start");
}

// Deutsch.lng is in the program folder here too, but nothing loads it: the file merely being there
// must not translate anything.
TEST_F(TranslateFormsTest, NothingChangesWithoutLanguageFile)
{
    BackupForm form("Backup");
    TranslateForms(&form);
    EXPECT_EQ(form.windowTitle(), "Backup");
    EXPECT_EQ(form.btnStart->text(), "Start");
    EXPECT_EQ(form.memNotes->toPlainText(), "one\ntwo\nthree");
}

// Property names match without regard to case, and a value of only spaces, tabs or line breaks is
// ignored. Text is refused even though a button has such a Qt property, and an edit accepts a Hint
// but no Caption.
TEST(SetComponentStrProp, SetsOnlyNonBlankKnownProperties)
{
    QPushButton button("Old");
    QLineEdit edit("Old");
    struct Case {
        QObject* component;
        std::string_view property;
        std::string value;
        QString caption, hint;
    };
    const Case cases[] = {
        {&button, "Caption", " New ", " New ", ""},  // set unchanged, blanks included
        {&button, "caption", "Lower", "Lower", ""},
        {&button, "Hint", "Tip", "Old", "Tip"},
        {&button, "Caption", " \t\r\n", "Old", ""},
        {&button, "Text", "Other", "Old", ""},
        {&edit, "Caption", "New", "Old", ""},
        {&edit, "Hint", "Tip", "Old", "Tip"},
    };
    for (const auto& c : cases) {
        // All cases share the two widgets, so each starts from the same state; otherwise " New "
        // from the first case would still be there in the third, which expects "Old".
        button.setText("Old");
        button.setToolTip({});
        edit.setText("Old");
        edit.setToolTip({});
        SetComponentStrProp(c.component, c.property, c.value);
        auto* widget = qobject_cast<QWidget*>(c.component);
        // QWidget has no text(), so the component's address decides which of the two widgets to
        // read.
        const QString caption = c.component == &button ? button.text() : edit.text();
        EXPECT_EQ(caption, c.caption) << c.property << "=" << c.value;
        EXPECT_EQ(widget->toolTip(), c.hint) << c.property << "=" << c.value;
    }
}
