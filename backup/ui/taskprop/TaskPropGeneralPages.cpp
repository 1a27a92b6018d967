/*
 * Builds three pages of the task dialog (name and action, source folders, hot key) and carries
 * their values between the controls and a task. Controls are created with fixed object names and
 * looked up by them in the load, store and handler methods. Change and click handlers run through
 * the form's RunHandler. The first two pages guard one rule from both sides: synchronization and a
 * multiple folder list exclude each other, so whichever comes second is refused with a message. On
 * the source page the folder list, as soon as it has a row, takes precedence over the single
 * folder box.
 */
#include "backup/ui/taskprop/TaskPropGeneralPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/language.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "backup/ui/taskprop/HotKeyEdit.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropGeneralRules.h"
#include "platform/ui/MessageBox.h"
#include "platform/core/QtText.h"

namespace {

using platform::ui::MessageIcon;

// The buddy is optional because some captions are created before their control and get it later
// through setBuddy.
QLabel* captionLabel(QWidget* parent, const char* name, const char* text, QWidget* buddy = nullptr)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    if (buddy) label->setBuddy(buddy);
    return label;
}

void tellUser(std::string_view english, std::string_view key)
{
    platform::ui::showMessage(GetLangString("Information", "strInformation"), GetLangString(english, key),
                              MessageIcon::Information);
}

// Shared by both places that enforce the rule, the action box and the switch to multiple folders,
// so the user reads the same reason either way.
constexpr std::string_view kOneSourceOnly =
    "Synchronization is possible only with single source folder. Please remove unnecessary folders from the list.";

}  // namespace

// ---- General ----

TGeneralPage::TGeneralPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* nameRow = new QVBoxLayout;
    Body()->addLayout(nameRow);
    QLineEdit* name = MakeEdit("GeneralNameEdit", false, nameRow);
    // MakeEdit has already put the edit into the row, and the caption needs that edit as its
    // buddy. It is therefore created second and inserted at position 0, above the edit.
    nameRow->insertWidget(0, captionLabel(this, "GeneralNameLabel", "Type in the Task name here:", name));

    auto* idRow = new QHBoxLayout;
    Body()->addLayout(idRow);
    idRow->addWidget(captionLabel(this, "GeneralIdLabel", "Task ID:"));
    QLineEdit* id = MakeEdit("GeneralIdEdit", false, idRow);
    // The ID is for display only, and StoreGeneral does not write it back. Without frame and
    // focus, and with the window's colour behind it, the edit looks like plain text.
    id->setReadOnly(true);
    id->setFrame(false);
    id->setFocusPolicy(Qt::NoFocus);
    QPalette grey = id->palette();
    grey.setColor(QPalette::Text, Qt::gray);
    grey.setColor(QPalette::Base, palette().color(QPalette::Window));
    id->setPalette(grey);

    auto* actionRow = new QHBoxLayout;
    Body()->addLayout(actionRow);
    auto* actionLabel = captionLabel(this, "GeneralActionLabel", "Task Action:");
    actionRow->addWidget(actionLabel);
    // The order of the entries is part of the logic: LoadAction uses the enum value as the index,
    // StoreAction maps 1 and 2 back, and the handlers test for index 1 as synchronization.
    QComboBox* action = MakeComboBox("GeneralActionComboBox", {"Backup", "Synchronization", "Move"}, actionRow);
    actionLabel->setBuddy(action);
    actionRow->addStretch(1);

    auto* auth = new QGroupBox("Authentication (optional): *", this);
    auth->setObjectName("GeneralAuthGroupBox");
    Body()->addWidget(auth);
    auto* authLayout = new QVBoxLayout(auth);
    auto* userRow = new QHBoxLayout;
    authLayout->addLayout(userRow);
    auto* user = new QLineEdit(auth);
    user->setObjectName("GeneralAuthUserEdit");
    userRow->addWidget(captionLabel(auth, "GeneralAuthUserLabel", "User:", user));
    userRow->addWidget(user, 1);
    auto* passwordRow = new QHBoxLayout;
    authLayout->addLayout(passwordRow);
    auto* password = new QLineEdit(auth);
    password->setObjectName("GeneralAuthPasswordEdit");
    MaskPasswordBox(password);
    passwordRow->addWidget(captionLabel(auth, "GeneralAuthPasswordLabel", "Password:", password));
    passwordRow->addWidget(password, 1);
    auto* note = captionLabel(this, "GeneralAuthNoteLabel",
                              "* Perform the Task using access permissions that's different from the defaults, e.g. "
                              "for a more powerful  user with access to restricted network storage, etc.");
    note->setWordWrap(true);
    Body()->addWidget(note);

    // textChanged also fires when LoadGeneral sets the name, so the caption follows a load as well
    // as typing.
    connect(name, &QLineEdit::textChanged, this, [this] { Form().RunHandler([this] { GeneralNameEditChange(); }); });
    // activated reports only a choice made by the user. The setCurrentIndex calls in LoadAction
    // and in the handler itself therefore do not start the handler again.
    connect(action, &QComboBox::activated, this,
            [this] { Form().RunHandler([this] { GeneralActionComboBoxChange(); }); });
}

