/*
 * Drives a real signature wizard page by page from test code. The fixture's constructor swaps in
 * the fakes, loads the file types and writes three samples; open() must come next, since the page
 * helpers go through the wizard it creates. Input travels as a queued chooser answer or a value
 * set on a page's form, and next() and back() then move on and let pending events run. The
 * destructor removes the wizard before it puts the earlier services back.
 */
#pragma once

// The signature wizard over a temporary registry and file-type database,
// with the file chooser, message boxes, shell and desktop type names faked,
// and sample files of a made-up format.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/mime/FileTypeInfo.h"
#include "platform/shell/FakeShell.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/ui/widgets/DescriptionForm.h"
#include "recovery/ui/widgets/SignatureCreateWizard.h"
#include "recovery/ui/widgets/SignatureStampForm.h"
#include "recovery/ui/widgets/TechDescriptionForm.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::signature_test {

namespace pui = platform::ui;
namespace pages = signature_pages;

inline constexpr const char* kProgramKey = "Software\\Fern Wright\\Signature Wizard Test";
inline constexpr const char* kRecipient = "signatures@www.fernwright.example";

// A file of the made-up format: a 16-byte header shared by every file but
// for the lowest bit of byte 5, then random bytes.
inline std::string madeUpFile(std::mt19937& random, int variant, std::size_t size = 3000)
{
    // The length is given because byte 6 is zero: without it the string would end there, with 6
    // bytes instead of 16.
    std::string bytes("FWX\x1A\x02\x40\x00\x10sample\x7F\xEE", 16);
    // Variants 0 and 2 give 0x40, 1 and 3 give 0x41, so samples 0 to 2 differ within the header at
    // this byte alone.
    bytes[5] = static_cast<char>(0x40 | (variant & 1));
    while (bytes.size() < size) bytes.push_back(static_cast<char>(random()));
    // Nothing is cut off, so a size below 16 still yields the whole header.
    return bytes;
}

class SignatureWizardFixture : public ::testing::Test {
protected:
    SignatureWizardFixture()
    {
        // Each install call hands back the service it replaces, which is kept for the destructor
        // to restore.
        previousChooser_ = pui::installFileChooser(chooser_);
        previousBoxes_ = pui::installMessageBoxes(boxes_);
        previousShell_ = platform::shell::installShell(shell_);
        previousInfo_ = platform::mime::installFileTypeInfo(info_);
        info_->add("fwx", {"Fern sample", "application-x-fwx"});
        types_.LoadFileTypes();
        // A fixed seed gives the same samples on every run; one generator serves all three, so
        // their bodies differ from each other.
        std::mt19937 random(69);
        for (int i = 0; i < 3; ++i) {
            const auto path = dir_ / ("sample" + std::to_string(i) + ".fwx");
            fwtest::writeFile(path, madeUpFile(random, i));
            samples_.push_back(path.string());
        }
    }

    ~SignatureWizardFixture() override
    {
        // Goes first, while the fakes and the type database still exist. The pointer is null if no
        // wizard was opened or it has already been destroyed, and the delete then does nothing.
        delete wizard_;
        platform::mime::installFileTypeInfo(previousInfo_);
        platform::shell::installShell(previousShell_);
        pui::installMessageBoxes(previousBoxes_);
        pui::installFileChooser(previousChooser_);
    }

    CSignatureCreateWizard& open() { return open(types_); }
    // The wizard works on the caller's database itself, so a test passing its own must delete the
    // wizard before that database goes away.
    CSignatureCreateWizard& open(CFileTypeDB& types)
    {
        wizard_ = new CSignatureCreateWizard(types, kRecipient);
        wizard_->Create();
        drain();
        return *wizard_;
    }

    static void drain()
    {
        // A fixed number of rounds, not a wait: a timer due later may not have fired on return.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }

    QPushButton* button(int id) { return qobject_cast<QPushButton*>(wizard_->SheetControl(id)); }
    // False for a missing button too, and for one on a window not shown.
    bool enabled(int id) { return button(id) && button(id)->isVisible() && button(id)->isEnabled(); }
    template <class Widget>
    Widget* find(int page, const char* name)
    {
        return wizard_->Page(page)->findChild<Widget*>(name);
    }
    template <class Page>
    Page& page(int index)
    {
        return *dynamic_cast<Page*>(wizard_->Page(index));
    }
    int active() const { return wizard_->GetActiveIndex(); }

    // Adds the paths through "Select files...".
    void addFiles(std::vector<std::string> paths)
    {
        // Queued before SelectFiles() runs, because the answer is needed during that call.
        chooser_->answers.push_back(std::move(paths));
        page<CNewSignature_Step1>(pages::kSamples).SelectFiles();
    }
    void next()
    {
        wizard_->PressNext();
        drain();
    }
    CSignatureStampForm& stampForm() { return *page<CNewSignature_Step3>(pages::kFragments).Form(); }
    CTechDescriptionForm& techForm() { return *page<CNewSignature_Step4>(pages::kTechnical).Form(); }
    CDescriptionForm& descriptionForm() { return *page<CNewSignature_Step5>(pages::kDescription).Form(); }

    // From page 1 to page 6 over the samples, comparing their 16-byte header.
    void walkToFinish()
    {
        addFiles(samples_);
        next();  // analysis
        next();  // fragments
        // Must be set while the fragments page is reached and before it is left; 16 covers exactly
        // the shared header and none of the random bytes.
        stampForm().LengthBox()->setValue(16);
        next();  // technical information
        next();  // description
        next();  // finish
    }
    void back()
    {
        wizard_->PressBack();
        drain();
    }

    // Declared before the database so that it is in place when types_ is built and outlives it.
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    CFileTypeDB types_{kProgramKey};
    std::vector<std::string> samples_;
    std::shared_ptr<pui::FakeFileChooser> chooser_ = std::make_shared<pui::FakeFileChooser>();
    std::shared_ptr<pui::FakeMessageBoxes> boxes_ = std::make_shared<pui::FakeMessageBoxes>();
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::mime::FakeFileTypeInfo> info_ = std::make_shared<platform::mime::FakeFileTypeInfo>();
    std::shared_ptr<pui::FileChooser> previousChooser_;
    std::shared_ptr<pui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<platform::mime::FileTypeInfo> previousInfo_;
    QPointer<CSignatureCreateWizard> wizard_;
};

}  // namespace recovery::signature_test
