/*
 * Sends each password question to the installed prompt, or to a built-in one while none is
 * installed.
 */
#include "backup/ui/taskprop/ObjectPassword.h"

#include <utility>

#include "backup/model/TaskTypes.h"

namespace {

std::shared_ptr<ObjectPasswordPrompt>& installedPrompt()
{
    static std::shared_ptr<ObjectPasswordPrompt> prompt;
    return prompt;
}

}  // namespace

ObjectPasswordPrompt& CurrentObjectPasswordPrompt()
{
    static UnprotectedOnlyPasswordPrompt standIn;
    if (const auto& prompt = installedPrompt()) return *prompt;
    return standIn;
}

std::shared_ptr<ObjectPasswordPrompt> InstallObjectPasswordPrompt(std::shared_ptr<ObjectPasswordPrompt> prompt)
{
    // The earlier prompt is handed back, so a caller can install it again afterwards.
    return std::exchange(installedPrompt(), std::move(prompt));
}

bool AskObjectPassword(TTask* task)
{
    return CurrentObjectPasswordPrompt().AskObjectPassword(task);
}

bool UnprotectedOnlyPasswordPrompt::AskObjectPassword(TTask* task)
{
    return task && !task->IsProtected();
}

bool ScriptedPasswordPrompt::AskObjectPassword(TTask* task)
{
    if (!task) return false;
    if (!task->IsProtected()) return true;
    // Noted before the script is checked, so a question that finds no answer left is recorded too.
    asked.push_back(task);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
}
