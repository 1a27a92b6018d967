/*
 * Hands out the version texts set by the build and formats a four-part version for display,
 * leaving out its third part.
 */
#include "recovery/ui/app/ProgramVersion.h"

#include <QStringList>

namespace recovery::ui {

std::string_view ProgramFileVersion()
{
    return FW_RECOVERY_FILE_VERSION;
}

std::string_view ProgramLegalCopyright()
{
    return FW_RECOVERY_LEGAL_COPYRIGHT;
}

std::optional<QString> FormatVersionText(std::string_view version, const QString& format)
{
    const QStringList fields = QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())).split(',');
    // An empty version splits into one empty field and ends here too.
    if (fields.size() != 4) return std::nullopt;
    for (const QString& field : fields) {
        if (field.trimmed().isEmpty()) return std::nullopt;
    }
    QString text = format;
    for (const QString& field : {fields[0], fields[1], fields[3]}) {
        const qsizetype at = text.indexOf("%s");
        // A format with fewer than three %s drops the remaining fields. With "5, 0, 1, 478",
        // "%s.%s Build %s" becomes "5.%s Build %s", then "5.0 Build %s", then "5.0 Build 478".
        if (at < 0) break;
        text.replace(at, 2, field.trimmed());
    }
    return text;
}

}  // namespace recovery::ui