void TGeneralPage::LoadGeneral(TTask& task)
{
    findChild<QLineEdit*>("GeneralNameEdit")->setText(platform::toQString(task.Name));
    findChild<QLineEdit*>("GeneralAuthUserEdit")->setText(platform::toQString(task.AuthUser));
    findChild<QLineEdit*>("GeneralAuthPasswordEdit")->setText(platform::toQString(task.AuthPassword));
    findChild<QLineEdit*>("GeneralIdEdit")->setText(platform::toQString(task.ID));
}

// Writes back the three fields that can be edited here; the task keeps its ID.
void TGeneralPage::StoreGeneral(TTask& task)
{
    task.Name = findChild<QLineEdit*>("GeneralNameEdit")->text().toStdString();
    task.AuthUser = findChild<QLineEdit*>("GeneralAuthUserEdit")->text().toStdString();
    task.AuthPassword = findChild<QLineEdit*>("GeneralAuthPasswordEdit")->text().toStdString();
}

void TGeneralPage::LoadAction(TTask& task)
{
    const int index = static_cast<int>(task.TaskAction);
    // Values 0 to 2 are the three entries; anything higher selects none, shown as an empty box.
    findChild<QComboBox*>("GeneralActionComboBox")->setCurrentIndex(index <= 2 ? index : -1);
}

// Index 0 and the empty selection, -1, both end in the default branch and are stored as a backup.
void TGeneralPage::StoreAction(TTask& task)
{
    switch (findChild<QComboBox*>("GeneralActionComboBox")->currentIndex()) {
    case 1:
        task.TaskAction = taSynchronize;
        break;
    case 2:
        task.TaskAction = taMove;
        break;
    default:
        task.TaskAction = taBackup;
        break;
    }
}

void TGeneralPage::GeneralNameEditChange()
{
    Form().UpdateCaption(findChild<QLineEdit*>("GeneralNameEdit")->text().toStdString());
}

// Refuses synchronization when the source page is in multiple mode or the destination is of
// another kind than the first entry. Both refusals fall back to index 0, Backup, and not to the
// earlier choice. After the first one the index is no longer 1, so the second test is skipped and
// the user sees one message at most.
void TGeneralPage::GeneralActionComboBoxChange()
{
    auto* action = findChild<QComboBox*>("GeneralActionComboBox");
    if (action->currentIndex() == 1 && Form().GetPage<TSourcePage>().InMultipleMode()) {
        tellUser(kOneSourceOnly, "strTaskPropChangeImpossibleMustBeOneSource");
        action->setCurrentIndex(0);
    }
    // The destination box belongs to another page and may be absent, in which case this test is
    // left out.
    auto* destination = Form().ControlAs<QComboBox>("DestSelComboBox");
    if (action->currentIndex() == 1 && destination && destination->currentIndex() > 0) {
        tellUser("Synchronization is possible only with local or LAN destination folder.",
                 "strTaskPropChangeImpossibleMustBeLocalOrLan");
        action->setCurrentIndex(0);
    }
    // Runs after a refusal too, so the other controls match the index that was finally set.
    Form().CheckState();
}

// Proposes an archive name from the task name and the chosen archiver when the user leaves the
// page. DefaultArchiveName also sees the present text, and when it returns nothing that text
// stays. If either control of the compression settings is missing, nothing happens.
void TGeneralPage::GeneralTabSheetExit()
{
    auto* archive = Form().ControlAs<QLineEdit>("CompressFilenameEdit");
    auto* archivers = Form().ControlAs<QComboBox>("CompressComboBox");
    if (!archive || !archivers) return;
    const std::optional<std::string> name =
        DefaultArchiveName(findChild<QLineEdit*>("GeneralNameEdit")->text().toStdString(),
                           archivers->currentIndex(), archivers->currentText().toStdString(),
                           archive->text().toStdString());
    if (name) archive->setText(platform::toQString(*name));
}

