#pragma once

// File types from the shared-mime-info database (through QtCore), matched by
// the file name's globs only.

#include <memory>

#include "platform/mime/FileTypeInfo.h"

namespace platform::mime {

class MimeDatabaseFileTypeInfo final : public FileTypeInfo {
public:
    std::optional<FileTypeDescription> describeFileName(std::string_view fileName) const override;
    std::optional<FileTypeDescription> describeFolder() const override;
};

// The installed service, else the shared-mime-info lookup: for callers that
// may use Qt and must know types without a program having installed one.
std::shared_ptr<FileTypeInfo> fileTypeInfoOrMimeDatabase();

}  // namespace platform::mime
