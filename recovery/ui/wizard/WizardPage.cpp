/*
 * Carries the set-up the wizard's pages have in common. OnInitDialog runs a fixed sequence into
 * which a derived page hooks its controls, its data and its last steps. EmbedExploreView puts an
 * explore view into a page's frame and watches its tree; changes there start a timer, and the
 * timer calls fitTreeToContent to widen the tree pane and, if needed, the window.
 */
#include "recovery/ui/wizard/WizardPage.h"

#include <QFrame>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/wizard/WizardMode_Main.h"

namespace recovery::ui {

CWizardPage::CWizardPage(int dialogId, int titleId, std::string section)
    : CResizablePropertyPageImpl(QString()), dialogId_(dialogId), section_(std::move(section))
{
    setObjectName(QString::number(dialogId));
    SetHeader(QString::fromStdString(GetTranslatedString(titleId)), QString());
}

CWizardMode_Main* CWizardPage::Wizard() const
{
    // Null without a sheet, or when the sheet is of another class, so callers have to test the
    // result.
    return qobject_cast<CWizardMode_Main*>(Sheet());
}

CLocalComputer& CWizardPage::Computer()
{
    CLocalComputer* computer = CLocalComputer::Current();
    if (!computer) throw std::logic_error("the wizard runs without a computer model");
    return *computer;
}

void CWizardPage::OnInitDialog()
{
    if (Sheet()) SendAppMessage(Sheet(), AppMessage{.id = kMsgCentreAndTitle});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The order matters: LoadData writes to controls that BuildControls makes, the translation
    // needs them in place, and AfterInit may count on all of it.
    BuildControls(*layout);
    LoadData();
    if (CApp* app = CApp::Current()) app->Languages().TranslateDialog(section_, this);
    AfterInit();
}

void CWizardPage::OnHelp()
{
    if (CApp* app = CApp::Current()) app->OnHelpCommand(0);
}

QLabel* CWizardPage::AddText(QVBoxLayout& layout, int id, const QString& text)
{
    auto* label = new QLabel(text, this);
    // An id of 0 or less, such as the -1 pages pass for plain text, leaves the label without an
    // object name.
    if (id > 0) label->setObjectName(QString::number(id));
    label->setWordWrap(true);
    layout.addWidget(label);
    return label;
}

QLabel* CWizardPage::AddHint(QVBoxLayout& layout)
{
    layout.addStretch(1);
    return AddText(layout, 1182, "Click Next to continue...");
}

CVolumeExploreView* CWizardPage::EmbedExploreView(QFrame& frame)
{
    auto* view = new CVolumeExploreView(Computer(), &frame, this);
    view->SetSplitterPosition(kTreeWidth);
    auto* inset = new QVBoxLayout(&frame);
    inset->setContentsMargins(1, 1, 2, 2);
    inset->addWidget(view);
    embedded_ = view;
    fitTimer_.setSingleShot(true);
    // Fires once the event loop is free again. A further start() begins the wait anew, so a burst
    // of 500 rows ends in one fit.
    fitTimer_.setInterval(0);
    connect(&fitTimer_, &QTimer::timeout, this, &CWizardPage::fitTreeToContent);
    if (auto* tree = view->findChild<CFilesTreeView*>()) {
        // Drives arrive from the enumeration thread, images and found
        // folders long after the page was made.
        const auto schedule = [this] { fitTimer_.start(); };
        // The signals belong to the model the tree has now; one set later would not be followed.
        QAbstractItemModel* model = tree->model();
        connect(model, &QAbstractItemModel::rowsInserted, this, schedule);
        connect(model, &QAbstractItemModel::modelReset, this, schedule);
        connect(model, &QAbstractItemModel::dataChanged, this, schedule);
        connect(tree, &QTreeView::expanded, this, schedule);
    }
    return view;
}

void CWizardPage::fitTreeToContent()
{
    // The pointer turns null when the view is destroyed, which may come before the timer fires.
    if (!embedded_) return;
    auto* tree = embedded_->findChild<CFilesTreeView*>();
    if (!tree) return;
    // The cast is needed because QTreeView makes sizeHintForColumn protected while its base has it
    // public; the call still reaches the tree's own version.
    const int wanted = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(0) + 2 * tree->frameWidth() +
                       tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
    const int current = embedded_->SplitterPosition();
    if (wanted <= current) return;
    int viewWidth = embedded_->width();
    if (QWidget* sheet = window(); sheet && sheet->screen()) {
        const int room = sheet->screen()->availableGeometry().width();
        // A sheet 600 wide whose pane should go from 120 to 200 becomes 680, or 650 if the screen
        // has only that. The outer max keeps a sheet already wider than the screen from shrinking.
        const int width = std::max(sheet->width(), std::min(sheet->width() + wanted - current, room));
        // Worked out rather than read back, as the layout may not have resized the view yet.
        viewWidth += width - sheet->width();
        sheet->resize(width, sheet->height());
    }
    // The files list keeps a third at least.
    embedded_->SetSplitterPosition(std::min(wanted, viewWidth * 2 / 3));
}

}  // namespace recovery::ui