// ---- Source ----

TSourcePage::TSourcePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* caption = captionLabel(this, "SourceFolderLabel", "Source Folder:");
    Body()->addWidget(caption);
    auto* boxRow = new QHBoxLayout;
    Body()->addLayout(boxRow);
    QLineEdit* box = MakeEdit("SourceFolderEdit", false, boxRow);
    caption->setBuddy(box);
    QPushButton* browse = MakeButton("SourceFolderBrowseButton", boxRow);
    browse->setText("Browse...");
    QPushButton* add = MakeButton("SourceMultiAddButton", boxRow);
    add->setText("Add");
    MakeGreyLabel("SourceFolderLabelExpandTest");
    QCheckBox* subfolders = MakeCheckBox("SourceIncSubfoldersCheckBox");
    subfolders->setText("Include Subfolders");
    // New folders start with subfolders included, the same default that LoadSourceFolders sets for
    // a task without any.
    subfolders->setChecked(true);

    auto* listRow = new QHBoxLayout;
    Body()->addLayout(listRow);
    list_ = new QTreeWidget(this);
    list_->setObjectName("SourceMultiFoldersList");
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Source Folder(s)", "Inc. Subfolders"});
    list_->setRootIsDecorated(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // addRow places each row itself, so the view must not sort or let a header click change the
    // order.
    list_->setSortingEnabled(false);
    list_->header()->setSectionsClickable(false);
    list_->header()->setStretchLastSection(false);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    listRow->addWidget(list_, 1);
    auto* listButtons = new QVBoxLayout;
    listRow->addLayout(listButtons);
    MakeButton("SourceMultiEditButton", listButtons)->setText("Edit");
    MakeButton("SourceMultiRemoveButton", listButtons)->setText("Remove");
    MakeButton("SourceMultiSelectButton", listButtons)->setText("Select Multiple Folders...");
    listButtons->addStretch(1);

    auto* switchRow = new QHBoxLayout;
    Body()->addLayout(switchRow);
    switchRow->addStretch(1);
    MakeButton("SourceMultiSwitchOnButton", switchRow)->setText("Multiple Source Folders >>");
    MakeButton("SourceMultiSwitchOffButton", switchRow)->setText("Multiple Source Folders <<");

    // Turns a method into a slot that runs through the form. The inner lambda copies the method
    // pointer, so it stays valid long after this constructor has returned.
    auto handler = [this](void (TSourcePage::*method)()) {
        return [this, method] { Form().RunHandler([this, method] { (this->*method)(); }); };
    };
    connect(box, &QLineEdit::textChanged, this, handler(&TSourcePage::SourceFolderEditChange));
    connect(browse, &QPushButton::clicked, this, handler(&TSourcePage::SourceFolderBrowseButtonClick));
    connect(add, &QPushButton::clicked, this, handler(&TSourcePage::SourceMultiAddButtonClick));
    // The names must be those given to MakeButton above, since the result of findChild goes to
    // connect unchecked.
    const std::pair<const char*, void (TSourcePage::*)()> buttons[] = {
        {"SourceMultiEditButton", &TSourcePage::SourceMultiEditButtonClick},
        {"SourceMultiRemoveButton", &TSourcePage::SourceMultiRemoveButtonClick},
        {"SourceMultiSelectButton", &TSourcePage::SourceMultiSelectButtonClick},
        {"SourceMultiSwitchOnButton", &TSourcePage::SourceMultiSwitchOnButtonClick},
        {"SourceMultiSwitchOffButton", &TSourcePage::SourceMultiSwitchOffButtonClick},
    };
    for (const auto& [name, method] : buttons)
        connect(findChild<QPushButton*>(name), &QPushButton::clicked, this, handler(method));
    connect(list_, &QTreeWidget::itemSelectionChanged, this, handler(&TSourcePage::UpdateSourceButtons));
    // Comes after all the buttons are made, because it finds them by name. The page starts with
    // the single folder box, until ApplySourceLayout or the user changes that.
    setMultipleMode(false);
}

// The mode has no field of its own; it is read from the Add button, which setMultipleMode shows
// only in multiple mode. isHidden is used and not isVisible, because a button on a page that is
// not in front is never visible, and the action box asks from another page.
bool TSourcePage::InMultipleMode() const
{
    return !findChild<QPushButton*>("SourceMultiAddButton")->isHidden();
}

