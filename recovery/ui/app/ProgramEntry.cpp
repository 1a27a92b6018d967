#include "recovery/ui/app/ProgramEntry.h"

#include <QApplication>
#include <QDialog>

#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "recovery/ui/app/QtUserPrompt.h"
#include "recovery/ui/app/SessionEnd.h"

namespace recovery::ui {
namespace {

constexpr std::string_view kAddSignatureSwitch = "/addsig";
constexpr std::string_view kSignatureWizardSwitch = "/cs";

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty() || &argument != &arguments.front()) line += ' ';
        line += argument;
    }
    return line;
}

StartRequest ParseCommandLine(const std::vector<std::string>& arguments)
{
    const std::string line = JoinCommandLine(arguments);
    std::size_t start = 0;  // where each argument begins in the joined line
    std::optional<std::size_t> addSignatureAt;
    bool signatureWizard = false;
    for (const std::string& argument : arguments) {
        if (!addSignatureAt && argument.starts_with(kAddSignatureSwitch)) addSignatureAt = start;
        if (argument.starts_with(kSignatureWizardSwitch)) signatureWizard = true;
        start += argument.size() + 1;
    }
    if (addSignatureAt) {
        // The path starts one character (the blank) after the switch; at the
        // very end of the line it is empty.
        const std::size_t pathAt = std::min(*addSignatureAt + kAddSignatureSwitch.size() + 1, line.size());
        return {StartRequest::Kind::AddSignatureFile, line.substr(pathAt)};
    }
    if (signatureWizard) return {StartRequest::Kind::SignatureWizard, {}};
    return {};
}

namespace {

constexpr const char* kProgramName = "FernwrightPro";

// The program once its settings could be opened; the exit code.
int runProgram(CApp& app, int argc, char** argv, EntryServices& services)
{
    if (services.htmlSplash) app.SetHtmlSplash(services.htmlSplash());
    app.SetPrompt(services.prompt ? services.prompt : std::make_shared<QtUserPrompt>());
    app.LoadProgramSettings();
    app.SetRegistryKeyPath(kProgramRegistryKey);
    app.SetModeFactories(std::move(services.modes));
    app.SetSettingsSheetFactory(std::move(services.settingsSheet));
    app.SetAboutBoxFactory(std::move(services.aboutBox));
    app.SetBitmapSplash(std::move(services.splash));
    app.SetHelpDestination(std::move(services.helpDestination));
    if (services.prepare) services.prepare(app);

    std::unique_ptr<ComputerModel> computer = services.makeComputer ? services.makeComputer(app) : nullptr;
    if (computer) {
        app.SetFileTypesLoader([&computer] { return computer->LoadFileTypes(); });
        app.SetDeviceChangeHandler([&computer](std::uint32_t event, const std::string& deviceName) {
            computer->OnDeviceChange(event, deviceName);
        });
    }
    // One that came before waits for the first event loop.
    SessionEnd sessionEnd(services.endSignals, app, computer.get());

    if (!IsUserAdmin(services.credentials(), services.diskGroup())) {
        platform::ui::MessageRequest request;
        request.text = GetTranslatedString(153);
        request.caption = GetTranslatedString(154);
        request.icon = platform::ui::MessageIcon::Error;
        app.Prompt()->ShowMessageBox(request);
        return 0;
    }

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    const StartRequest request = ParseCommandLine(arguments);
    if (services.watchDevices && request.kind != StartRequest::Kind::AddSignatureFile) app.StartDeviceMonitor();
    switch (request.kind) {
    case StartRequest::Kind::AddSignatureFile:
        if (computer) computer->AddSignatureFile(request.signatureFile);
        return 0;
    case StartRequest::Kind::SignatureWizard:
        app.StartInMode(kModeSignatureWizard);
        return 0;
    case StartRequest::Kind::Wizard:
        app.StartInMode(kModeWizard);
        return 0;
    }
    return 0;
}

}  // namespace

int RunFernwrightPro(int argc, char** argv, EntryServices services)
{
    std::optional<QApplication> ownApplication;
    if (!QCoreApplication::instance()) ownApplication.emplace(argc, argv);
    // Settings that cannot be read end the start before anything was
    // written to them.
    try {
        platform::registry::Database::openDefault();
    } catch (const platform::registry::DatabaseError& error) {
        platform::ui::TellSettingsFailure(kProgramName, std::string(error.what()) +
                                                            "\nFernwrightPro ends and leaves the file as it is.");
        return 1;
    }

    CApp app;
    int rc = 0;
    try {
        rc = runProgram(app, argc, argv, services);
    } catch (const platform::registry::DatabaseError& error) {
        // Met outside the event loop (the window's handlers have the
        // application's guard): told, and nothing more is saved.
        platform::ui::TellSettingsFailure(kProgramName, error.what());
        return 1;
    }
    // The settings changed since the last save (the mode, the start action)
    // are saved once more; a save that fails does not end the program as if it had worked.
    return app.SaveSettingsAtEnd() ? rc : 1;
}

}  // namespace recovery::ui
