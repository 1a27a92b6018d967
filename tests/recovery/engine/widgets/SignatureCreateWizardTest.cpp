// The signature wizard offscreen: its pages, their buttons and what Finish
// writes, with the chooser, message boxes and shell scripted.

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/SafeName.h"
#include "recovery/engine/SignatureFile.h"
#include "tests/recovery/engine/widgets/SignatureWizardSupport.h"

namespace recovery::signature_test {
namespace {

using SignatureWizard = SignatureWizardFixture;

// Follows the Next button as the list grows and shrinks: it needs two files, so it is off at zero
// and one, on at two, and off again when removal leaves one.
TEST_F(SignatureWizard, NextNeedsTwoListedFilesAndRemoveDropsTheSelectedRows)
{
    open();
    ASSERT_EQ(active(), pages::kSamples);
    auto* list = find<QListWidget>(pages::kSamples, "Files");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    EXPECT_FALSE(enabled(pui::kBackButtonId));

    addFiles({samples_[0]});
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    // A path that does not exist is not listed.
    addFiles({samples_[1], (dir_ / "gone.fwx").string()});
    EXPECT_EQ(list->count(), 2);
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    // One request for each addFiles call so far, although the second call listed only one of its
    // two paths.
    ASSERT_EQ(chooser_->requests.size(), 2u);
    EXPECT_EQ(chooser_->requests[0].kind, pui::ChooserKind::Open);
    EXPECT_TRUE(chooser_->requests[0].multiple);

    // A cancelled chooser adds nothing; Remove with nothing selected removes nothing.
    page<CNewSignature_Step1>(pages::kSamples).SelectFiles();
    list->clearSelection();
    page<CNewSignature_Step1>(pages::kSamples).RemoveSelected();
    EXPECT_EQ(list->count(), 2);

    addFiles({samples_[2]});
    // Rows 0 and 2 have a gap between them: taking row 0 out moves row 2 to 1, so removal by stale
    // row numbers would leave the wrong file. The middle sample has to remain.
    list->item(0)->setSelected(true);
    list->item(2)->setSelected(true);
    page<CNewSignature_Step1>(pages::kSamples).RemoveSelected();
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text().toStdString(), samples_[1]);
    EXPECT_FALSE(enabled(pui::kNextButtonId));
}

// Pressing Next only queues the analysis. The state before drain() is therefore that of a run
// still to come, and the state after it that of a finished one.
TEST_F(SignatureWizard, TheAnalysisRunsOnceThePageShowsThenOffersNext)
{
    open();
    addFiles(samples_);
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
    // Three samples give a range of 4, one step more than there are files, and the bar must end
    // full.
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
    // A mask bit is 1 where the samples agree. Here they differ in the lowest bit of byte 5, so
    // that byte becomes 0xFE and the others stay 0xFF.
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
    // Skipping counts as a new result although nothing was analysed; the bytes are still those of
    // a default-constructed analysis.
    EXPECT_EQ(wizard_->ResultGeneration(), before + 1);
    EXPECT_EQ(wizard_->Analysis().Bytes(), SignatureAnalysis().Bytes());
}

TEST_F(SignatureWizard, CancelAndTheCloseBoxEndTheWizardAndAddNothing)
{
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        open();
        int ended = 0, result = 0;
        // Counts the signals instead of noting one, so that a wizard that ends twice fails the
        // test.
        QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int r) { ++ended, result = r; });
        const std::size_t types = types_.Types().size();
        if (closeBox) wizard_->close();
        else wizard_->PressCancel();
        drain();
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(result, pui::IDCANCEL);
        EXPECT_EQ(types_.Types().size(), types);
        // Each round opens a wizard of its own, so this one goes before the next open().
        delete wizard_;
    }
}