// Switches visibility and nothing else. Moving a folder between the box and the list is left to
// the callers. Of the two switch buttons, exactly one is shown at a time.
void TSourcePage::setMultipleMode(bool multiple)
{
    list_->setVisible(multiple);
    for (const char* name : {"SourceMultiAddButton", "SourceMultiEditButton", "SourceMultiRemoveButton",
                             "SourceMultiSelectButton", "SourceMultiSwitchOffButton"})
        findChild<QPushButton*>(name)->setVisible(multiple);
    findChild<QPushButton*>("SourceMultiSwitchOnButton")->setVisible(!multiple);
}

// Inserts the row in sorted place and returns it. With "/a" and "/c" in the list, "/b" goes to
// position 1. Because the test is <=, a folder already present is accepted again and lands after
// its equal. Upper case sorts before lower case, as its bytes are smaller.
QTreeWidgetItem* TSourcePage::addRow(const std::string& folder, bool includeSubfolders)
{
    // Byte order of the folder texts, as file names compare.
    int at = 0;
    while (at < list_->topLevelItemCount() && list_->topLevelItem(at)->text(0).toStdString() <= folder) ++at;
    auto* row = new QTreeWidgetItem;
    row->setText(0, platform::toQString(folder));
    row->setText(1, platform::toQString(includeSubfolders ? GetLangString("Yes", "strYes") : GetLangString("No", "strNo")));
    // From here the list owns the row; deleting the row later also takes it out of the list.
    list_->insertTopLevelItem(at, row);
    return row;
}

// The flag is stored only as the text of column 1, so it is read by comparing with the same
// translated word that addRow wrote. Changing one of the two means changing the other.
bool TSourcePage::rowIncludesSubfolders(const QTreeWidgetItem* row) const
{
    return row->text(1).toStdString() == GetLangString("Yes", "strYes");
}

// Gives the folders from top to bottom, in the sorted order addRow keeps; the result is empty when
// the list is.
std::vector<std::string> TSourcePage::RowFolders() const
{
    std::vector<std::string> folders;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) folders.push_back(list_->topLevelItem(i)->text(0).toStdString());
    return folders;
}

// Chooses the form of display by the number of folders: none clears the box, one fills the box,
// two or more become rows. The list is emptied first in each case, so that StoreSourceFolders,
// which goes by the rows, does not pick up old ones.
void TSourcePage::LoadSourceFolders(TTask& task)
{
    list_->clear();
    auto* box = findChild<QLineEdit*>("SourceFolderEdit");
    auto* tick = findChild<QCheckBox*>("SourceIncSubfoldersCheckBox");
    const std::size_t count = task.SourceFolders.Count();
    if (count == 0) {
        box->clear();
        tick->setChecked(true);
    } else if (count == 1) {
        box->setText(platform::toQString(task.SourceFolders[0].Folder));
        tick->setChecked(task.SourceFolders[0].IncludeSubfolders);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            addRow(task.SourceFolders[i].Folder, task.SourceFolders[i].IncludeSubfolders);
    }
    // Only remembers which layout fits; the controls change when ApplySourceLayout is called.
    MultipleSourceFolders = count >= 2;
}

void TSourcePage::ApplySourceLayout()
{
    setMultipleMode(MultipleSourceFolders);
}

// Replaces the task's folders. What counts is whether the list has rows, not which mode is
// showing: with one row or more the box is ignored, even if it holds text. Without rows the box is
// added as it is, so an empty box gives one entry with an empty folder.
void TSourcePage::StoreSourceFolders(TTask& task)
{
    task.SourceFolders.Clear();
    if (list_->topLevelItemCount() == 0) {
        task.SourceFolders.Add(findChild<QLineEdit*>("SourceFolderEdit")->text().toStdString(),
                               findChild<QCheckBox*>("SourceIncSubfoldersCheckBox")->isChecked());
        return;
    }
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list_->topLevelItem(i);
        task.SourceFolders.Add(row->text(0).toStdString(), rowIncludesSubfolders(row));
    }
}

void TSourcePage::UpdateSourceButtons()
{
    const bool selected = !list_->selectedItems().isEmpty();
    findChild<QPushButton*>("SourceMultiEditButton")->setEnabled(selected);
    findChild<QPushButton*>("SourceMultiRemoveButton")->setEnabled(selected);
    // Refreshes the Add button as well, so one call after a change brings all three buttons up to
    // date.
    SourceFolderEditChange();
}

