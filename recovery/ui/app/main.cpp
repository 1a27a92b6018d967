// FernwrightPro: the real services behind the program's entry.

#include "platform/help/HelpService.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "recovery/ui/app/ProgramComposition.h"

int main(int argc, char** argv)
{
    platform::ui::SettingsGuardedApplication application(argc, argv, "FernwrightPro");
    const int rc =
        recovery::ui::RunFernwrightPro(argc, argv, recovery::ui::ComposeFernwrightPro(recovery::ui::HasDisplay()));
    // The help window goes while the application object still exists.
    platform::help::installHelpService(nullptr);
    return rc;
}
