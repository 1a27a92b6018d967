#pragma once

// The log's row colours and grid lines, shared by the log view and the
// preferences' sample.

#include <QColor>
#include <QPalette>
#include <QStyledItemDelegate>
#include <cstdint>
#include <optional>
#include <string>

struct TGlobalSettings;

// A stored colour: 0x00BBGGRR, or 0xFF0000nn for system colour nn, resolved
// against `palette`. Unknown codes give nothing.
std::optional<QColor> ColorFromSetting(std::uint32_t value, const QPalette& palette);

struct TLogRowColors {
    std::optional<QColor> background;
    std::optional<QColor> text;
};

// The eight kinds of message that have a colour pair of their own.
enum class TLogColorKind { General, Files, Skipping, Warnings, Errors, FtpSend, FtpRecv, Console };

// The colour pair of one kind.
TLogRowColors LogKindColors(TLogColorKind kind, const TGlobalSettings& settings, const QPalette& palette);

// The colours of a log row of this kind and text; nothing where the view
// keeps its own (kinds above 11, unknown codes).
TLogRowColors LogRowColors(int kind, const std::string& text, const TGlobalSettings& settings,
                           const QPalette& palette);

// Draws grid lines under and beside each cell when asked to.
class TLogGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void SetGrid(bool grid) { grid_ = grid; }
    bool Grid() const { return grid_; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool grid_ = false;
};
