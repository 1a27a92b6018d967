#pragma once

// The recovery program's version and copyright texts as the build gives
// them, and the one rule by which windows show the version.

#include <QString>

#include <optional>
#include <string_view>

namespace recovery::ui {

// The version in the "a, b, c, d" form of a file version.
std::string_view ProgramFileVersion();
std::string_view ProgramLegalCopyright();

// The version text "a, b, c, d" through `format`, whose three %s take the
// first, second and fourth field, each without surrounding blanks ("%s.%s
// Build %s" gives "5.0 Build 478"); nothing when it does not split into four
// fields or a field is blank.
std::optional<QString> FormatVersionText(std::string_view version, const QString& format);

}  // namespace recovery::ui
