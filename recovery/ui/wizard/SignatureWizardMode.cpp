#include "recovery/ui/wizard/SignatureWizardMode.h"

#include <string_view>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/widgets/SignatureCreateWizard.h"

namespace recovery::ui {

std::string SignatureMailRecipient()
{
    std::string_view host = CApp::kMakerSite;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find('/'));
    return "signatures@" + std::string(host);
}

ModeWindow MakeSignatureWizardModeWindow(CApp& app, int)
{
    SignatureWizardSetup setup;
    if (CLocalComputer* computer = CLocalComputer::Current()) setup.fileTypes = &computer->FileTypes();
    setup.mailRecipient = SignatureMailRecipient();
    auto* wizard = new CSignatureCreateWizard(std::move(setup));
    QObject::connect(wizard, &platform::ui::PropertySheet::sheetEnded, &app, [&app] { app.PostQuit(); });
    wizard->Create();
    return ModeWindow{wizard, nullptr, {}};
}

}  // namespace recovery::ui