void TSourcePage::SourceFolderEditChange()
{
    findChild<QPushButton*>("SourceMultiAddButton")
        ->setEnabled(!findChild<QLineEdit*>("SourceFolderEdit")->text().isEmpty());
}

void TSourcePage::SourceFolderBrowseButtonClick()
{
    BrowseFolderInto(findChild<QLineEdit*>("SourceFolderEdit"), "Specify source folder", &Form());
}

// Moves the box's folder into the list with the current tick. Clearing the box fires textChanged,
// which disables Add until something is typed again.
void TSourcePage::SourceMultiAddButtonClick()
{
    auto* box = findChild<QLineEdit*>("SourceFolderEdit");
    if (box->text().isEmpty()) return;
    addRow(box->text().toStdString(), findChild<QCheckBox*>("SourceIncSubfoldersCheckBox")->isChecked());
    box->clear();
    box->setFocus();
    UpdateSourceButtons();
}

// Puts the row's folder and tick into the box, replacing what was there, and removes the row. Both
// values are read before the delete, and the caller's pointer is dead afterwards.
void TSourcePage::takeRowIntoBox(QTreeWidgetItem* row)
{
    findChild<QLineEdit*>("SourceFolderEdit")->setText(row->text(0));
    findChild<QCheckBox*>("SourceIncSubfoldersCheckBox")->setChecked(rowIncludesSubfolders(row));
    delete row;
}

// Editing takes the row out of the list and into the box. Add then puts it back, in the place its
// new text sorts to.
void TSourcePage::SourceMultiEditButtonClick()
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    takeRowIntoBox(selected.front());
    findChild<QLineEdit*>("SourceFolderEdit")->setFocus();
    UpdateSourceButtons();
}

void TSourcePage::SourceMultiRemoveButtonClick()
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    // Deleting the item removes it from the tree, so the row count tested below is already the new
    // one.
    delete selected.front();
    // The deleted row leaves no selection: the first remaining row takes it.
    list_->clearSelection();
    if (list_->topLevelItemCount() > 0) {
        list_->setCurrentItem(list_->topLevelItem(0));
        list_->topLevelItem(0)->setSelected(true);
    }
    list_->setFocus();
    UpdateSourceButtons();
}

// Lets the user tick folders in a separate dialog that starts from the present rows; cancelling
// leaves everything as it was. The result travels through the task: the page is stored, the choice
// applied to the task's folders, and the page loaded from them again.
void TSourcePage::SourceMultiSelectButtonClick()
{
    std::vector<std::string> chosen = RowFolders();
    if (!SelectFolders(chosen)) return;
    TTask& task = Form().Task();
    // The task may lag behind what the page shows, so the page goes in first. Otherwise rows added
    // since the last store, with their subfolder settings, would be missing when the choice is
    // applied.
    StoreSourceFolders(task);
    ApplyChosenSourceFolders(task.SourceFolders, chosen,
                             findChild<QCheckBox*>("SourceIncSubfoldersCheckBox")->isChecked());
    list_->clear();
    LoadSourceFolders(task);
    // With a single folder left, LoadSourceFolders has put it in the box and emptied the list.
    // This call then leaves multiple mode, and since there is no row to take over, the box keeps
    // its text.
    if (task.SourceFolders.Count() == 1) SourceMultiSwitchOnButtonClick();
    UpdateSourceButtons();
}

// Works as a toggle: in multiple mode it goes back to the single box, otherwise it opens the list.
// SourceMultiSwitchOffButtonClick and SourceMultiSelectButtonClick use it for the way back.
void TSourcePage::SourceMultiSwitchOnButtonClick()
{
    auto* action = Form().ControlAs<QComboBox>("GeneralActionComboBox");
    // Index 1 is synchronization, which allows one source only. This is the counterpart of the
    // test in GeneralActionComboBoxChange.
    if (action && action->currentIndex() == 1) {
        tellUser(kOneSourceOnly, "strTaskPropChangeImpossibleMustBeOneSource");
        return;
    }
    auto* box = findChild<QLineEdit*>("SourceFolderEdit");
    if (InMultipleMode()) {
        setMultipleMode(false);
        box->setFocus();
        // A single remaining row moves into the box, where it can be seen; left in the hidden
        // list, it would still be stored in place of the box. With no rows the box keeps its text.
        if (list_->topLevelItemCount() == 1) {
            takeRowIntoBox(list_->topLevelItem(0));
            UpdateSourceButtons();
        }
        return;
    }
    setMultipleMode(true);
    // The folder in the box becomes the first row: "/data" with the tick set gives one row with
    // "/data" and the word for yes, and an empty box. An empty box adds nothing.
    if (!box->text().isEmpty()) {
        addRow(box->text().toStdString(), findChild<QCheckBox*>("SourceIncSubfoldersCheckBox")->isChecked());
        box->clear();
        box->setFocus();
        UpdateSourceButtons();
    }
}

