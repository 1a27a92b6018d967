// The signature wizard offscreen: its pages, their buttons and what Finish
// writes, with the chooser, message boxes and shell scripted.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/engine/filetypes/SignatureFile.h"
#include "tests/recovery/ui/widgets/SignatureWizardSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace recovery::signature_test {
namespace {

using SignatureWizard = SignatureWizardFixture;

TEST_F(SignatureWizard, SixPagesWithTheirDialogsAndTitles)
{
    open();
    const std::vector<std::pair<const char*, const char*>> pages = {
        {"311", "Add files for analysis"},       {"312", "Scanning for matching fragments"},
        {"320", "Edit detected matches"},        {"321", "Enter additional information"},
        {"322", "Provide description"},          {"315", "Good luck!"},
    };
    // An assertion, because the loop below indexes the expected pages by the wizard's own count.
    ASSERT_EQ(wizard_->PageCount(), static_cast<int>(pages.size()));
    for (int i = 0; i < wizard_->PageCount(); ++i) {
        EXPECT_EQ(wizard_->Page(i)->objectName().toStdString(), pages[i].first);
        EXPECT_EQ(wizard_->Page(i)->HeaderTitle().toStdString(), pages[i].second);
    }
    EXPECT_TRUE(wizard_->IsModeless());
    EXPECT_TRUE(wizard_->HeaderBand()->isVisible());
}

TEST_F(SignatureWizard, NextNeedsTwoListedFilesAndRemoveDropsTheSelectedRows)
{
    open();
    ASSERT_EQ(active(), pages::kSamples);
    auto* list = find<QListWidget>(pages::kSamples, "Files");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    EXPECT_FALSE(enabled(pui::kBackButtonId));

    // One listed file is not enough for Next; the second existing one below turns it on, while the
    // missing path is dropped.
    addFiles({samples_[0]});
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    // A path that does not exist is not listed.
    addFiles({samples_[1], (dir_ / "gone.fwx").string()});
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    // Each addFiles call opens the chooser once, so the two calls so far left two requests.
    ASSERT_EQ(chooser_->requests.size(), 2u);
    EXPECT_EQ(chooser_->requests[0].kind, pui::ChooserKind::Open);
    EXPECT_TRUE(chooser_->requests[0].multiple);

    // A cancelled chooser adds nothing; Remove with nothing selected removes nothing.
    page<CNewSignature_Step1>(pages::kSamples).SelectFiles();
    list->clearSelection();
    page<CNewSignature_Step1>(pages::kSamples).RemoveSelected();
    EXPECT_EQ(list->count(), 2);

    addFiles({samples_[2]});
    // Rows 0 and 2 go in one step. Removing row 0 first moves the old row 2 up to row 1, so a
    // removal going by stale row numbers would leave two entries.
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    page<CNewSignature_Step1>(pages::kSamples).RemoveSelected();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), samples_[1]);
    EXPECT_FALSE(enabled(pui::kNextButtonId));
}

TEST_F(SignatureWizard, TheAnalysisRunsOnceThePageShowsThenOffersNext)
{
    open();
    addFiles(samples_);
    // The button is pressed without draining the event queue, so the analysis is still pending and
    // the locked state can be checked. drain() below lets it run.
    wizard_->PressNext();
    ASSERT_EQ(active(), pages::kAnalysis);
    // Until the queued run, no page can be left.
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    EXPECT_FALSE(enabled(pui::kBackButtonId));
    EXPECT_TRUE(page<CNewSignature_Step2>(pages::kAnalysis).IsRunning());
    drain();
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    EXPECT_TRUE(enabled(pui::kBackButtonId));

    auto* progress = find<QProgressBar>(pages::kAnalysis, "Progress");
    // Three files end at 4 of 4, one step more than there are files.
    EXPECT_EQ(progress->maximum(), 4);
    EXPECT_EQ(progress->value(), 4);
    auto* log = find<QPlainTextEdit>(pages::kAnalysis, "Log");
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->toPlainText().toStdString(), "Begin Analyse 3 files.\nAnalyse: " + samples_[0] + "\nAnalyse: " +
                                                    samples_[1] + "\nAnalyse: " + samples_[2] +
                                                    "\nEnd Analyse 3 files.");
    EXPECT_EQ(log->textCursor().position(), 1);

    // The samples share their header but for one bit of byte 5.
    const auto mask = wizard_->Analysis().Mask();
    // A mask bit is set where all samples agree. At byte 5 they differ in the lowest bit, which
    // leaves 0xFE; the other 15 bytes compare in full.
    for (std::size_t p = 0; p < 16; ++p) EXPECT_EQ(mask[p], p == 5 ? 0xFE : 0xFF) << p;
    EXPECT_EQ(wizard_->Analysis().Pattern()[0], 'F');
    EXPECT_EQ(wizard_->Samples().size(), 3u);
}

