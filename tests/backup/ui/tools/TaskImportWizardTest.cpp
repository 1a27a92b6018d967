/*
 * Plays the task import wizard page by page against scripted readers, and then against the real
 * ones with registry fixtures and project files. In the scripted tests a Sources table says what
 * the reader of source 1, 2 or 3 finds; the form asks the fixture's factory for a reader, calls
 * Read and shows its items on the preview page, and the ticked ones become tasks in the list. List
 * row n stands for source n + 1. The tests hold the wizard to its page order, to when it reads
 * again, and to which rows count as imported.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <map>
#include <stdexcept>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/tools/TaskImportWizard.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/ui/tools/import/Tidewatcher1xFile.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::ui::FakeFileChooser;
using platform::ui::FakeMessageBoxes;

// An old task with canned preview fields. One built with converts set to false can be previewed
// and ticked but gives no task, which the wizard has to log as an error.
class FakeItem : public TImportItem {
public:
    FakeItem(std::string name, bool converts) : name_(std::move(name)), converts_(converts) {}
    std::string TaskName() const override { return name_; }
    TImportPreview Preview() const override { return {name_, "Backup", "/src/" + name_, "/dst/", "No", "No", "n/a"}; }
    std::unique_ptr<TTask> CreateTaskForImport() const override
    {
        if (!converts_) return nullptr;
        auto task = std::make_unique<TTask>();
        task->Name = name_;
        // The same item gives the same ID each time, so importing "one" twice offers "one-id"
        // twice, and the IDs in the list still have to end up different.
        task->ID = name_ + "-id";
        return task;
    }

private:
    std::string name_;
    bool converts_;
};

// What each source's next reader finds, and how often one was made.
struct Sources {
    std::map<int, std::vector<std::string>> names;  // a name starting with "!" does not convert
    std::map<int, std::vector<std::string>> lines;
    // Keyed by source number. The entry goes up each time the form asks for a new reader, which
    // tells a new reading from a mere page change.
    std::map<int, int> made;
    bool throws = false;
};

// Keeps a reference to Sources and looks at it when Read runs, so a test may change the names
// between two readings. The items belong to the reader and die with it.
class FakeReader : public TImportReader {
public:
    explicit FakeReader(Sources& sources, int source) : sources_(sources), source_(source) {}
    // The order matters: lines are logged before the throw, so a failed reading leaves its
    // messages but no items. Looking up a source without an entry creates an empty one, hence a
    // reading with no rows.
    void Read(const std::string& fileName, std::vector<std::string>& logLines) override
    {
        readFrom = fileName;
        for (const std::string& line : sources_.lines[source_]) logLines.push_back(line);
        if (sources_.throws) throw std::runtime_error("The old tasks cannot be read.");
        // rfind with position 0 looks at the first character alone: "!broken" gives 0 and does not
        // convert, "one" gives npos and does.
        for (const std::string& name : sources_.names[source_])
            items_.push_back(std::make_unique<FakeItem>(name, name.rfind('!', 0) != 0));
    }
    std::size_t ItemCount() const override { return items_.size(); }
    const TImportItem& Item(std::size_t index) const override { return *items_.at(index); }
    std::string readFrom;

private:
    Sources& sources_;
    int source_;
    std::vector<std::unique_ptr<FakeItem>> items_;
};

class WizardTest : public testing::Test {
protected:
    WizardTest()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        previousChooser_ = platform::ui::installFileChooser(chooser_);
    }
    // Takes the fakes out of the process-wide slots while they still exist, since the members are
    // destroyed after this body.
    ~WizardTest() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
    }

    // The third argument replaces the real readers; a form built without it uses them. The lambda
    // works on this fixture's sources_, so the form must not outlive the fixture.
    std::unique_ptr<TTaskImportWizardForm> makeForm()
    {
        auto form = std::make_unique<TTaskImportWizardForm>(data_, nullptr, [this](int source) {
            ++sources_.made[source];
            return std::make_unique<FakeReader>(sources_, source);
        });
        form->show();
        return form;
    }

    static int page(const TTaskImportWizardForm& form) { return form.PageControl->currentIndex(); }
    static std::vector<bool> ticks(const TTaskImportWizardForm& form)
    {
        std::vector<bool> result;
        for (int i = 0; i < form.PreviewCheckListBox->count(); ++i)
            result.push_back(form.PreviewCheckListBox->item(i)->checkState() == Qt::Checked);
        return result;
    }
    // An empty log gives one empty string, not an empty list, so a size of 1 does not prove that a
    // line was written.
    static QStringList logLines(const QPlainTextEdit* edit) { return edit->toPlainText().split('\n'); }

    fwtest::ScopedRegistry registry_;
    std::shared_ptr<FakeMessageBoxes> boxes_ = std::make_shared<FakeMessageBoxes>();
    std::shared_ptr<FakeFileChooser> chooser_ = std::make_shared<FakeFileChooser>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
    TMainData data_;
    Sources sources_;
};

}  // namespace

// No version is selected at first, so neither the Next button nor a double click may lead away
// from the Welcome page.
TEST_F(WizardTest, StartsOnTheWelcomePageWithNothingChosen)
{
    const auto form = makeForm();
    EXPECT_EQ(form->windowTitle(), "Vellumkeep Task Import Wizard");
    EXPECT_EQ(page(*form), ipWelcome);
    EXPECT_FALSE(form->BottomBackButton->isEnabled());
    EXPECT_FALSE(form->BottomNextButton->isEnabled());
    EXPECT_TRUE(form->BottomCloseButton->isEnabled());
    EXPECT_TRUE(form->BottomFinishButton->isHidden());
    EXPECT_EQ(form->SelectListBox->count(), 3);
    EXPECT_EQ(form->PreviewNameLabel->text(), "-");
    form->SelectListBoxDblClick();  // on an empty part of the list
    EXPECT_EQ(page(*form), ipWelcome);
}

TEST_F(WizardTest, ReadingGoesStraightToThePreviewAndBackDoesNotReadAgain)
{
    sources_.names[3] = {"one", "two", "three"};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(2);
    // One click reads and passes over the Read page, because the reading found rows. A reading
    // without rows stops there instead.
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipPreview);
    EXPECT_EQ(ticks(*form), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(form->PreviewNameLabel->text(), "-") << "labels wait for a click";
    EXPECT_EQ(logLines(form->ReadRichEdit), QStringList{"Reading Tidewatcher 3.x tasks from registry..."});

    form->PreviewCheckListBox->item(1)->setCheckState(Qt::Unchecked);
    form->PreviewCheckListBox->setCurrentRow(1);
    EXPECT_EQ(form->PreviewNameLabel->text(), "two");
    form->BottomBackButton->click();
    EXPECT_EQ(page(*form), ipRead);
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipPreview);
    EXPECT_EQ(sources_.made[3], 1) << "nothing is read again";
    // Row 1 was unticked above, so three ticks show that going forward from the Read page fills
    // the list afresh from the items already read.
    EXPECT_EQ(ticks(*form), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(form->PreviewNameLabel->text(), "two") << "the labels keep their texts until a click";

    // Back before the Read page: a new reader, its lines under the old ones.
    sources_.names[3] = {"four"};
    form->BottomBackButton->click();
    form->BottomBackButton->click();
    EXPECT_EQ(page(*form), ipWelcome);
    form->BottomNextButton->click();
    EXPECT_EQ(sources_.made[3], 2);
    EXPECT_EQ(page(*form), ipPreview);
    EXPECT_EQ(form->PreviewCheckListBox->count(), 1);
    // One "Reading" line from each of the two readings; the log is not cleared when a new reader
    // is made.
    EXPECT_EQ(logLines(form->ReadRichEdit).size(), 2);
}

TEST_F(WizardTest, ImportAddsTheTickedRowsAndCountsOnAcrossImports)
{
    sources_.names[2] = {"one", "!broken", "three"};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(1);
    form->BottomNextButton->click();
    ASSERT_EQ(page(*form), ipPreview);
    form->PreviewCheckListBox->item(2)->setCheckState(Qt::Unchecked);
    // Two rows are ticked, "one" and "!broken". The second gives no task, so the label counts 1,
    // while the log has a line for each ticked row and none for "three".
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipFinish);
    EXPECT_EQ(form->FinishImportedLabel->text(), "1");
    EXPECT_EQ(logLines(form->ProcessRichEdit),
              (QStringList{"Task \"one\" successfuly imported.", "Error importing task \"!broken\"."}));
    ASSERT_EQ(data_.Tasks.Count(), 1u);
    EXPECT_EQ(data_.Tasks[0].Name, "one");

    // Back to Import and Next: only the count again.
    form->BottomBackButton->click();
    EXPECT_EQ(page(*form), ipImport);
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipFinish);
    EXPECT_EQ(data_.Tasks.Count(), 1u);

    // Back to the preview and Next: the ticked rows once more, counted on.
    form->BottomBackButton->click();
    form->BottomBackButton->click();
    EXPECT_EQ(page(*form), ipPreview);
    form->BottomNextButton->click();
    // Stepping back from Import keeps the ticks, unlike coming forward from Read: "three" is still
    // unticked, so the second run adds one task and 1 + 1 gives 2.
    EXPECT_EQ(form->FinishImportedLabel->text(), "2");
    ASSERT_EQ(data_.Tasks.Count(), 2u);
    EXPECT_NE(data_.Tasks[0].ID, data_.Tasks[1].ID);

    // Every row unticked: nothing added, the count stays.
    form->BottomBackButton->click();
    form->BottomBackButton->click();
    for (int i = 0; i < form->PreviewCheckListBox->count(); ++i)
        form->PreviewCheckListBox->item(i)->setCheckState(Qt::Unchecked);
    // With no ticks but two earlier imports, Next goes on to Finish. After an empty reading with
    // nothing imported yet, the same step stops on Import.
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipFinish);
    EXPECT_EQ(form->FinishImportedLabel->text(), "2");
    EXPECT_EQ(data_.Tasks.Count(), 2u);
}

TEST_F(WizardTest, AnEmptyReadingStaysOnTheReadPage)
{
    sources_.lines[1] = {"Tidewatcher projects file \"x\" not found."};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(0);
    form->BottomNextButton->click();
    // Source 1 is read from a file, so a page for the file name comes between Welcome and Read.
    EXPECT_EQ(page(*form), ipDetails);
    EXPECT_FALSE(form->BottomNextButton->isEnabled());
    form->DetailsFileEdit->setText("  ");
    EXPECT_FALSE(form->BottomNextButton->isEnabled());
    // Spaces alone do not count as a name, yet the text is passed on untrimmed: " x" enables Next
    // and reaches the reader with its space.
    form->DetailsFileEdit->setText(" x");
    EXPECT_TRUE(form->BottomNextButton->isEnabled());
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipRead);
    EXPECT_EQ(logLines(form->ReadRichEdit), (QStringList{"Reading Tidewatcher 1.x projects file \" x\"...",
                                                         "Tidewatcher projects file \"x\" not found."}));
    // Reader() gives the base type. The cast opens access to readFrom and yields null if the form
    // holds another kind of reader.
    auto* reader = dynamic_cast<const FakeReader*>(form->Reader(1));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readFrom, " x") << "the name as typed";

    // Next leads to an empty preview, then stays on Import, then Finish.
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipPreview);
    EXPECT_EQ(form->PreviewCheckListBox->count(), 0);
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipImport);
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipFinish);
    EXPECT_EQ(form->FinishImportedLabel->text(), "0");
}

TEST_F(WizardTest, AnotherVersionKeepsTheEarlierReader)
{
    sources_.names[3] = {"three"};
    sources_.names[2] = {"two"};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(2);
    form->BottomNextButton->click();
    const TImportReader* first = form->Reader(3);
    ASSERT_TRUE(first);
    form->BottomBackButton->click();
    form->BottomBackButton->click();
    form->SelectListBox->setCurrentRow(1);
    form->BottomNextButton->click();
    EXPECT_EQ(page(*form), ipPreview);
    // The same pointer means that reading source 2 did not replace the reader of source 3.
    // Choosing the same source again, by contrast, makes a new one.
    EXPECT_EQ(form->Reader(3), first);
    EXPECT_EQ(form->PreviewCheckListBox->item(0)->text(), "two");
}

TEST_F(WizardTest, AReaderThatThrowsShowsTheErrorBoxAndStays)
{
    sources_.throws = true;
    sources_.lines[3] = {"a line before the error"};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(2);
    form->BottomNextButton->click();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].caption, "Error");
    EXPECT_EQ(boxes_->shown[0].text, "The old tasks cannot be read.");
    EXPECT_EQ(page(*form), ipRead);
    // Back was disabled on Welcome, and the failed reading ends before it is enabled for this
    // page.
    EXPECT_FALSE(form->BottomBackButton->isEnabled()) << "the buttons keep the states they had";
    // Lines the reader added before it threw still have to reach the log.
    EXPECT_EQ(logLines(form->ReadRichEdit).back(), "a line before the error");
}

TEST_F(WizardTest, BrowseOffersTheProjectsFile)
{
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(0);
    form->BottomNextButton->click();
    chooser_->answers.push_back({"/home/alice/old/Tidewatcher.dat"});
    form->DetailsFileButton->click();
    ASSERT_EQ(chooser_->requests.size(), 1u);
    EXPECT_EQ(chooser_->requests[0].startPath, "Tidewatcher.dat");
    ASSERT_EQ(chooser_->requests[0].filters.size(), 1u);
    EXPECT_EQ(chooser_->requests[0].filters[0].name, "Tidewatcher 1.x Projects File (Tidewatcher.dat)");
    EXPECT_EQ(chooser_->requests[0].filters[0].patterns, std::vector<std::string>{"Tidewatcher.dat"});
    EXPECT_EQ(form->DetailsFileEdit->text(), "/home/alice/old/Tidewatcher.dat");
    EXPECT_TRUE(form->BottomNextButton->isEnabled());

    form->DetailsFileButton->click();  // cancelled: the text stays
    // The dialog starts at the name in the field when there is one, and at the bare default name
    // when the field is empty, as in the first request.
    EXPECT_EQ(chooser_->requests[1].startPath, "/home/alice/old/Tidewatcher.dat");
    EXPECT_EQ(form->DetailsFileEdit->text(), "/home/alice/old/Tidewatcher.dat");
}

// The real 3.x reader on a registry fixture.
TEST_F(WizardTest, ImportsTicked3xTasksIntoTheTaskList)
{
    auto& db = *platform::registry::Database::openDefault();
    const auto imported = platform::registry::importRegFile(db, std::string(FW_IMPORT_FIXTURES) + "/Tidewatcher3x.reg");
    ASSERT_TRUE(imported.ok) << imported.describe();
    // Already in the list before the import, so the imported tasks have to follow it at positions
    // 1 and 2.
    data_.Tasks.Add(std::make_unique<TTask>()).Name = "mine";
    // Taken after the fixture is loaded and compared again after the import. It covers the whole
    // Software key, so a write beside the program's own key would show as well.
    const std::string before = platform::registry::exportRegText(db, platform::registry::Hive::CurrentUser, "Software").value();

    TTaskImportWizardForm form(data_, nullptr);
    form.show();
    form.SelectListBox->setCurrentRow(2);
    form.BottomNextButton->click();
    ASSERT_EQ(page(form), ipPreview);
    ASSERT_EQ(ticks(form), (std::vector<bool>{true, true, true}));
    form.PreviewCheckListBox->item(1)->setCheckState(Qt::Unchecked);
    form.PreviewCheckListBox->setCurrentRow(0);
    EXPECT_EQ(form.PreviewNameLabel->text(), "Full task");
    EXPECT_EQ(form.PreviewTypeLabel->text(), "Move");
    EXPECT_EQ(form.PreviewSourceLabel->text(), "/home/alice/mail");
    EXPECT_EQ(form.PreviewDestinationLabel->text(), "ftp://files.example.org/pub/in/:2121");
    EXPECT_EQ(form.PreviewCompressionLabel->text(), "Yes");
    EXPECT_EQ(form.PreviewEncryptionLabel->text(), "Yes");
    EXPECT_EQ(form.PreviewAdditionalLabel->text(), "n/a");

    form.BottomNextButton->click();
    EXPECT_EQ(page(form), ipFinish);
    EXPECT_EQ(form.FinishImportedLabel->text(), "2");
    // On the last page Finish takes the place of Next and Close is disabled, but Back stays usable
    // for another import.
    EXPECT_FALSE(form.BottomCloseButton->isEnabled());
    EXPECT_TRUE(form.BottomBackButton->isEnabled());
    EXPECT_TRUE(form.BottomNextButton->isHidden());
    EXPECT_FALSE(form.BottomFinishButton->isHidden());
    ASSERT_EQ(data_.Tasks.Count(), 3u);
    EXPECT_EQ(data_.Tasks[1].Name, "Full task");
    EXPECT_EQ(data_.Tasks[1].ID, "OLDID0001");
    EXPECT_TRUE(data_.Tasks[1].BelongToGroup.empty());
    // A task without a name is imported too. Its ID has to differ from that of the task before it.
    EXPECT_EQ(data_.Tasks[2].Name, "");
    EXPECT_NE(data_.Tasks[2].ID, "OLDID0001");
    EXPECT_EQ(platform::registry::exportRegText(db, platform::registry::Hive::CurrentUser, "Software").value(), before)
        << "the wizard writes nothing";
    EXPECT_TRUE(boxes_->shown.empty());

    form.BottomFinishButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(WizardTest, CloseAfterAnImportKeepsTheTasks)
{
    sources_.names[3] = {"one"};
    const auto form = makeForm();
    form->SelectListBox->setCurrentRow(2);
    form->BottomNextButton->click();
    form->BottomNextButton->click();
    ASSERT_EQ(page(*form), ipFinish);
    form->BottomBackButton->click();
    EXPECT_TRUE(form->BottomCloseButton->isEnabled());
    form->BottomCloseButton->click();
    // Close rejects the dialog but undoes nothing, because the task went into data_ during the
    // import and does not wait for the dialog to be accepted.
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(data_.Tasks.Count(), 1u);
}

TEST_F(WizardTest, Imports1xProjectsFromTheChosenFile)
{
    fwtest::TempDir dir;
    const std::string damaged = (dir / "damaged.dat").string();
    const std::string good = (dir / "Tidewatcher.dat").string();
    // The first 200 bytes of a well-formed file. The sample has to stay longer than that, or the
    // cut would leave it whole and the import would succeed.
    fwtest::writeFile(damaged, importtest::Tidewatcher1xFile::of(importtest::sampleProjects1x()).substr(0, 200));
    fwtest::writeFile(good, importtest::Tidewatcher1xFile::of(importtest::sampleProjects1x()));

    TTaskImportWizardForm form(data_, nullptr);
    form.show();
    form.SelectListBox->setCurrentRow(0);
    form.BottomNextButton->click();
    chooser_->answers.push_back({damaged});
    form.DetailsFileButton->click();
    form.BottomNextButton->click();
    EXPECT_EQ(page(form), ipRead) << "a damaged file imports nothing";
    EXPECT_EQ(logLines(form.ReadRichEdit).back(),
              "Tidewatcher projects file \"" + QString::fromStdString(damaged) +
                  "\" corrupted or it's not Tidewatcher file format.");
    // A damaged file is reported in the log alone; the error box appears when a reader throws.
    EXPECT_TRUE(boxes_->shown.empty());

    // From Read, Back returns to the file name page, so another file can be chosen there and Next
    // reads again with a new result.
    form.BottomBackButton->click();
    chooser_->answers.push_back({good});
    form.DetailsFileButton->click();
    form.BottomNextButton->click();
    ASSERT_EQ(page(form), ipPreview);
    ASSERT_EQ(form.PreviewCheckListBox->count(), 2);
    form.PreviewCheckListBox->setCurrentRow(0);
    EXPECT_EQ(form.PreviewTypeLabel->text(), "Compress");
    EXPECT_EQ(form.PreviewSourceLabel->text(), "!>C:\\Work,|C:\\Notes");
    EXPECT_EQ(form.PreviewDestinationLabel->text(), "E:\\Archive\\daily.zip");
    form.BottomNextButton->click();
    EXPECT_EQ(form.FinishImportedLabel->text(), "2");
    ASSERT_EQ(data_.Tasks.Count(), 2u);
    // The list was empty before this import, so the ID from the old file meets no other and is
    // kept as it is.
    EXPECT_EQ(data_.Tasks[0].ID, "P1-ZIP");
    EXPECT_EQ(data_.Tasks[1].Name, "Mirror");
}

TEST_F(WizardTest, Imports2xTasksFromTheRegistry)
{
    auto& db = *platform::registry::Database::openDefault();
    ASSERT_TRUE(platform::registry::importRegFile(db, std::string(FW_IMPORT_FIXTURES) + "/Tidewatcher2x.reg").ok);
    TTaskImportWizardForm form(data_, nullptr);
    form.show();
    // Source 2 needs no file name, so one Next leads from Welcome through the reading to the
    // preview.
    form.SelectListBox->setCurrentRow(1);
    form.BottomNextButton->click();
    ASSERT_EQ(page(form), ipPreview);
    EXPECT_EQ(logLines(form.ReadRichEdit), QStringList{"Reading Tidewatcher 2.x tasks from registry..."});
    ASSERT_EQ(form.PreviewCheckListBox->count(), 3);
    form.PreviewCheckListBox->setCurrentRow(1);
    EXPECT_EQ(form.PreviewNameLabel->text(), "Move old mail");
    EXPECT_EQ(form.PreviewEncryptionLabel->text(), "No");
    form.BottomNextButton->click();
    // The three rows start ticked and none is unticked here, so the count equals the number of
    // rows in the preview.
    EXPECT_EQ(form.FinishImportedLabel->text(), "3");
    EXPECT_EQ(data_.Tasks.Count(), 3u);
}