// Collapses only when at most one folder is listed, since the box holds just one. With two or more
// the list stays as it is and the user is told to remove some first.
void TSourcePage::SourceMultiSwitchOffButtonClick()
{
    if (list_->topLevelItemCount() < 2) {
        SourceMultiSwitchOnButtonClick();
        return;
    }
    platform::ui::showMessage(GetLangString("Error", "strError"),
                              GetLangString("You can't collapse multiple folders list, because there are more than "
                                            "one folder in it. Remove unneened folders from the list to continue.",
                                            "strTaskPropChangeCantCollapse"),
                              MessageIcon::Error);
}

// ---- Hot Key ----

THotKeyPage::THotKeyPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* caption = captionLabel(this, "TaskNameHotKeyLabel", "Hot key to Start this Task:");
    Body()->addWidget(caption);
    auto* row = new QHBoxLayout;
    Body()->addLayout(row);
    auto* hotKey = new THotKeyEdit(this);
    hotKey->setObjectName("TaskNameHotKey");
    caption->setBuddy(hotKey);
    row->addWidget(hotKey, 1);
    QPushButton* reset = MakeButton("TaskNameResetButton", row);
    reset->setText("Reset to 'None'");
    // Starts empty and serves two sources: the verdict on a key from TaskNameHotKeyChange, and the
    // text for a key the edit refused.
    Body()->addWidget(captionLabel(this, "TaskNameHotKeyValidLabel", ""));
    MakeCheckBox("TaskNameHotKeyBringToFrontCheckBox")->setText("Bring the main program window to front");

    // A changed key is checked through the form like other handlers. A refused one goes straight
    // to the label, with no check, because it does not become the hot key.
    hotKey->OnChange = [this] { Form().RunHandler([this] { TaskNameHotKeyChange(); }); };
    hotKey->OnRefused = [this] { findChild<QLabel*>("TaskNameHotKeyValidLabel")->setText(platform::toQString(HotKeyRefusedText())); };
    connect(reset, &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { TaskNameResetButtonClick(); }); });
}

void THotKeyPage::LoadHotKey(TTask& task)
{
    findChild<THotKeyEdit*>("TaskNameHotKey")->SetHotKey(task.GetHotKey());
    findChild<QCheckBox*>("TaskNameHotKeyBringToFrontCheckBox")->setChecked(task.GetHotKeyBringToFront());
}

// Stores the key just as the edit holds it; the verdict in the label is not consulted here.
void THotKeyPage::StoreHotKey(TTask& task)
{
    task.SetHotKey(findChild<THotKeyEdit*>("TaskNameHotKey")->HotKey());
    task.SetHotKeyBringToFront(findChild<QCheckBox*>("TaskNameHotKeyBringToFrontCheckBox")->isChecked());
}

void THotKeyPage::TaskNameHotKeyChange()
{
    auto* label = findChild<QLabel*>("TaskNameHotKeyValidLabel");
    const std::uint16_t hotKey = findChild<THotKeyEdit*>("TaskNameHotKey")->HotKey();
    // 0 stands for no hot key, so there is nothing to judge and an earlier verdict is cleared.
    if (hotKey == 0) {
        label->clear();
        return;
    }
    // The test gives a plain yes or no, so one text has to cover both an unusable key and one
    // already taken.
    label->setText(platform::toQString(TMainData::IsHotKeyFree(hotKey)
                          ? GetLangString("Hot key valid!", "strTaskPropHotKeyValid")
                          : GetLangString("Hot key invalid or already used by another action!",
                                          "strTaskPropHotKeyInvalid")));
}

void THotKeyPage::TaskNameResetButtonClick()
{
    findChild<THotKeyEdit*>("TaskNameHotKey")->SetHotKey(0);
    // Called directly, so the label is cleared whether or not setting the key from code reports a
    // change.
    TaskNameHotKeyChange();
}