TEST_F(SignatureWizard, SkipGoesToTheFragmentsWithTheResultAsItIs)
{
    open();
    const int before = wizard_->ResultGeneration();
    page<CNewSignature_Step1>(pages::kSamples).Skip();
    drain();
    EXPECT_EQ(active(), pages::kFragments);
    // The generation goes up by one although nothing was analysed, and the bytes still equal those
    // of a fresh analysis.
    EXPECT_EQ(wizard_->ResultGeneration(), before + 1);
    EXPECT_EQ(wizard_->Analysis().Bytes(), SignatureAnalysis().Bytes());
}

TEST_F(SignatureWizard, CancelAndTheCloseBoxEndTheWizardAndAddNothing)
{
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        open();
        int ended = 0, result = 0;
        // The lambda writes to locals of this round by reference. Deleting the wizard at the end
        // of the round drops the connection while they still exist.
        QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int r) { ++ended, result = r; });
        // The count is taken after opening, so the comparison covers only what ending the wizard
        // does to the type list.
        const std::size_t types = types_.Types().size();
        if (closeBox) wizard_->close();
        else wizard_->PressCancel();
        drain();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(result, pui::IDCANCEL);
        EXPECT_EQ(types_.Types().size(), types);
        // Each round owns its wizard and deletes it here before the next open() makes another one.
        delete wizard_;
    }
}

TEST_F(SignatureWizard, TheSettingsPageFillsItsDefaultsFromTheSamplesAndTheDatabase)
{
    // A user type takes 1000, so the first free id is 1001.
    auto taken = std::make_unique<CFileType>();
    taken->SetTypeId(1000);
    // The type goes in before the wizard opens, so its id is already taken when the settings page
    // picks a default.
    types_.AddTypeRecord(std::move(taken));
    open();
    addFiles({samples_[1], samples_[0]});
    next();
    next();
    // A fragment of length 0 compares nothing and Next would refuse it, so a length is set before
    // moving on.
    stampForm().LengthBox()->setValue(16);
    next();
    ASSERT_EQ(active(), pages::kTechnical);
    CTechDescriptionForm& form = techForm();
    EXPECT_EQ(form.ExtensionsField()->text(), "FWX");
    EXPECT_EQ(form.NamePrefixField()->text(), "newprefix");
    EXPECT_EQ(form.SizeBox()->value(), 1024);
    EXPECT_EQ(form.SearchOrderBox()->value(), 50);
    // 1000 is in use, so the box offers the next number.
    EXPECT_EQ(form.TypeIdBox()->value(), 1001);
    EXPECT_EQ(form.CoincidenceBox()->value(), 0);
    EXPECT_EQ(form.GroupBox()->currentIndex(), 0);
    EXPECT_EQ(form.GroupBox()->currentText().toStdString(), types_.Groups().front()->ShortName());
    // The preselected group is already stored in the new type, although the test never touches the
    // group box.
    EXPECT_EQ(wizard_->NewType().GroupId(), types_.Groups().front()->GroupId());
    next();
    EXPECT_EQ(descriptionForm().TitleField()->text(), "Fern sample");
    EXPECT_EQ(descriptionForm().FullNameField()->text(), "Fern sample");
}

TEST_F(SignatureWizard, WithoutSamplesTheExtensionIsNewAndNoNameIsGiven)
{
    open();
    // Skipping leaves no samples to take an extension or a name from, so the settings fall back to
    // "new" and an empty title.
    page<CNewSignature_Step1>(pages::kSamples).Skip();
    drain();
    stampForm().LengthBox()->setValue(4);
    // The first fragment now compares 4 bytes of a full mask over zeros.
    next();
    ASSERT_EQ(active(), pages::kTechnical);
    EXPECT_EQ(techForm().ExtensionsField()->text(), "new");
    next();
    EXPECT_EQ(descriptionForm().TitleField()->text(), "");
}

