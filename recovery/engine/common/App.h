#pragma once

// The application object as the engine sees it: the settings block, the
// shared run state, the program's registry key, and the ways to reach the
// user interface (posted messages and questions). One exists per process;
// tests make their own.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "recovery/engine/common/AnalysisState.h"
#include "recovery/engine/common/ApplicationMessages.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {

class CApp {
public:
    CApp();
    ~CApp();
    CApp(const CApp&) = delete;
    CApp& operator=(const CApp&) = delete;

    // The application object of the process (the most recently created one
    // that still exists), or null.
    static CApp* Current();

    ProgramSettingsBlock& Settings() { return settings_; }
    const ProgramSettingsBlock& Settings() const { return settings_; }
    AnalysisState& Analysis() { return analysis_; }

    // With a path, makes it the program key (under HKEY_CURRENT_USER) and
    // the settings block's key; in both cases returns the program key.
    std::string SetRegistryKeyPath(std::optional<std::string_view> path);
    std::string RegistryKeyPath() const;

    // The windows hold their targets; the application only observes them, so
    // a message for a window that is gone is dropped.
    void SetMainWindow(const std::shared_ptr<MessageTarget>& target);
    void SetLogWindow(const std::shared_ptr<MessageTarget>& target);
    bool HasMainWindow() const;
    bool HasLogWindow() const;
    // False when the message was dropped because no such window exists.
    bool PostToMainWindow(AppMessage message) const;
    bool PostToLogWindow(AppMessage message) const;

    void SetPrompt(std::shared_ptr<UserPrompt> prompt);
    // Callable from any thread; the prompt stays alive while the caller uses it.
    std::shared_ptr<UserPrompt> Prompt() const;

private:
    mutable std::mutex mutex_;
    ProgramSettingsBlock settings_;
    AnalysisState analysis_;
    std::string registryKeyPath_;
    std::weak_ptr<MessageTarget> mainWindow_;
    std::weak_ptr<MessageTarget> logWindow_;
    std::shared_ptr<UserPrompt> prompt_;
};

// The application's main window as a message target (for a store's
// announcements); while there is none, messages are dropped.
class MainWindowTarget final : public MessageTarget {
public:
    explicit MainWindowTarget(const CApp* app) : app_(app) {}
    void Post(AppMessage message) override
    {
        if (app_) app_->PostToMainWindow(std::move(message));
    }

private:
    const CApp* app_;
};

}  // namespace recovery
