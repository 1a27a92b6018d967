/*
 * Answers engine questions without dialogs of its own: a default-built size answer already means
 * Cancel, and so does an absent folder.
 */
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {

platform::ui::MessageAnswer DefaultPrompt::ShowMessageBox(const platform::ui::MessageRequest& request)
{
    return platform::ui::currentMessageBoxes()->show(request);
}

ProbableSizeAnswer DefaultPrompt::AskProbableSize(const ProbableSizeQuestion&)
{
    return {};
}

std::optional<std::string> DefaultPrompt::BrowseForFolder(const FolderRequest&)
{
    return std::nullopt;
}

}  // namespace recovery
