#include "platform/mime/MimeDatabaseFileTypeInfo.h"

#include <QMimeDatabase>
#include <QString>

namespace platform::mime {
namespace {

std::optional<FileTypeDescription> describe(const QMimeType& type)
{
    if (!type.isValid() || type.isDefault() || type.comment().isEmpty()) return std::nullopt;
    return FileTypeDescription{type.comment().toStdString(), type.iconName().toStdString()};
}

}  // namespace

std::optional<FileTypeDescription> MimeDatabaseFileTypeInfo::describeFileName(std::string_view fileName) const
{
    const QMimeDatabase database;
    auto name = QString::fromUtf8(fileName.data(), static_cast<qsizetype>(fileName.size()));
    // Globs like "*.pdf" need a name before the dot; a name that is only an
    // extension (".PDF") stands for any file with it.
    if (name.startsWith(u'.')) name.prepend(u'x');
    // Globs of the name only: mimeTypeForFile would open the file.
    const QList<QMimeType> types = database.mimeTypesForFileName(name);
    if (types.isEmpty()) return std::nullopt;
    return describe(types.first());
}

std::optional<FileTypeDescription> MimeDatabaseFileTypeInfo::describeFolder() const
{
    const QMimeDatabase database;
    return describe(database.mimeTypeForName(QStringLiteral("inode/directory")));
}

std::shared_ptr<FileTypeInfo> fileTypeInfoOrMimeDatabase()
{
    if (auto info = installedFileTypeInfo()) return info;
    static const auto database = std::make_shared<MimeDatabaseFileTypeInfo>();
    return database;
}

}  // namespace platform::mime
