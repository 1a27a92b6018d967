/*
 * Turns stored colour numbers into Qt colours for the log's rows, and paints cell grid lines.
 * LogRowColors maps a row's kind number to a colour kind, LogKindColors fetches that kind's two
 * settings, and ColorFromSetting decodes each one against the palette. A value that cannot be
 * decoded travels back as an empty optional. The delegate's painting is separate from this and
 * depends only on its own flag.
 */
#include "backup/model/widgets/LogColors.h"

#include <QPainter>

#include "backup/model/Settings.h"

namespace {

// Windows' system colour numbers as near as Qt's palette has them.
std::optional<QPalette::ColorRole> systemRole(unsigned code)
{
    switch (code) {
    case 0: return QPalette::Button;            // scroll bar
    case 1: return QPalette::Window;            // desktop
    case 2: return QPalette::Highlight;         // active caption
    case 3: return QPalette::Mid;               // inactive caption
    case 4: return QPalette::Window;            // menu
    case 5: return QPalette::Base;              // window background
    case 6: return QPalette::Shadow;            // window frame
    case 7: return QPalette::WindowText;        // menu text
    case 8: return QPalette::Text;              // window text
    case 9: return QPalette::HighlightedText;   // caption text
    case 10: return QPalette::Button;           // active border
    case 11: return QPalette::Button;           // inactive border
    case 12: return QPalette::Window;           // application workspace
    case 13: return QPalette::Highlight;
    case 14: return QPalette::HighlightedText;
    case 15: return QPalette::Button;           // button face
    case 16: return QPalette::Dark;             // button shadow
    case 17: return QPalette::PlaceholderText;  // grey text
    case 18: return QPalette::ButtonText;
    case 19: return QPalette::Text;             // inactive caption text
    case 20: return QPalette::Light;            // button highlight
    case 21: return QPalette::Shadow;           // dark 3D shadow
    case 22: return QPalette::Midlight;         // 3D light
    case 23: return QPalette::ToolTipText;
    case 24: return QPalette::ToolTipBase;
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<QColor> ColorFromSetting(std::uint32_t value, const QPalette& palette)
{
    // The top byte tells the two forms apart. At 0 the value is a plain colour with red in the
    // lowest byte: 0x000080FF gives red 255, green 128, blue 0.
    const std::uint32_t high = value >> 24;
    if (high == 0) return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
    // The middle bytes must be zero too: 0xFF000005 gives the palette's Base, while 0xFF000105 is
    // refused rather than read as code 5.
    if (high == 0xFF && (value & 0x00FFFF00u) == 0) {
        if (const auto role = systemRole(value & 0xFF)) return palette.color(QPalette::Active, *role);
    }
    return std::nullopt;
}

TLogRowColors LogKindColors(TLogColorKind kind, const TGlobalSettings& s, const QPalette& palette)
{
    // Indexed by the enum's value, background before text. The rows must keep the order of
    // TLogColorKind, and a new kind needs its row here, or the lookup reads past the end.
    static constexpr std::uint32_t TGlobalSettings::*pairs[][2] = {
        {&TGlobalSettings::LogSummaryColorBg, &TGlobalSettings::LogSummaryColorFg},
        {&TGlobalSettings::LogFilesColorBg, &TGlobalSettings::LogFilesColorFg},
        {&TGlobalSettings::LogSkippingColorBg, &TGlobalSettings::LogSkippingColorFg},
        {&TGlobalSettings::LogWarningsColorBg, &TGlobalSettings::LogWarningsColorFg},
        {&TGlobalSettings::LogErrorsColorBg, &TGlobalSettings::LogErrorsColorFg},
        {&TGlobalSettings::LogFtpSendColorBg, &TGlobalSettings::LogFtpSendColorFg},
        {&TGlobalSettings::LogFtpRecvColorBg, &TGlobalSettings::LogFtpRecvColorFg},
        {&TGlobalSettings::LogConsoleColorBg, &TGlobalSettings::LogConsoleColorFg},
    };
    const auto& pair = pairs[static_cast<int>(kind)];
    // Each half is resolved on its own, so a row may get a background and no text colour, or the
    // reverse.
    return {ColorFromSetting(s.*pair[0], palette), ColorFromSetting(s.*pair[1], palette)};
}

TLogRowColors LogRowColors(int kind, const std::string& text, const TGlobalSettings& s, const QPalette& palette)
{
    switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: return LogKindColors(TLogColorKind::General, s, palette);
    case 4:
    case 10:
    case 11: return LogKindColors(TLogColorKind::Files, s, palette);
    case 5: return LogKindColors(TLogColorKind::Skipping, s, palette);
    case 6: return LogKindColors(TLogColorKind::Warnings, s, palette);
    case 7: return LogKindColors(TLogColorKind::Errors, s, palette);
    // One kind number covers both FTP directions, so the text decides. Only a mark at the very
    // start counts; one further on leaves the line a sent one.
    case 8:
        // Received lines start with the guillemet the FTP storage writes.
        return LogKindColors(text.rfind("\xC2\xAB", 0) == 0 ? TLogColorKind::FtpRecv : TLogColorKind::FtpSend, s,
                             palette);
    case 9: return LogKindColors(TLogColorKind::Console, s, palette);
    default: return {};
    }
}

void TLogGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The cell is painted first, as its background would otherwise cover the lines.
    QStyledItemDelegate::paint(painter, option, index);
    if (!grid_) return;
    // The view goes on using this painter for other cells, so the pen is put back afterwards.
    painter->save();
    painter->setPen(option.palette.color(QPalette::Mid));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->drawLine(option.rect.topRight(), option.rect.bottomRight());
    painter->restore();
}
