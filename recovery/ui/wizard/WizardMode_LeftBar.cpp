/*
 * Loads a local HTML page into a pane and highlights one step of it by editing the pane's
 * document. MarkStep looks for the block with the step's anchor and gives it a background, and
 * MarkedText finds the mark again by that background. The document thus holds the visible mark,
 * while markedStep_ holds only the number last asked for.
 */
#include "recovery/ui/wizard/WizardMode_LeftBar.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/controls/HtmlPane.h"

namespace recovery::ui {

CWizardMode_LeftBar::CWizardMode_LeftBar(QWidget* parent, const std::filesystem::path& programFolder)
    : QWidget(parent), browser_(new CHtmlPane(this))
{
    setObjectName("340");
    browser_->setObjectName("1133");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->Navigate(PageUrl(programFolder.empty() ? platform::programFolder() : programFolder));
}

QUrl CWizardMode_LeftBar::PageUrl(const std::filesystem::path& programFolder)
{
    return QUrl::fromLocalFile(QString::fromStdString((programFolder / kPagePath).string()));
}

QUrl CWizardMode_LeftBar::LastUrl() const
{
    return browser_->LastUrl();
}

namespace {

// The block that holds the anchor, or an invalid one.
QTextBlock blockWithAnchor(const QTextDocument& document, const QString& name)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().anchorNames().contains(name)) return block;
    return {};
}

QString stepAnchor(int step)
{
    return QStringLiteral("step%1").arg(step);
}

}  // namespace

void CWizardMode_LeftBar::MarkStep(int step)
{
    if (step == markedStep_) return;
    // The page as written, then the one mark.
    if (markedStep_ != 0 && browser_->source().isValid()) browser_->reload();
    // Stored before the lookup, so a step without an anchor still counts as current, and asking
    // for it again changes nothing.
    markedStep_ = step;
    const QTextBlock block = blockWithAnchor(*browser_->document(), stepAnchor(step));
    if (!block.isValid()) return;
    QTextCursor cursor(block);
    QTextBlockFormat marked;
    marked.setBackground(QColor(0x3d, 0x7a, 0xb8));
    cursor.mergeBlockFormat(marked);
    // A character format is merged into the cursor's selection, so the selection is first
    // stretched over the whole block.
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(Qt::white);
    cursor.mergeCharFormat(bold);
}

QString CWizardMode_LeftBar::MarkedText() const
{
    // The first block with a background counts as marked, so the page must not give its blocks
    // backgrounds of its own.
    for (QTextBlock block = browser_->document()->begin(); block.isValid(); block = block.next())
        if (block.blockFormat().hasProperty(QTextFormat::BackgroundBrush)) return block.text();
    return {};
}

}  // namespace recovery::ui
