/*
 * Builds the page that shows a task's filters as a list with check boxes, and edits them directly
 * in the task held by the form. Buttons, menu items and the double-click share the same handlers,
 * which run through the form's RunHandler. A handler that adds, edits, removes or moves a filter
 * changes the task first and then rebuilds the rows with UpdateFiltersListView, which also
 * restores the selection and refreshes what is enabled. Ticking a box writes straight to its
 * filter without a rebuild. The preset table feeds both the Add submenus and the creation of the
 * chosen filter.
 */
#include "backup/ui/taskprop/TaskPropFiltersPage.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/ui/taskprop/TaskFilterProp.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropFiltersTest.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "platform/ui/MessageBox.h"
#include "platform/core/QtText.h"

namespace {

// clang-format off
constexpr std::array<TFilterPreset, 12> kPresets = {{
    {11, "FilesFilterMenuAddPresetIncludeAllFiles", "All Files (*.*)", fitInclude, "*.*"},
    {1, "FilesFilterMenuAddPresetIncludeMsOffice", "MS Office (tm) Documents (XLS, DOC, PPT, PUB, MPP, VSD, WPS)",
     fitInclude, "*.XLS;*.DOC;*.PPT;*.PUB;*.MPP;*.VSD;*.WPS"},
    {2, "FilesFilterMenuAddPresetIncludeGeneralDocs", "General Documents (TXT, RTF, XML, VCF)", fitInclude,
     "*.TXT;*.RTF;*.XML;*.VCF"},
    {3, "FilesFilterMenuAddPresetIncludeInternetDocs", "Internet Documents (HTML, HTM, ASP, PHP, XML)", fitInclude,
     "*.HTML;*.HTM;*.ASP;*.PHP;*.XML"},
    {4, "FilesFilterMenuAddPresetIncludeGraphic", "Graphic Files (JPEG, JPG, GIF, BMP, PNG, RAW, CDR, PSD, PSP, FLA)",
     fitInclude, "*.JPEG;*.JPG;*.GIF;*.BMP;*.PNG;*.RAW;*.CDR;*.PSD;*.PSP;*.FLA"},
    {5, "FilesFilterMenuAddPresetIncludeAudio", "Audio Files (MP3, M3U, WMA, WAV, OGG, MIDI, MID, RA)", fitInclude,
     "*.MP3;*.M3U;*.WMA;*.WAV;*.OGG;*.MIDI;*.MID;*.RA"},
    {6, "FilesFilterMenuAddPresetIncludeVideo",
     "Video Files (AVI, MOV, ASF, WMV, WM, MPG, MPE, MPEG, MP4, 3GP, RM)", fitInclude,
     "*.AVI;*.MOV;*.ASF;*.WMV;*.WM;*.MPG;*.MPE;*.MPEG;*.MP4;*.3GP;*.RM"},
    {12, "FilesFilterMenuAddPresetExcludeAllFiles", "All Files (*.*)", fitExclude, "*.*"},
    {7, "FilesFilterMenuAddPresetExcludeTempGeneral", "Temporary files - General (TMP, BAK)", fitExclude,
     "*.TMP;*.BAK"},
    {8, "FilesFilterMenuAddPresetExcludeTempVisualStudio",
     "Temporary files - Visual Studio (APS, IDB, PDB, ILK, PCH, PBI, PBO, PBT, MAP, PLG)", fitExclude,
     "*.APS;*.IDB;*.PDB;*.ILK;*.PCH;*.PBI;*.PBO;*.PBT;*.MAP;*.PLG"},
    {9, "FilesFilterMenuAddPresetExcludeTempDelphi", "Temporary files - Delphi (~???, DPP)", fitExclude,
     "*.~???;*.DPP"},
    {10, "FilesFilterMenuAddPresetExcludeExecutables", "Executable Files (EXE, CMD, BAT, COM)", fitExclude,
     "*.EXE;*.CMD;*.BAT;*.COM"},
}};
// clang-format on

QAction* makeAction(QMenu* menu, const char* name, const char* caption)
{
    QAction* action = menu->addAction(QString::fromUtf8(caption));
    action->setObjectName(QString::fromLatin1(name));
    return action;
}

// Hands the same button back, so that a MakeButton call can be wrapped and its result kept in one
// line.
QPushButton* captioned(QPushButton* button, const char* caption)
{
    button->setText(QString::fromUtf8(caption));
    return button;
}

}  // namespace

const std::array<TFilterPreset, 12>& FilterPresets()
{
    return kPresets;
}

