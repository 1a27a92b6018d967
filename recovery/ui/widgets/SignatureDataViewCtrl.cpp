/*
 * Builds a splitter of two titled panes with a hex editor in each, and passes both editors the
 * caller's bytes in one call without keeping the spans itself.
 */
#include "recovery/ui/widgets/SignatureDataViewCtrl.h"

#include <QFontMetrics>
#include <QScrollBar>

#include "platform/ui/widgets/PaneContainer.h"
#include "recovery/ui/widgets/HexEditorCtrl.h"

namespace recovery {
namespace {

// Wide enough for a whole line of 16 bytes, high enough for a few lines.
constexpr int kLineCharacters = 78;
constexpr int kShownLines = 6;

// The minimum width comes from the editor's own font, so a whole line still fits beside the scroll
// bar: at 8 pixels a digit and a 14-pixel bar it is 78 * 8 + 14 = 638 pixels.
CHexEditorCtrl* makeEditor(platform::ui::CPaneContainer* pane)
{
    auto* editor = new CHexEditorCtrl;
    editor->SetUnprintableChar(U' ');
    const QFontMetrics metrics(editor->font());
    editor->setMinimumSize(metrics.horizontalAdvance(QString(kLineCharacters, u'0')) +
                               editor->verticalScrollBar()->sizeHint().width(),
                           metrics.lineSpacing() * kShownLines);
    pane->SetClient(editor);
    return editor;
}

}  // namespace

// The panes must stay declared before the editors, since makeEditor puts each editor into a pane
// that already exists.
CSignatureDataViewCtrl::CSignatureDataViewCtrl(QWidget* parent)
    : QSplitter(Qt::Vertical, parent),
      dataPane_(new platform::ui::CPaneContainer("Signature Data", platform::ui::kPaneNoCloseButton)),
      maskPane_(new platform::ui::CPaneContainer("Signature Mask", platform::ui::kPaneNoCloseButton)),
      data_(makeEditor(dataPane_)),
      mask_(makeEditor(maskPane_))
{
    // Otherwise dragging the handle could shrink one of the views to nothing.
    setChildrenCollapsible(false);
    addWidget(dataPane_);
    addWidget(maskPane_);
}

void CSignatureDataViewCtrl::SetData(std::span<std::uint8_t> pattern, std::span<std::uint8_t> mask)
{
    data_->SetMemoryData(pattern);
    mask_->SetMemoryData(mask);
}

}  // namespace recovery
