// FernwrightPro: the real services behind the program's entry.

#include <QApplication>

#include "platform/help/HelpService.h"
#include "recovery/ui/app/ProgramComposition.h"

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int rc = recovery::ui::RunFernwrightPro(argc, argv, recovery::ui::ComposeFernwrightPro());
    // The help window goes while the application object still exists.
    platform::help::installHelpService(nullptr);
    return rc;
}
