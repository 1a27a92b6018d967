/*
 * Builds a wizard sheet that tests can drive without touching the real system. The constructor
 * puts recorders in place of the outside services, open() or runMode() then makes the sheet, and
 * the tests read the recorders afterwards. The sheet is reached through one guarded pointer, so a
 * test that makes a second sheet deletes the first. The destructor ends analysis threads, deletes
 * the sheet and restores the global state, in that order.
 */
#pragma once

// The wizard over a real computer model with every outside service faked:
// the prompt (questions, folder browser), the shell, the help destination and the
// settings and About seams are recorded; the registry and the program folder
// are temporary.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/ProgramFolder.h"
#include "platform/shell/FakeShell.h"
#include "platform/shell/Shell.h"
#include "platform/ui/widgets/PropertySheet.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/ui/ModeTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui::wizard_test {

namespace pui = platform::ui;
namespace pages = wizard_pages;

using test_support::ProgramFolderSetup;
using test_support::RecordingHelpDestination;

class WizardFixture : public ::testing::Test, protected ProgramFolderSetup {
protected:
    explicit WizardFixture(const char* englishLanguageFile = nullptr) : ProgramFolderSetup(englishLanguageFile)
    {
        // The shell is global to the process, so the one that was installed is kept and put back
        // at the end.
        previousShell_ = platform::shell::installShell(shell_);
        app_.SetPrompt(prompt_);
        app_.SetHelpDestination(help_);
        // Counts the request instead of ending the process, which would take the whole test run
        // with it.
        app_.SetExitProcess([this](int) { ++exits_; });
        app_.SetSettingsSheetFactory([this](CApp&, QWidget*, const std::string& title, int page) {
            settingsCalls_.push_back(title + " " + std::to_string(page));
        });
        app_.SetAboutBoxFactory([this](CApp&, QWidget*) { ++aboutCalls_; });
        computer_.Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        computer_.FileTypes().LoadFileTypes();
        RegisterExplorePanes(computer_);
    }

    ~WizardFixture() override
    {
        // The run is marked as over before the threads are joined, and both happen before the
        // sheet and the model are destroyed.
        app_.Analysis().running = 0;
        for (const auto& volume : computer_.Volumes().Volumes()) volume->JoinAnalysisThreads();
        delete wizard_;
        RegisteredExplorePaneFactories() = {};
        platform::shell::installShell(previousShell_);
    }

    // The sheet, made as mode 32840 makes it, shown and initialised.
    CWizardMode_Main& open()
    {
        // Overwrites the pointer without deleting an earlier sheet, so delete wizard_ before
        // opening another.
        wizard_ = static_cast<CWizardMode_Main*>(CWizardMode_Main::MakeModeWindow(app_, kModeWizard).window);
        QApplication::processEvents();
        return *wizard_;
    }

    static void drain()
    {
        // Several passes, because handling one posted message can post another that waits for the
        // next pass.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    }

    // Runs mode 32840 in its loop; `during` runs once the loop waits. True
    // when the loop ended by itself within the time.
    bool runMode(const std::function<void(CWizardMode_Main&)>& during)
    {
        return test_support::RunModeWindow<CWizardMode_Main>(app_, kModeWizard, &ModeWindowFactories::wizard, wizard_,
                                                             during);
    }

    pui::PropertySheet& sheet() { return *wizard_; }
    QWidget* control(int id) { return wizard_->SheetControl(id); }
    // Also false when the control does not exist, so a check for a disabled button passes for a
    // missing one too.
    bool enabled(int id) { return control(id) && control(id)->isEnabled(); }

    // The page at this index must really be a Page: the cast gives null for another type, and the
    // result is used unchecked.
    template <class Page>
    Page& page(int index)
    {
        return *dynamic_cast<Page*>(wizard_->Page(index));
    }
    template <class Widget>
    Widget* find(int pageIndex, const char* name)
    {
        return wizard_->Page(pageIndex)->findChild<Widget*>(name);
    }

    // Declared before the application, so it is set up first and is destroyed after it.
    fwtest::ScopedRegistry registry_;
    CApp app_;
    CLocalComputer computer_{app_};
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<RecordingHelpDestination> help_ = std::make_shared<RecordingHelpDestination>();
    std::vector<std::string> settingsCalls_;
    int aboutCalls_ = 0;
    int exits_ = 0;
    // Turns null when the sheet is destroyed by anyone, which makes a later delete harmless.
    QPointer<CWizardMode_Main> wizard_;
};

}  // namespace recovery::ui::wizard_test
