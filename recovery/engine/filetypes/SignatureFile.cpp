#include "recovery/engine/filetypes/SignatureFile.h"

#include <sys/stat.h>

#include <vector>

#include "recovery/engine/common/FileHandle.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/UserPrompt.h"

namespace recovery {

std::optional<CFileType> ReadSignatureFile(const std::filesystem::path& path)
{
    CFileHandle file;
    // A pipe or device could keep us waiting or feed us without end.
    if (!file.Create(path, CFileHandle::kRead, CFileHandle::Disposition::OpenExisting, CFileHandle::kNonBlocking))
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // One byte more than the limit tells a file that is too large, even one
    // that grows while it is read.
    std::vector<std::uint8_t> bytes(kMaxFileTypeRecordSize + 1);
    const auto read = file.Read(bytes);
    if (!read || *read > kMaxFileTypeRecordSize) return std::nullopt;
    bytes.resize(*read);
    return CFileType::FromRecord(bytes);
}

std::optional<CFileType> ReadSignatureFileOrReport(const std::filesystem::path& path, UserPrompt& prompt)
{
    auto type = ReadSignatureFile(path);
    if (!type) {
        prompt.ShowMessageBox({.caption = kSignatureFileErrorCaption,
                               .text = Format(kSignatureFileCantOpenText, path),
                               .icon = platform::ui::MessageIcon::None,
                               .buttons = platform::ui::MessageButtons::Ok});
    }
    return type;
}

}  // namespace recovery