// Which of the three boxes on the last page are ticked when Finish is pressed.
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
    // Queued even when nothing is to be saved; then the answer must stay unused, which the request
    // count shows further down.
    chooser_->answers.push_back({file.string()});
    int ended = 0;
    QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int) { ++ended; });
    // Copied before Finish, so the checks below do not depend on the wizard once it has ended.
    const CFileType learned = wizard_->NewType();
    const std::size_t typesBefore = types_.Types().size();

    wizard_->PressFinish();
    drain();
    EXPECT_EQ(ended, 1);

    // Added: in the list and as a registry value under "\File Types".
    EXPECT_EQ(types_.Types().size(), typesBefore + (c.add ? 1 : 0));
    platform::registry::RegistryKey key;
    // Read straight from the registry, so the check does not rely on the list in memory. The value
    // must exist exactly when the type was to be added.
    ASSERT_TRUE(key.openKeyReadOnly(std::string("\\") + kProgramKey + "\\File Types"));
    const auto value = key.readBinary(learned.RegistryValueName());
    EXPECT_EQ(value.has_value(), c.add);
    if (c.add && value) EXPECT_EQ(*value, learned.Serialize());

    // Saved: asked through the save form, read back equal.
    if (c.save) {
        // The first request came from choosing the samples on the way to the last page, so saving
        // makes it two and not saving leaves it at one.
        ASSERT_EQ(chooser_->requests.size(), 2u);
        const pui::ChooserRequest& request = chooser_->requests.back();
        EXPECT_EQ(request.kind, pui::ChooserKind::Save);
        EXPECT_EQ(request.defaultName, SafeFileName(learned.ShortName()));
        EXPECT_EQ(request.defaultSuffix, "filesig");
        EXPECT_TRUE(request.confirmOverwrite);
        // Reading the file back and comparing the whole type covers writer and reader together.
        const auto back = ReadSignatureFile(file);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, learned);
    } else {
        EXPECT_EQ(chooser_->requests.size(), 1u);
        EXPECT_FALSE(std::filesystem::exists(file));
    }

    // Mailed: the link opened through the shell.
    ASSERT_EQ(shell_->requests.size(), c.mail ? 1u : 0u);
    if (c.mail) EXPECT_EQ(shell_->requests[0].target, MakeSignatureMailLink(learned, kRecipient).value());
    EXPECT_TRUE(boxes_->shown.empty());
}

// Three boxes give 2 x 2 x 2 = 8 cases, all listed here.
INSTANTIATE_TEST_SUITE_P(EveryCombination, FinishBoxes,
                         ::testing::Values(FinishCase{false, false, false}, FinishCase{true, false, false},
                                           FinishCase{false, true, false}, FinishCase{false, false, true},
                                           FinishCase{true, true, false}, FinishCase{true, false, true},
                                           FinishCase{false, true, true}, FinishCase{true, true, true}));

// The folder "missing" is not created, so the write fails. The box for saving is not touched,
// which means the test relies on it being ticked from the start.
TEST_F(SignatureWizard, AFailedWriteIsShownAndTheWizardStillEnds)
{
    open();
    walkToFinish();
    chooser_->answers.push_back({(dir_ / "missing" / "x.filesig").string()});
    int ended = 0;
    QObject::connect(wizard_, &pui::PropertySheet::sheetEnded, [&](int) { ++ended; });
    wizard_->PressFinish();
    drain();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, "Error write a file!");
    EXPECT_EQ(boxes_->shown[0].caption, "");
    EXPECT_EQ(ended, 1);
}

// A type whose mail text is over the limit: nothing is done, an error line
// is logged and the wizard stays open; without the mail box Finish goes on.
TEST_F(SignatureWizard, ATooLargeMailKeepsTheWizardOpenWithNothingDone)
{
    CApp app;
    ProgramLog log(app);
    // Without time stamps the logged lines do not vary between runs.
    log.SetTimeStamp(false);
    open();
    walkToFinish();
    std::array<std::uint8_t, element_layout::kMaskedDataSize> bytes{};
    // NewType() hands out the wizard's own type, so these twelve elements enlarge what Finish will
    // use and push the mail text over the limit.
    for (int i = 0; i < 12; ++i) wizard_->NewType().AddSignature(SignatureElementKind::MaskedBytes, bytes, 0, 4);
    find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(true);
    const std::size_t typesBefore = types_.Types().size();
    // The refused Finish must not use this answer up; the second Finish takes it, and the file at
    // the end proves it.
    chooser_->answers.push_back({(dir_ / "big.filesig").string()});

    wizard_->PressFinish();
    drain();
    EXPECT_FALSE(wizard_->HasEnded());
    EXPECT_EQ(types_.Types().size(), typesBefore);
    // Still only the request for the samples: the mail's length is found out before the save form
    // is shown.
    EXPECT_EQ(chooser_->requests.size(), 1u);
    EXPECT_TRUE(shell_->requests.empty());
    EXPECT_EQ(boxes_->beeps, 1);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_NE(log.Lines().back().find("too large to send by e-mail"), std::string::npos) << log.Lines().back();

    find<QCheckBox>(pages::kFinish, "SendByMail")->setChecked(false);
    wizard_->PressFinish();
    drain();
    EXPECT_TRUE(wizard_->HasEnded());
    // Adding and saving were left at their initial state, so both now happen, and just once
    // despite the two presses of Finish.
    EXPECT_EQ(types_.Types().size(), typesBefore + 1);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "big.filesig"));
}

}  // namespace
}  // namespace recovery::signature_test
