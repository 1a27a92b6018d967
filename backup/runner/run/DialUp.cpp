#include "backup/runner/run/DialUp.h"

#include "backup/model/UtilsText.h"
#include "backup/model/language.h"

void DialUpForRun(TRASManager& manager, const std::string& entry, TRunContext& run)
{
    if (entry.empty() || entry.front() == '[' || entry == GetLangString("[none]", "strRasNoneSelected")) return;

    const auto result = manager.ConnectForRun(entry, [&] {
        const std::string text = FormatLangText("Connecting to %s.", "strBackupRasConnecting", {entry});
        run.SetProgress(text, 100);
        run.Log(ltSummary, text);
    });
    switch (result) {
    case TRASManager::TRunDialResult::AlreadyConnected:
        run.Log(ltWarning,
                FormatLangText("Already connected to RAS (%s). Skipping.", "strBackupRasAlreadyConnected",
                           {entry}));
        break;
    case TRASManager::TRunDialResult::Connected:
        run.Log(ltSummary, FormatLangText("Connection established (%s).", "strBackupRasConnected", {entry}));
        break;
    case TRASManager::TRunDialResult::NotConnected:
        run.Log(ltError, FormatLangText("Can't connect to %s.", "strBackupRasConnectingError", {entry}));
        break;
    }
}