// Next refuses a fragment that compares nothing and an id another type has:
// a beep, the page stays, the focus goes to the field.
TEST_F(SignatureWizard, NextRefusesAnEmptyFragmentAndATakenId)
{
    open();
    // QApplication::focusWidget reports a widget only for the active window, so the focus checks
    // below need this one active.
    wizard_->activateWindow();
    addFiles(samples_);
    next();
    next();
    ASSERT_EQ(active(), pages::kFragments);
    // The length starts at 0 even after an analysis that found common bytes; the user has to
    // choose how many of them count.
    EXPECT_EQ(stampForm().LengthBox()->value(), 0);
    next();
    EXPECT_EQ(active(), pages::kFragments);
    EXPECT_EQ(boxes_->beeps, 1);
    EXPECT_EQ(QApplication::focusWidget(), stampForm().LengthBox());

    stampForm().LengthBox()->setValue(16);
    next();
    ASSERT_EQ(active(), pages::kTechnical);
    auto user = std::make_unique<CFileType>();
    user->SetTypeId(1500);
    // The type is added while the settings page is already open. Next must therefore look the id
    // up when pressed and not rely on what was free when the page was entered.
    types_.AddTypeRecord(std::move(user));
    techForm().TypeIdBox()->setValue(1500);
    next();
    EXPECT_EQ(active(), pages::kTechnical);
    EXPECT_EQ(boxes_->beeps, 2);
    EXPECT_EQ(QApplication::focusWidget(), techForm().TypeIdBox());
    // Below the first user id the box does not go.
    techForm().TypeIdBox()->setValue(47);
    // The box raises 47 to its minimum of 1000. That id is free here, so the following Next goes
    // through.
    EXPECT_EQ(techForm().TypeIdBox()->value(), 1000);
    next();
    EXPECT_EQ(active(), pages::kDescription);
}

// Moving back to the analysis and forward again puts the new result into
// the one fragment, keeps its length and keeps what was typed on 4 and 5.
TEST_F(SignatureWizard, BackAndNextKeepOneFragmentAndTheTypedFields)
{
    open();
    addFiles(samples_);
    next();
    next();
    stampForm().LengthBox()->setValue(16);
    next();
    techForm().ExtensionsField()->setText("FWX,FW2");
    // 77 differs from the default size, so a page that filled in its defaults again on a later
    // visit would be noticed.
    techForm().SizeBox()->setValue(77);
    next();
    descriptionForm().TitleField()->setText("Fern sample v2");
    descriptionForm().UrlField()->setText("https://example.org/fwx");

    // The second round catches state that builds up, such as one more fragment for every pass
    // through the analysis.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Three steps back lead from the description over the settings and the fragments to the
        // analysis.
        back();
        back();
        back();
        ASSERT_EQ(active(), pages::kAnalysis);
        ASSERT_TRUE(enabled(pui::kNextButtonId));
        next();
        ASSERT_EQ(active(), pages::kFragments);
        // The length of 16 is kept as well, which is why Next is not refused although nobody sets
        // it again.
        EXPECT_EQ(stampForm().Fragments().Count(), 1);
        EXPECT_EQ(stampForm().LengthBox()->value(), 16);
        next();
        ASSERT_EQ(active(), pages::kTechnical);
        EXPECT_EQ(techForm().ExtensionsField()->text(), "FWX,FW2");
        EXPECT_EQ(techForm().SizeBox()->value(), 77);
        next();
        ASSERT_EQ(active(), pages::kDescription);
        EXPECT_EQ(descriptionForm().TitleField()->text(), "Fern sample v2");
    }
    next();
    ASSERT_EQ(active(), pages::kFinish);
    const CFileType& type = wizard_->NewType();
    ASSERT_EQ(type.Signatures().size(), 1u);
    const CSignatureElement& element = type.Signatures()[0].Elements()[0];
    EXPECT_EQ(element.Length(), 16);
    // Byte 5 differs in one bit: only the mask's bits compare.
    EXPECT_EQ(element.Kind(), static_cast<std::int32_t>(SignatureElementKind::MaskedBits));
    // The element data holds the pattern bytes first and the mask after kSignatureSampleSize of
    // them, so this is the mask for byte 5.
    EXPECT_EQ(element.Data()[kSignatureSampleSize + 5], 0xFE);
    EXPECT_EQ(type.Extensions(), "FWX,FW2");
    EXPECT_EQ(type.DefaultSizeKb(), 77);
    EXPECT_EQ(type.ShortName(), "Fern sample v2");
    EXPECT_EQ(type.DescriptionUrl(), "https://example.org/fwx");
    EXPECT_EQ(type.Coincidence(), 0);
    // The finished type has to match every sample it was learned from, including those whose byte
    // 5 differs in the masked-out bit.
    for (const auto& sample : wizard_->Samples()) EXPECT_TRUE(type.Match(sample.data)) << sample.path;
}

