/*
 * Keeps a process-wide list of the live application objects and guards each object's key path,
 * window targets and prompt with that object's own mutex. Posting takes a strong reference to the
 * window's target under that mutex and delivers with the mutex released. The list has its own
 * lock, separate from those of the objects.
 */
#include "recovery/engine/common/App.h"

#include <vector>

namespace recovery {
namespace {

std::mutex instancesMutex;
std::vector<CApp*> instances;  // in creation order

}  // namespace

CApp::CApp()
    : registryKeyPath_(kProgramRegistryKey), prompt_(std::make_shared<DefaultPrompt>())
{
    std::lock_guard lock(instancesMutex);
    instances.push_back(this);
}

CApp::~CApp()
{
    std::lock_guard lock(instancesMutex);
    std::erase(instances, this);
}

CApp* CApp::Current()
{
    std::lock_guard lock(instancesMutex);
    // With A and then B created this gives B, and A again once B is destroyed. The lock ends with
    // the call, so the caller must know that the object outlives its use.
    return instances.empty() ? nullptr : instances.back();
}

std::string CApp::SetRegistryKeyPath(std::optional<std::string_view> path)
{
    std::lock_guard lock(mutex_);
    if (path) {
        registryKeyPath_ = std::string(*path);
        settings_.SetKeyPath(registryKeyPath_);
    }
    return registryKeyPath_;
}

std::string CApp::RegistryKeyPath() const
{
    std::lock_guard lock(mutex_);
    return registryKeyPath_;
}

void CApp::SetMainWindow(const std::shared_ptr<MessageTarget>& target)
{
    std::lock_guard lock(mutex_);
    mainWindow_ = target;
}

void CApp::SetLogWindow(const std::shared_ptr<MessageTarget>& target)
{
    std::lock_guard lock(mutex_);
    logWindow_ = target;
}

bool CApp::HasMainWindow() const
{
    std::lock_guard lock(mutex_);
    return !mainWindow_.expired();
}

bool CApp::HasLogWindow() const
{
    std::lock_guard lock(mutex_);
    return !logWindow_.expired();
}

bool CApp::PostToMainWindow(AppMessage message) const
{
    std::shared_ptr<MessageTarget> target;
    {
        // Only the weak reference is resolved under the lock. The strong copy keeps the target
        // alive through Post, and a target that calls back into this object does not meet a mutex
        // its own thread already holds.
        std::lock_guard lock(mutex_);
        target = mainWindow_.lock();
    }
    if (!target) return false;
    target->Post(std::move(message));
    return true;
}

bool CApp::PostToLogWindow(AppMessage message) const
{
    std::shared_ptr<MessageTarget> target;
    {
        std::lock_guard lock(mutex_);
        target = logWindow_.lock();
    }
    if (!target) return false;
    target->Post(std::move(message));
    return true;
}

void CApp::SetPrompt(std::shared_ptr<UserPrompt> prompt)
{
    std::lock_guard lock(mutex_);
    // Null restores the default prompt, so Prompt never returns null.
    prompt_ = prompt ? std::move(prompt) : std::make_shared<DefaultPrompt>();
}

std::shared_ptr<UserPrompt> CApp::Prompt() const
{
    std::lock_guard lock(mutex_);
    return prompt_;
}

}  // namespace recovery
