// FernwrightPro: the real services behind the program's entry.

#include <utility>

#include "platform/core/EndSignals.h"
#include "platform/help/HelpService.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "recovery/ui/app/ProgramComposition.h"

int main(int argc, char** argv)
{
    // The end of the session, from the start: one that comes before the
    // windows listen waits for them.
    const int endSignals = platform::catchEndSignals();
    platform::ui::SettingsGuardedApplication application(argc, argv, "FernwrightPro");
    recovery::ui::EntryServices services = recovery::ui::ComposeFernwrightPro(recovery::ui::HasDisplay());
    services.endSignals = endSignals;
    const int rc = recovery::ui::RunFernwrightPro(argc, argv, std::move(services));
    // The help window goes while the application object still exists.
    platform::help::installHelpService(nullptr);
    return rc;
}