// The state of the three boxes on the last page; each one switches its own step of Finish on or
// off.
struct FinishCase {
    bool add, save, mail;
};

class FinishBoxes : public SignatureWizardFixture, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(FinishBoxes, EachBoxDoesItsStepAndTheWizardEnds)
{
    const FinishCase c = GetParam();
    open();
    walkToFinish();
    ASSERT_EQ(active(), pages::kFinish);
    EXPECT_TRUE(enabled(pui::kFinishButtonId));
    find<QCheckBox>(pages::kFinish, "AddToList")->setChecked(c.add);
    find<QCheckBox>(pages::kFinish, "SaveToFile")->setChecked(c.save);
    find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(c.mail);
    const auto file = dir_ / "learned.filesig";
    // The answer is queued in every case. Without the save box no one asks for it, and the request
    // count below stays at 1.
    chooser_->answers.push_back({file.string()});
    int ended = 0;
    QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int) { ++ended; });
    // A copy taken before Finish, so the registry value, the file and the mail link are all
    // compared with the type as it stood on the last page.
    const CFileType learned = wizard_->NewType();
    const std::size_t typesBefore = types_.Types().size();

    wizard_->PressFinish();
    drain();
    EXPECT_EQ(ended, 1);

    // Added: in the list and as a registry value under "\File Types".
    EXPECT_EQ(types_.Types().size(), typesBefore + (c.add ? 1 : 0));
    platform::registry::RegistryKey key;
    // The key has to open even when nothing was added; only the presence of the value depends on
    // the box.
    ASSERT_TRUE(key.openKeyReadOnly(std::string("\\") + kProgramKey + "\\File Types"));
    const auto value = key.readBinary(learned.RegistryValueName());
    EXPECT_EQ(value.has_value(), c.add);
    if (c.add && value) {
        EXPECT_EQ(*value, learned.Serialize());
    }

    // Saved: asked through the save form, read back equal.
    if (c.save) {
        // The first request chose the sample files during the walk to the last page, the second
        // asks where to save.
        ASSERT_EQ(chooser_->requests.size(), 2u);
        const pui::ChooserRequest& request = chooser_->requests.back();
        EXPECT_EQ(request.kind, pui::ChooserKind::Save);
        // The suggested name is the type's short name passed through SafeFileName, not the raw
        // text.
        EXPECT_EQ(request.defaultName, SafeFileName(learned.ShortName()));
        EXPECT_EQ(request.defaultSuffix, "filesig");
        EXPECT_TRUE(request.confirmOverwrite);
        // Reading the file back and comparing whole types checks the writer and the reader
        // together.
        const auto back = ReadSignatureFile(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, learned);
    } else {
        EXPECT_EQ(chooser_->requests.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(file));
    }

    // Mailed: the link opened through the shell.
    ASSERT_EQ(shell_->requests.size(), c.mail ? 1u : 0u);
    if (c.mail) {
        EXPECT_EQ(shell_->requests[0].target, MakeSignatureMailLink(learned, kRecipient).value());
    }
    // No step may raise a message box on the way, whichever boxes are ticked.
    EXPECT_TRUE(boxes_->shown.empty());
}

// Three boxes give 2 * 2 * 2 = 8 cases, all listed, so a step that depends on another one shows
// up.
INSTANTIATE_TEST_SUITE_P(EveryCombination, FinishBoxes,
                         ::testing::Values(FinishCase{false, false, false}, FinishCase{true, false, false},
                                           FinishCase{false, true, false}, FinishCase{false, false, true},
                                           FinishCase{true, true, false}, FinishCase{true, false, true},
                                           FinishCase{false, true, true}, FinishCase{true, true, true}));

