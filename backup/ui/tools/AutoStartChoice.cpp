/*
 * Makes the autostart change inside the callback of SaveSettingsOrKeepAside, so a failing save is
 * handled there.
 */
#include "backup/ui/tools/AutoStartChoice.h"

#include "backup/model/Utils.h"
#include "platform/ui/widgets/SettingsFailure.h"

void ApplyAutoStartChoice(bool atLogin)
{
    platform::ui::SaveSettingsOrKeepAside("Vellumkeep", [atLogin](bool) {
        if (atLogin)
            SetAutoStart();
        else
            RemoveAutoStart();
    });
}
