#pragma once

// What the tests of the mode windows share: a help destination that records, a
// temporary program folder, and a mode run in the application's own loop.

#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/app/App.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui::test_support {

class RecordingHelpDestination final : public HelpDestination {
public:
    void DisplayTopic(const std::filesystem::path&, const std::string& topic) override { calls.push_back("topic " + topic); }
    void DisplaySearch(const std::filesystem::path&) override { calls.push_back("search"); }
    void DisplayContents(const std::filesystem::path&) override { calls.push_back("contents"); }
    std::vector<std::string> calls;
};

// The temporary program folder, set before the application lists its
// languages; with a text, the folder holds it as "Languages/English.lng".
class ProgramFolderSetup {
public:
    explicit ProgramFolderSetup(const char* englishLanguageFile)
        : ProgramFolderSetup(englishLanguageFile ? LanguageFiles{{"English", englishLanguageFile}} : LanguageFiles{})
    {
    }
    // Language files by name (without ".lng") and text.
    using LanguageFiles = std::vector<std::pair<std::string, std::string>>;
    explicit ProgramFolderSetup(const LanguageFiles& languageFiles)
    {
        platform::setProgramFolderOverride(dir_.path());
        if (!languageFiles.empty()) std::filesystem::create_directories(dir_ / "Languages");
        for (const auto& [name, text] : languageFiles) fwtest::writeFile(dir_ / "Languages" / (name + ".lng"), text);
    }
    ~ProgramFolderSetup() { platform::setProgramFolderOverride({}); }
    ProgramFolderSetup(const ProgramFolderSetup&) = delete;
    ProgramFolderSetup& operator=(const ProgramFolderSetup&) = delete;

protected:
    fwtest::TempDir dir_;
};

// Runs the mode in the application's loop with the factories; true when the
// loop ended by itself within a minute.
inline bool RunModeLoop(CApp& app, int mode, ModeWindowFactories factories)
{
    bool timedOut = false;
    app.SetModeFactories(std::move(factories));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&app, &timedOut] {
        timedOut = true;
        app.PostQuit();
    });
    guard.start(60000);
    app.SwitchMode(mode);
    return !timedOut;
}

// Runs `mode` with its window made by `Window::MakeModeWindow` through the
// factory `slot`; `window` (a pointer or QPointer) points at it, and
// `during` runs once the loop waits.
template <class Window, class Pointer>
bool RunModeWindow(CApp& app, int mode, ModeWindowFactory ModeWindowFactories::*slot, Pointer& window,
                   std::function<void(Window&)> during)
{
    ModeWindowFactories factories;
    factories.*slot = [&window, during](CApp& owner, int madeMode) {
        ModeWindow made = Window::MakeModeWindow(owner, madeMode);
        window = static_cast<Window*>(made.window);
        QTimer::singleShot(0, made.window, [&window, during] { during(*window); });
        return made;
    };
    return RunModeLoop(app, mode, std::move(factories));
}

}  // namespace recovery::ui::test_support
