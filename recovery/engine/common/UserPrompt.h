#pragma once

// How engine threads ask the user something. The user interface installs an
// implementation that runs each dialog on the main thread and waits for the
// answer; every call may come from a worker thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/MessageBox.h"
#include "recovery/engine/common/SizeRule.h"

namespace recovery {

// What the "Enter probable file size" dialog shows about a find.
struct ProbableSizeQuestion {
    std::string typeName;
    std::int64_t offset = 0;
    std::int64_t size = -1;  // -1: unknown
    std::string name;
    bool deleted = false;
    std::int64_t defaultSizeBytes = 0;
    std::optional<std::int64_t> distanceToNext;
    std::optional<std::int64_t> distanceToNextOfType;
    bool operator==(const ProbableSizeQuestion&) const = default;
};

struct ProbableSizeAnswer {
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;
    static constexpr int kSkipFile = 5;

    int result = kCancel;
    SizeRule rule = SizeRule::TypeDefault;
    SizeRuleScope scope = SizeRuleScope::ThisFile;
    std::uint64_t customSize = 0;
};

struct FolderRequest {
    std::string title;
    std::string initialFolder;
    bool operator==(const FolderRequest&) const = default;
};

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    // The engine leaves the request's owner empty.
    virtual platform::ui::MessageAnswer ShowMessageBox(const platform::ui::MessageRequest& request) = 0;
    virtual ProbableSizeAnswer AskProbableSize(const ProbableSizeQuestion& question) = 0;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::string> BrowseForFolder(const FolderRequest& request) = 0;
};

// The prompt while no user interface has installed its own: message boxes go
// to the program's installed message boxes, the dialogs answer Cancel.
class DefaultPrompt final : public UserPrompt {
public:
    platform::ui::MessageAnswer ShowMessageBox(const platform::ui::MessageRequest& request) override;
    ProbableSizeAnswer AskProbableSize(const ProbableSizeQuestion& question) override;
    std::optional<std::string> BrowseForFolder(const FolderRequest& request) override;
};

}  // namespace recovery
