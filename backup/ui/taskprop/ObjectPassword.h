#pragma once

// The question for a task's protection password before its settings are
// shown or the task is deleted. The program installs the prompt window;
// until then, and in tests without a fake, a stand-in passes unprotected
// tasks and refuses protected ones.

#include <deque>
#include <memory>
#include <vector>

class TTask;

class ObjectPasswordPrompt {
public:
    virtual ~ObjectPasswordPrompt() = default;
    // True at once for a task without a password; otherwise true when the
    // user gave the right one. No task gives false.
    virtual bool AskObjectPassword(TTask* task) = 0;
};

// The installed prompt, else the stand-in.
ObjectPasswordPrompt& CurrentObjectPasswordPrompt();
// Installs a prompt (nothing: the stand-in); returns the one installed before.
std::shared_ptr<ObjectPasswordPrompt> InstallObjectPasswordPrompt(std::shared_ptr<ObjectPasswordPrompt> prompt);

bool AskObjectPassword(TTask* task);

// Passes tasks that are not protected and refuses the others.
class UnprotectedOnlyPasswordPrompt : public ObjectPasswordPrompt {
public:
    bool AskObjectPassword(TTask* task) override;
};

// For tests: unprotected tasks pass without a question; for a protected one
// the next scripted answer decides (false once the script is used up).
class ScriptedPasswordPrompt : public ObjectPasswordPrompt {
public:
    bool AskObjectPassword(TTask* task) override;

    std::deque<bool> answers;
    std::vector<const TTask*> asked;
};
