#pragma once

// The engine's questions to the user, asked on the user-interface thread:
// a worker's call waits there until the dialog has its answer.

#include <functional>

#include "recovery/engine/common/UserPrompt.h"

namespace recovery::ui {

class QtUserPrompt final : public UserPrompt {
public:
    using SizeDialog = std::function<ProbableSizeAnswer(const ProbableSizeQuestion&)>;
    using FolderDialog = std::function<std::optional<std::string>(const FolderRequest&)>;

    // Without a size dialog the question is answered Cancel; without a folder
    // dialog Qt's folder chooser opens.
    explicit QtUserPrompt(SizeDialog sizeDialog = {}, FolderDialog folderDialog = {});

    // Message boxes go to the program's installed message boxes.
    platform::ui::MessageAnswer ShowMessageBox(const platform::ui::MessageRequest& request) override;
    ProbableSizeAnswer AskProbableSize(const ProbableSizeQuestion& question) override;
    std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;

private:
    SizeDialog sizeDialog_;
    FolderDialog folderDialog_;
};

}  // namespace recovery::ui
