#pragma once

// The recovery program's process entry: the administrator test, the
// signature-file import of "/addsig" and the start mode, in that order.
// `main` passes the real services; tests pass fakes.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/common/UserPrompt.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/UserAdmin.h"

namespace recovery::ui {

// What the command line asks for.
struct StartRequest {
    enum class Kind { AddSignatureFile, SignatureWizard, Wizard };
    Kind kind = Kind::Wizard;
    std::string signatureFile;  // for AddSignatureFile, quotes and all
    bool operator==(const StartRequest&) const = default;
};

// The arguments after the program path, joined with single blanks. A switch
// counts only at the start of an argument (paths hold "/"). "/addsig" wins:
// the file is the text after it and one more character.
std::string JoinCommandLine(const std::vector<std::string>& arguments);
StartRequest ParseCommandLine(const std::vector<std::string>& arguments);

// The computer model's services the entry calls.
class ComputerModel {
public:
    virtual ~ComputerModel() = default;
    virtual bool LoadFileTypes() = 0;
    // Imports the file and tells the user the result.
    virtual void AddSignatureFile(std::string_view path) = 0;
    // A device arrived or was removed (on the user-interface thread).
    virtual void OnDeviceChange(std::uint32_t /*event*/, const std::string& /*deviceName*/) {}
    // The end of the session: a recovery under way is asked to stop as Stop
    // does; WorkRunning() tells when it has ended (its cut file taken back).
    virtual void StopWork() {}
    virtual bool WorkRunning() { return false; }
    // Then, once it has ended: the files "Try to open" made go, since
    // nobody is left to be asked about them.
    virtual void DropTemporaryFiles() {}
};

struct EntryServices {
    std::function<ProcessCredentials()> credentials = CurrentCredentials;
    std::function<std::optional<gid_t>()> diskGroup = DiskGroup;
    std::shared_ptr<UserPrompt> prompt;  // null: the Qt prompt
    std::function<std::unique_ptr<ComputerModel>(CApp& app)> makeComputer;
    ModeWindowFactories modes;
    SettingsSheetFactory settingsSheet;
    AboutBoxFactory aboutBox;
    BitmapSplash splash;  // empty: picture 266
    // Makes the HTML splash that the application keeps.
    std::function<std::unique_ptr<QDialog>()> htmlSplash;
    std::shared_ptr<HelpDestination> helpDestination;
    // Watch udev for devices coming and going.
    bool watchDevices = false;
    // Runs once the application object exists, before anything else uses it.
    std::function<void(CApp& app)> prepare;
    // The pipe of the end signals (platform::catchEndSignals), which end the
    // program at once whatever window is open; -1: not heard.
    int endSignals = -1;
};

// Runs the program; returns the process's exit code. Makes the QApplication
// unless one exists. Settings that cannot be used end it with 1, told on
// standard error and, where there is a display, in a box: a database that
// cannot be read at the start (nothing is written to it then), a database
// error met outside the event loop, a last save that failed. Otherwise 0.
// The end of the session ends it the same way (SessionEnd.h).
int RunFernwrightPro(int argc, char** argv, EntryServices services);

}  // namespace recovery::ui