// Lays out the page and connects it, but leaves the list empty: rows appear with the first
// UpdateFiltersListView.
TFileFilterPage::TFileFilterPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    // Index 0 is the include icon and index 1 the exclude icon, as UpdateFiltersListView picks
    // them.
    images_ = {QIcon(":/icons/filters/ICON_FilesFilterImageList_0"),
               QIcon(":/icons/filters/ICON_FilesFilterImageList_1")};

    QLabel* upper = MakeLabel("FilesFilterUpperLabel");
    upper->setText("Back up the files matching these criteria:");

    auto* listRow = new QHBoxLayout;
    Body()->addLayout(listRow, 1);
    listView_ = new QTreeWidget(this);
    listView_->setObjectName("FilesFilterListView");
    listView_->setColumnCount(1);
    listView_->setHeaderLabels({"Filters List:"});
    listView_->header()->setSectionsClickable(false);
    listView_->header()->setStretchLastSection(true);
    listView_->setRootIsDecorated(false);
    listView_->setItemsExpandable(false);
    // A sorted view would break the match between row number and filter index, on which the
    // handlers depend.
    listView_->setSortingEnabled(false);
    listView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // selectedRow takes the first selected item, so there must not be more than one.
    listView_->setSelectionMode(QAbstractItemView::SingleSelection);
    listView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listView_->setAllColumnsShowFocus(true);
    listView_->setContextMenuPolicy(Qt::CustomContextMenu);
    listView_->setMinimumHeight(180);
    listRow->addWidget(listView_, 1);
    auto* arrows = new QVBoxLayout;
    listRow->addLayout(arrows);
    QPushButton* moveUp = MakeButton("FilesFilterMoveUpButton", arrows);
    moveUp->setIcon(QIcon(":/icons/filters/ICON_FilesFilterMoveUp"));
    QPushButton* moveDown = MakeButton("FilesFilterMoveDownButton", arrows);
    moveDown->setIcon(QIcon(":/icons/filters/ICON_FilesFilterMoveDown"));
    // In a QDialog a push button is auto-default unless told otherwise, so Enter could press one
    // of these.
    for (QPushButton* arrow : {moveUp, moveDown}) {
        arrow->setIconSize(QSize(16, 16));
        arrow->setFixedSize(28, 28);
        arrow->setAutoDefault(false);
    }
    arrows->addStretch(1);

    auto* buttonRow = new QHBoxLayout;
    Body()->addLayout(buttonRow);
    QPushButton* add = captioned(MakeButton("FilesFilterAddButton", buttonRow), "Add...");
    QPushButton* modify = captioned(MakeButton("FilesFilterModifyButton", buttonRow), "Modify...");
    QPushButton* remove = captioned(MakeButton("FilesFilterRemoveButton", buttonRow), "Remove...");
    for (QPushButton* button : {add, modify, remove}) button->setAutoDefault(false);
    buttonRow->addStretch(1);
    Body()->addSpacing(6);

    QLabel* bottom = MakeLabel("FilesFilterBottomLabel");
    bottom->setWordWrap(true);
    bottom->setText("Use the red arrows to the right of the list to change a filter's priority. Higher-placed "
                    "filters have more priority. Press F1 for more information.");

    auto* testRow = new QHBoxLayout;
    Body()->addLayout(testRow);
    QPushButton* test = captioned(MakeButton("FilesFilterTestButton", testRow), "Test Current Filters...");
    test->setAutoDefault(false);
    testRow->addStretch(1);

    // Must come before the list can report a selection: FilesFilterListViewClick uses the menu
    // actions without a null check.
    buildMenus();

    connect(listView_, &QTreeWidget::itemSelectionChanged, this, [this] { run([this] { FilesFilterListViewSelectItem(); }); });
    // Qt sends itemChanged for text, icon and flags as well as for the check box, and also for
    // changes made by code. The handler therefore has to ignore the signals of a rebuild.
    connect(listView_, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item) { run([this, item] { FilesFilterListViewItemChanged(item); }); });
    connect(listView_, &QTreeWidget::itemDoubleClicked, this, [this] { run([this] { FilesFilterModifyButtonClick(); }); });
    connect(listView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // For a scroll area Qt gives this position in viewport coordinates, so mapping it from the
        // list view itself would shift the menu by the header height.
        popupMenu_->popup(listView_->viewport()->mapToGlobal(at));
    });
    connect(add, &QPushButton::clicked, this, [this] { run([this] { FilesFilterAddButtonClick(); }); });
    connect(modify, &QPushButton::clicked, this, [this] { run([this] { FilesFilterModifyButtonClick(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { run([this] { FilesFilterRemoveButtonClick(); }); });
    connect(moveUp, &QPushButton::clicked, this, [this] { run([this] { FilesFilterMoveUpButtonClick(); }); });
    connect(moveDown, &QPushButton::clicked, this, [this] { run([this] { FilesFilterMoveDownButtonClick(); }); });
    connect(test, &QPushButton::clicked, this, [this] { run([this] { FilesFilterTestButtonClick(); }); });
}

// Creates the context menu of the list and the menu behind the Add button, whose preset entries
// come from kPresets in table order.
void TFileFilterPage::buildMenus()
{
    popupMenu_ = new QMenu(this);
    popupMenu_->setObjectName("FilesFilterPopupMenu");
    QAction* menuAdd = makeAction(popupMenu_, "FilesFilterMenuAdd", "Add...");
    menuModify_ = makeAction(popupMenu_, "FilesFilterMenuModify", "Modify...");
    popupMenu_->setDefaultAction(menuModify_);  // shown bold
    menuRemove_ = makeAction(popupMenu_, "FilesFilterMenuRemove", "Remove...");
    popupMenu_->addSeparator();
    menuMoveUp_ = makeAction(popupMenu_, "FilesFilterMenuMoveUp", "Move Up");
    menuMoveDown_ = makeAction(popupMenu_, "FilesFilterMenuMoveDown", "Move Down");

    addPopupMenu_ = new QMenu(this);
    addPopupMenu_->setObjectName("FilesFilterAddPopupMenu");
    QAction* addDialog = makeAction(addPopupMenu_, "FilesFilterMenuAddDialog", "Add manually...");
    addPopupMenu_->addSeparator();
    QMenu* include = addPopupMenu_->addMenu("Add Preset - Include");
    include->menuAction()->setObjectName("FilesFilterMenuAddPresetInclude");
    QMenu* exclude = addPopupMenu_->addMenu("Add preset - Exclude");
    exclude->menuAction()->setObjectName("FilesFilterMenuAddPresetExclude");
    for (const TFilterPreset& preset : kPresets) {
        QMenu* submenu = preset.type == fitInclude ? include : exclude;
        QAction* action = submenu->addAction(platform::toQString(preset.caption));
        action->setObjectName(platform::toQString(preset.actionName));
        // The number is the preset's key, not its place in the table: the first entry, All Files
        // under Include, has number 11.
        const int number = preset.number;
        connect(action, &QAction::triggered, this, [this, number] { run([this, number] { FilesFilterCreatePreset(number); }); });
    }

    // Refreshes the enabled state just before a menu opens, so Move Up, for instance, is already
    // grey when the first row is selected.
    for (QMenu* menu : {popupMenu_, addPopupMenu_})
        connect(menu, &QMenu::aboutToShow, this, [this] { run([this] { FilesFilterPopupMenuPopup(); }); });
    connect(menuAdd, &QAction::triggered, this, [this] { run([this] { FilesFilterAddButtonClick(); }); });
    connect(menuModify_, &QAction::triggered, this, [this] { run([this] { FilesFilterModifyButtonClick(); }); });
    connect(menuRemove_, &QAction::triggered, this, [this] { run([this] { FilesFilterRemoveButtonClick(); }); });
    connect(menuMoveUp_, &QAction::triggered, this, [this] { run([this] { FilesFilterMoveUpButtonClick(); }); });
    connect(menuMoveDown_, &QAction::triggered, this, [this] { run([this] { FilesFilterMoveDownButtonClick(); }); });
    connect(addDialog, &QAction::triggered, this, [this] { run([this] { FilesFilterMenuAddDialogClick(); }); });
}

// The common way from a signal to its handler. Connect new handlers through it as well, so that
// the form's RunHandler stays in charge of the call.
void TFileFilterPage::run(const std::function<void()>& handler)
{
    Form().RunHandler(handler);
}

// Answers -1 when nothing is selected. It asks for the selection and not for the current item,
// because Qt keeps a current item even after clearSelection.
int TFileFilterPage::selectedRow() const
{
    const QList<QTreeWidgetItem*> selected = listView_->selectedItems();
    return selected.isEmpty() ? -1 : listView_->indexOfTopLevelItem(selected.front());
}

// A row outside the list, such as -1, has no item and clears the selection instead.
void TFileFilterPage::selectRow(int row)
{
    if (QTreeWidgetItem* item = listView_->topLevelItem(row)) {
        listView_->setCurrentItem(item);
        item->setSelected(true);
    } else {
        listView_->clearSelection();
    }
}

// Rebuilds the rows from the task. The selected row number is looked up in the list as it is now,
// after the caller's change, so a caller that moves or deletes a filter must select the wanted row
// first. Moving row 2 up, for example, puts the filter at 1 and selects row 1; the filter found
// there is remembered and selected again after the rebuild.
void TFileFilterPage::UpdateFiltersListView()
{
    TTaskFiltersList& filters = Form().Task().Filters;
    // Remembered by address, which stays good because the filter list itself is not changed
    // between here and IndexOf.
    const TTaskFilterItem* remembered = nullptr;
    if (const int row = selectedRow(); row >= 0 && static_cast<std::size_t>(row) < filters.Count())
        remembered = &filters[static_cast<std::size_t>(row)];

    // Keeps FilesFilterListViewItemChanged out while rows are built. Setting the text already
    // sends itemChanged, when the new row still has no check mark; the handler would then store
    // Enabled as false before the line that reads it, and filters would be switched off by a mere
    // refresh.
    rebuilding_ = true;
    listView_->setUpdatesEnabled(false);
    listView_->clear();
    for (std::size_t i = 0; i < filters.Count(); ++i) {
        const TTaskFilterItem& filter = filters[i];
        // Constructing the item with the list as parent appends it, so item i lands in row i.
        auto* item = new QTreeWidgetItem(listView_);
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setText(0, QString::fromStdString(filter.GetStrCaption()));
        item->setCheckState(0, filter.Enabled ? Qt::Checked : Qt::Unchecked);
        item->setIcon(0, images_[filter.FilterType == fitInclude ? 0 : 1]);
    }
    listView_->setUpdatesEnabled(true);
    rebuilding_ = false;

    if (remembered) {
        // An index of Count or more means the filter was not found, and the selection is then left
        // empty.
        if (const std::size_t index = filters.IndexOf(remembered); index < filters.Count()) {
            selectRow(static_cast<int>(index));
            listView_->setFocus(Qt::OtherFocusReason);
        }
    }
    // Called even when nothing was reselected, since the number of rows may have changed and no
    // later selection signal would update the buttons.
    FilesFilterListViewClick();
}

// Enables the buttons and menu items that suit the selection. With three rows, row 0 can only move
// down, row 2 only up, and row 1 both ways; a single row can do neither, and without a selection
// all of them are off.
void TFileFilterPage::FilesFilterListViewClick()
{
    const int row = selectedRow();
    const int count = listView_->topLevelItemCount();
    const bool selected = row >= 0;
    const bool up = selected && row > 0;
    const bool down = selected && row < count - 1;
    // Buttons are looked up by name and skipped when absent, while the menu actions below are held
    // by the page.
    for (auto [name, on] : {std::pair{"FilesFilterModifyButton", selected}, std::pair{"FilesFilterRemoveButton", selected},
                            std::pair{"FilesFilterMoveUpButton", up}, std::pair{"FilesFilterMoveDownButton", down}})
        if (QWidget* button = Form().Control(name)) button->setEnabled(on);
    menuModify_->setEnabled(selected);
    menuRemove_->setEnabled(selected);
    menuMoveUp_->setEnabled(up);
    menuMoveDown_->setEnabled(down);
}

void TFileFilterPage::FilesFilterListViewSelectItem()
{
    FilesFilterListViewClick();
}

void TFileFilterPage::FilesFilterPopupMenuPopup()
{
    FilesFilterListViewClick();
}

void TFileFilterPage::FilesFilterListViewItemChanged(QTreeWidgetItem* item)
{
    // Rebuild signals carry half-built rows, not a choice by the user.
    if (rebuilding_ || !item) return;
    TTaskFiltersList& filters = Form().Task().Filters;
    const int row = listView_->indexOfTopLevelItem(item);
    if (row < 0 || static_cast<std::size_t>(row) >= filters.Count()) return;
    filters[static_cast<std::size_t>(row)].Enabled = item->checkState(0) == Qt::Checked;
}

// Adds nothing by itself: the filter is created by the entry chosen from this menu, which opens at
// the mouse pointer.
void TFileFilterPage::FilesFilterAddButtonClick()
{
    addPopupMenu_->popup(QCursor::pos());
}

// Takes over the filter and gives it index 0, the place with the highest priority in the list.
void TFileFilterPage::insertOnTop(std::unique_ptr<TTaskFilterItem> filter)
{
    Form().Task().Filters.Insert(0, std::move(filter));
    UpdateFiltersListView();
}

// The filter stays outside the task while it is edited. If the dialog is not accepted, it is
// destroyed here and the list is untouched.
void TFileFilterPage::FilesFilterMenuAddDialogClick()
{
    auto filter = std::make_unique<TTaskFilterItem>(Clock());
    if (EditFilterItem(&Form().Task(), *filter)) insertOnTop(std::move(filter));
}

// Number 7, for example, gives an exclude filter on file names with the wildcards *.TMP;*.BAK. The
// menus pass numbers taken from kPresets; one that is not there would insert the filter as
// constructed.
void TFileFilterPage::FilesFilterCreatePreset(int number)
{
    auto filter = std::make_unique<TTaskFilterItem>(Clock());
    for (const TFilterPreset& preset : kPresets) {
        if (preset.number != number) continue;
        filter->FilterType = preset.type;
        filter->FilterKind = fikFileName;
        filter->fnKind = fnkWildcard;
        filter->fnWildcard = std::string(preset.wildcard);
    }
    insertOnTop(std::move(filter));
}

// Edits the filter in its place in the task, so its priority stays the same. The rebuild after
// acceptance brings the caption and icon up to date.
void TFileFilterPage::FilesFilterModifyButtonClick()
{
    TTaskFiltersList& filters = Form().Task().Filters;
    const int row = selectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= filters.Count()) return;
    // Cancel restores the filter inside the dialog.
    if (EditFilterItem(&Form().Task(), filters[static_cast<std::size_t>(row)])) UpdateFiltersListView();
}

// Asks first and deletes only on Yes; any other answer leaves both task and list as they were.
void TFileFilterPage::FilesFilterRemoveButtonClick()
{
    TTaskFiltersList& filters = Form().Task().Filters;
    const int row = selectedRow();
    if (row < 0 || static_cast<std::size_t>(row) >= filters.Count()) return;
    const std::string question = FormatLangText("Remove this filter (%s) from the list?",
                                                "strProgectPropFilterRemoveConfirm",
                                                {filters[static_cast<std::size_t>(row)].GetStrCaption()});
    if (platform::ui::showMessage(GetLangString("Confirmation", "strConfirmation"), question,
                                  platform::ui::MessageIcon::Question,
                                  platform::ui::MessageButtons::YesNo) != platform::ui::MessageAnswer::Yes)
        return;
    filters.Delete(static_cast<std::size_t>(row));
    // The view still shows the old rows here, while the task has already lost the filter.
    // Selecting the row above gives the rebuild a valid index even when the last filter went:
    // removing row 2 of three selects row 1.
    selectRow(row - 1);  // none when the first row went
    UpdateFiltersListView();
}

void TFileFilterPage::FilesFilterMoveUpButtonClick()
{
    TTaskFiltersList& filters = Form().Task().Filters;
    const int row = selectedRow();
    // Covers both no selection (-1) and the first row, which has nowhere to go.
    if (row <= 0 || static_cast<std::size_t>(row) >= filters.Count()) return;
    filters.Move(static_cast<std::size_t>(row), static_cast<std::size_t>(row - 1));
    // Selects the new place before the rebuild, so that the selection follows the moved filter and
    // repeated clicks carry it further up.
    selectRow(row - 1);
    UpdateFiltersListView();
}

void TFileFilterPage::FilesFilterMoveDownButtonClick()
{
    TTaskFiltersList& filters = Form().Task().Filters;
    const int row = selectedRow();
    // The last row cannot go down: with three filters, row 2 gives 2 + 1 >= 3 and returns.
    if (row < 0 || static_cast<std::size_t>(row) + 1 >= filters.Count()) return;
    filters.Move(static_cast<std::size_t>(row), static_cast<std::size_t>(row + 1));
    selectRow(row + 1);
    UpdateFiltersListView();
}

// Writes the controls of the other pages into the task being edited, not into a copy. The filters
// need no such step because this page changes them in the task directly.
void TFileFilterPage::FilesFilterTestButtonClick()
{
    TTaskPropertiesForm& form = Form();
    TTask& task = form.Task();
    // The test walks as a run would with what the dialog holds now.
    form.GetPage<TGeneralPage>().StoreAction(task);
    form.StoreSourceFolders();
    form.GetPage<TVersionsPage>().StoreVersions(task);
    form.GetPage<TObsoletePage>().StoreObsolete(task);
    // The archive folders are expanded again from what was just stored.
    task.ResetExpandedPaths();

    ShowTaskFiltersTest(task);
}
