#pragma once

// Opens the preferences dialog offscreen and acts on it once it is shown,
// over scripted boxes and choosers, a recording tray and hot keys, a fresh
// registry, program folder and configuration home.

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

#include "backup/model/Settings.h"
#include "backup/model/language.h"
#include "backup/ui/dialogs/TrayIconService.h"
#include "backup/ui/tools/SettingsForm.h"
#include "platform/core/ProgramFolder.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/TestEnvironment.h"

namespace prefstest {

class RecordingTray : public TrayIconService {
public:
    void SetVisible(bool visible) override
    {
        visible_ = visible;
        ++visibilityCalls;
    }
    bool IsVisible() const override { return visible_; }
    void SetIcon(const QIcon&) override {}
    void ShowBalloon(TBalloonIcon, const std::string&, const std::string&, int) override {}
    int visibilityCalls = 0;

private:
    bool visible_ = true;
};

class RecordingHotKeys : public TMainWindowHotKeys {
public:
    void MainWindowHoyKeysActivate() override { ++calls; }
    int calls = 0;
};

class PrefsHarness {
public:
    PrefsHarness()
        : configHome_("XDG_CONFIG_HOME", (home_ / "config").string()),
          boxes(std::make_shared<platform::ui::FakeMessageBoxes>()),
          chooser(std::make_shared<platform::ui::FakeFileChooser>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes)),
          previousChooser_(platform::ui::installFileChooser(chooser))
    {
        platform::setProgramFolderOverride(programFolder.path());
        // The empty registry gives the defaults, the built-in definitions included.
        LoadSettings();
        GlobalSettings().FirstStart = false;
        PublishSettings();
        FreeLanguageFile();
        ResetPrefsState();
        ResetPrefsImagesPrefixes();
    }
    ~PrefsHarness()
    {
        ResetPrefsImagesPrefixes();
        ResetPrefsState();
        FreeLanguageFile();
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
        platform::setProgramFolderOverride({});
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
    }
    PrefsHarness(const PrefsHarness&) = delete;
    PrefsHarness& operator=(const PrefsHarness&) = delete;

    // Shows the dialog and calls `act` once it is up. When `act` leaves it
    // open, `leftOpen` is set and the dialog is cancelled. Returns what
    // ShowPreferencesDialog returned.
    bool Show(int page, int preselect, const std::function<void(TPrefsForm&)>& act)
    {
        opened = false;
        leftOpen = false;
        QObject context;  // a refused opening leaves no timer behind
        QTimer::singleShot(0, &context, [&] {
            auto* form = dynamic_cast<TPrefsForm*>(QApplication::activeModalWidget());
            if (!form) return;
            opened = true;
            act(*form);
            if (form->isVisible()) {
                leftOpen = true;
                form->reject();
            }
        });
        return ShowPreferencesDialog(page, &tray, preselect, &hotKeys);
    }
    bool Ok(int page, const std::function<void(TPrefsForm&)>& act = {})
    {
        return Show(page, -1, [&](TPrefsForm& form) {
            if (act) act(form);
            form.OkButtonClick();
        });
    }

private:
    fwtest::TempDir home_;
    fwtest::ScopedRegistry registry_;
    fwtest::ScopedEnvironmentVariable configHome_;

public:
    fwtest::TempDir programFolder;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes;
    std::shared_ptr<platform::ui::FakeFileChooser> chooser;
    RecordingTray tray;
    RecordingHotKeys hotKeys;
    bool opened = false;
    bool leftOpen = false;

private:
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
};

}  // namespace prefstest
