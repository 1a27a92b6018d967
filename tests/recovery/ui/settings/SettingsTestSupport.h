#pragma once

// The settings sheet over the application object with a fresh settings
// block, a computer model whose file types are loaded, and every outside
// service faked: message boxes, shell, folder browser, help destination; the
// registry, the program folder and the system's temporary folder are
// temporary.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/shell/FakeShell.h"
#include "platform/shell/Shell.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/settings/ProgSettings.h"
#include "recovery/ui/settings/ProgSettingsPages.h"
#include "tests/recovery/ui/ModeTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui::settings_test {

namespace pui = platform::ui;
namespace pages = settings_pages;
using test_support::ProgramFolderSetup;
using test_support::RecordingHelpDestination;

// Made before the application object, so that its languages and the
// temporary folder are the test's.
class SettingsEnvironment : protected ProgramFolderSetup {
protected:
    explicit SettingsEnvironment(ProgramFolderSetup::LanguageFiles languageFiles)
        : ProgramFolderSetup(std::move(languageFiles)),
          systemTemp_(dir_ / "system-temp"),
          tmpdir_("TMPDIR", (dir_ / "system-temp").string())
    {
        std::filesystem::create_directories(systemTemp_);
    }

    std::filesystem::path systemTemp_;
    fwtest::ScopedEnvironmentVariable tmpdir_;
};

class SettingsFixture : public ::testing::Test, protected SettingsEnvironment {
protected:
    explicit SettingsFixture(ProgramFolderSetup::LanguageFiles languageFiles = {})
        : SettingsEnvironment(std::move(languageFiles))
    {
        previousShell_ = platform::shell::installShell(shell_);
        previousBoxes_ = pui::installMessageBoxes(boxes_);
        app_.SetPrompt(prompt_);
        app_.SetHelpDestination(help_);
        app_.SetSettingsSheetFactory(CProgSettings::ShowModal);
        computer_.FileTypes().LoadFileTypes();
    }

    ~SettingsFixture() override
    {
        sheet_.reset();
        pui::installMessageBoxes(previousBoxes_);
        platform::shell::installShell(previousShell_);
    }

    // The sheet on the page, shown (not modal) and its page made.
    CProgSettings& open(int page)
    {
        sheet_ = std::make_unique<CProgSettings>("Settings", page, nullptr);
        sheet_->show();
        QApplication::processEvents();
        return *sheet_;
    }

    // Shows the page (making it when first shown).
    QWidget& page(int index)
    {
        EXPECT_TRUE(sheet_->SetActivePage(index));
        return *sheet_->Page(index);
    }

    template <class Widget = QWidget>
    Widget* control(int pageIndex, int id)
    {
        auto* widget = sheet_->Page(pageIndex)->findChild<Widget*>(QString::number(id));
        EXPECT_NE(widget, nullptr) << "control " << id << " on page " << pageIndex;
        return widget;
    }

    ProgramSettingsBlock& block() { return app_.Settings(); }

    fwtest::ScopedRegistry registry_;
    CApp app_;
    CLocalComputer computer_{app_};
    std::shared_ptr<ScriptedPrompt> prompt_ = std::make_shared<ScriptedPrompt>();
    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<pui::FakeMessageBoxes> boxes_ = std::make_shared<pui::FakeMessageBoxes>();
    std::shared_ptr<pui::MessageBoxes> previousBoxes_;
    std::shared_ptr<RecordingHelpDestination> help_ = std::make_shared<RecordingHelpDestination>();
    std::unique_ptr<CProgSettings> sheet_;
};

}  // namespace recovery::ui::settings_test
