/*
 * Answers prompts from three queues filled beforehand, one per kind of question, and keeps a copy
 * of each request for later inspection. A call records its request first, then takes the oldest
 * answer, or a fallback when its queue is empty. One mutex covers queues and records; no call
 * waits for an answer to arrive, so answers must be queued before the question is asked.
 */
#include "recovery/engine/common/ScriptedPrompt.h"

namespace recovery {

void ScriptedPrompt::QueueMessageBoxAnswer(platform::ui::MessageAnswer answer)
{
    std::lock_guard lock(mutex_);
    messageBoxAnswers_.push_back(answer);
}

void ScriptedPrompt::QueueProbableSizeAnswer(ProbableSizeAnswer answer)
{
    std::lock_guard lock(mutex_);
    sizeAnswers_.push_back(answer);
}

void ScriptedPrompt::QueueFolder(std::optional<std::string> folder)
{
    std::lock_guard lock(mutex_);
    folders_.push_back(std::move(folder));
}

platform::ui::MessageAnswer ScriptedPrompt::ShowMessageBox(const platform::ui::MessageRequest& request)
{
    std::lock_guard lock(mutex_);
    messageBoxes_.push_back(request);
    // The fallback depends on which buttons were offered, so it is derived from the request.
    if (messageBoxAnswers_.empty()) return platform::ui::dismissAnswer(request.buttons);
    const auto answer = messageBoxAnswers_.front();
    messageBoxAnswers_.pop_front();
    return answer;
}

ProbableSizeAnswer ScriptedPrompt::AskProbableSize(const ProbableSizeQuestion& question)
{
    std::lock_guard lock(mutex_);
    sizeQuestions_.push_back(question);
    if (sizeAnswers_.empty()) return {};
    const ProbableSizeAnswer answer = sizeAnswers_.front();
    sizeAnswers_.pop_front();
    return answer;
}

std::optional<std::string> ScriptedPrompt::BrowseForFolder(const FolderRequest& request)
{
    std::lock_guard lock(mutex_);
    folderRequests_.push_back(request);
    // A queued nullopt gives the caller the same result as an empty script, but uses up an entry.
    if (folders_.empty()) return std::nullopt;
    auto folder = std::move(folders_.front());
    folders_.pop_front();
    return folder;
}

std::vector<platform::ui::MessageRequest> ScriptedPrompt::MessageBoxes() const
{
    std::lock_guard lock(mutex_);
    return messageBoxes_;
}

std::vector<ProbableSizeQuestion> ScriptedPrompt::ProbableSizeQuestions() const
{
    std::lock_guard lock(mutex_);
    return sizeQuestions_;
}

std::vector<FolderRequest> ScriptedPrompt::FolderRequests() const
{
    std::lock_guard lock(mutex_);
    return folderRequests_;
}

}  // namespace recovery
