/*
 * Dials a task's entry before its run, turning the outcome into a log line, and owns the manager
 * and service behind it. The manager is built on a reference to the service, so both are replaced
 * and freed together.
 */
#include "backup/runner/run/DialUp.h"

#include <memory>
#include <utility>

#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "platform/dialup/DialUpService.h"

namespace {

// Declared before the manager: statics die in reverse order, so at exit the service outlives it.
std::unique_ptr<platform::dialup::DialUpService> g_dialUpService;
std::unique_ptr<TRASManager> g_rasManager;

}  // namespace

void DialUpForRun(TRASManager& manager, const std::string& entry, TRunContext& run)
{
    // The empty test must precede front(). "[abc]" is skipped by its bracket alone; the comparison
    // matters only when the translated text lacks one.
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

// ---- Dial-up manager ----

TRASManager* GlobalRASManager()
{
    return g_rasManager.get();
}

void CreateGlobalRASManager(std::unique_ptr<platform::dialup::DialUpService> service)
{
    // Freed before the null check, so a null service leaves no manager.
    FreeGlobalRASManager();
    if (!service) return;
    try {
        // Moving the pointer afterwards keeps the referenced object in place; if construction
        // throws, `service` still owns it.
        g_rasManager = std::make_unique<TRASManager>(*service);
        g_dialUpService = std::move(service);
    } catch (...) {
        g_rasManager.reset();
    }
}

void CreateGlobalRASManager()
{
    CreateGlobalRASManager(platform::dialup::makeSystemDialUpService());
}

platform::dialup::DialUpService* GlobalDialUpService()
{
    return g_rasManager ? g_dialUpService.get() : nullptr;
}

void FreeGlobalRASManager()
{
    g_rasManager.reset();
    g_dialUpService.reset();
}
