#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "recovery/engine/common/UserPrompt.h"

namespace recovery {

// A prompt for tests, safe to call from any thread: answers come from a
// script in order and every question is recorded. Once a script is used up,
// a message box gets the answer of closing it and the dialogs answer Cancel.
class ScriptedPrompt final : public UserPrompt {
public:
    void QueueMessageBoxAnswer(platform::ui::MessageAnswer answer);
    void QueueProbableSizeAnswer(ProbableSizeAnswer answer);
    void QueueFolder(std::optional<std::string> folder);

    platform::ui::MessageAnswer ShowMessageBox(const platform::ui::MessageRequest& request) override;
    ProbableSizeAnswer AskProbableSize(const ProbableSizeQuestion& question) override;
    std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;

    std::vector<platform::ui::MessageRequest> MessageBoxes() const;
    std::vector<ProbableSizeQuestion> ProbableSizeQuestions() const;
    std::vector<FolderRequest> FolderRequests() const;

private:
    mutable std::mutex mutex_;
    std::deque<platform::ui::MessageAnswer> messageBoxAnswers_;
    std::deque<ProbableSizeAnswer> sizeAnswers_;
    std::deque<std::optional<std::string>> folders_;
    std::vector<platform::ui::MessageRequest> messageBoxes_;
    std::vector<ProbableSizeQuestion> sizeQuestions_;
    std::vector<FolderRequest> folderRequests_;
};

}  // namespace recovery