TEST_F(SignatureWizard, AFailedWriteIsShownAndTheWizardStillEnds)
{
    open();
    walkToFinish();
    // The folder "missing" is not created, so opening the file for writing fails. The boxes on the
    // page are not set here, so the save step depends on how the walk leaves them.
    chooser_->answers.push_back({(dir_ / "missing" / "x.filesig").string()});
    int ended = 0;
    QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int) { ++ended; });
    wizard_->PressFinish();
    drain();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, "Error write a file!");
    EXPECT_EQ(boxes_->shown[0].caption, "");
    // The failed write is reported but does not hold the wizard back.
    EXPECT_EQ(ended, 1);
}

// A type whose mail text is over the limit: nothing is done, an error line
// is logged and the wizard stays open; without the mail box Finish goes on.
TEST_F(SignatureWizard, ATooLargeMailKeepsTheWizardOpenWithNothingDone)
{
    CApp app;
    // The log is built on the local app and declared after it, so it is destroyed first.
    ProgramLog log(app);
    log.SetTimeStamp(false);
    open();
    walkToFinish();
    std::array<std::uint8_t, element_layout::kMaskedDataSize> bytes{};
    // Twelve extra signatures go straight into the wizard's new type, on top of the learned one,
    // to push the mail text over the limit.
    for (int i = 0; i < 12; ++i) wizard_->NewType().AddSignature(SignatureElementKind::MaskedBytes, bytes, 0, 4);
    find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(true);
    const std::size_t typesBefore = types_.Types().size();
    chooser_->answers.push_back({(dir_ / "big.filesig").string()});

    wizard_->PressFinish();
    drain();
    EXPECT_FALSE(wizard_->HasEnded());
    EXPECT_EQ(types_.Types().size(), typesBefore);
    // The one request is from choosing the samples. The size is checked before the save form
    // opens, so neither the list nor a file has changed when Finish gives up.
    EXPECT_EQ(chooser_->requests.size(), 1u);
    EXPECT_TRUE(shell_->requests.empty());
    EXPECT_EQ(boxes_->beeps, 1);
    ASSERT_FALSE(log.Lines().empty());
    // The expected number comes from the same text function, so the check does not depend on the
    // exact wording of the mail.
    const std::string size = std::to_string(SignatureMailText(wizard_->NewType()).size());
    EXPECT_NE(log.Lines().back().find("too large to send by e-mail (" + size + " bytes of text)."), std::string::npos)
        << log.Lines().back();

    // With the mail box off the size no longer matters. The save answer queued earlier was never
    // used, and this second Finish takes it for big.filesig.
    find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(false);
    wizard_->PressFinish();
    drain();
    EXPECT_TRUE(wizard_->HasEnded());
    EXPECT_EQ(types_.Types().size(), typesBefore + 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "big.filesig"));
}

// The six pages over the fixture's samples, as scripts/screenshots takes them.
using SignatureWizardScreenshots = SignatureWizardFixture;

TEST_F(SignatureWizardScreenshots, EveryPage)
{
    // Without the variable the test is skipped before any wizard is opened, so a normal run writes
    // no pictures.
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    // The common start of all six file names; the number added for each page keeps them in the
    // wizard's order.
    const QString out = QString::fromLocal8Bit(folder) + "/signature-wizard-";
    open();
    addFiles(samples_);
    fwtest::shoot(*wizard_, out + "1-files.png");
    next();
    fwtest::shoot(*wizard_, out + "2-analysis.png");
    next();
    // Needed for the picture and for the next step alike, since Next refuses a fragment of length
    // 0.
    stampForm().LengthBox()->setValue(16);
    fwtest::shoot(*wizard_, out + "3-fragments.png");
    next();
    fwtest::shoot(*wizard_, out + "4-information.png");
    next();
    descriptionForm().UrlField()->setText("https://www.fernwright.example/formats/fwx/");
    fwtest::shoot(*wizard_, out + "5-description.png");
    next();
    fwtest::shoot(*wizard_, out + "6-finish.png");
    // Ending with Cancel leaves the type list, the disk and the mail program alone once the last
    // picture is taken.
    wizard_->PressCancel();
}

}  // namespace
}  // namespace recovery::signature_test
