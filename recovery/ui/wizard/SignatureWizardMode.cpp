/*
 * Makes the signature wizard the window of a mode and derives the mail address it is given.
 */
#include "recovery/ui/wizard/SignatureWizardMode.h"

#include <string_view>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/SignatureCreateWizard.h"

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
    CLocalComputer* computer = CLocalComputer::Current();
    // Without a computer there are no file types to offer, so the mode gets an empty window.
    if (!computer) return {};
    auto* wizard = new CSignatureCreateWizard(computer->FileTypes(), SignatureMailRecipient());
    QObject::connect(wizard, &platform::ui::PropertySheet::sheetEnded, &app, [&app] { app.PostQuit(); });
    wizard->Create();
    return ModeWindow{wizard, nullptr, {}};
}

}  // namespace recovery::ui
