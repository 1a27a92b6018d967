/*
 * Builds the task properties pages that decide when a task starts by itself: links to the
 * subpages, an internal schedule, disk detection, folder monitoring and systemd timers.
 * Constructors give the controls object names, and later methods find them again by those names
 * without a null check, so a name has to match wherever it is used. Load and Store methods copy
 * plain fields between a task and the controls, while schedule rows change the form's own task
 * directly. Most events go through Form().RunHandler, which also receives the exceptions they
 * throw. Drive listing runs on a reader whose presence marks a listing in progress, and timer
 * editing works once CreateSchedulerLink has made a link.
 */
#include "backup/ui/taskprop/TaskPropAutorunPages.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "backup/model/MSScheduler.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/ui/taskprop/ReadDrivesThread.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskScheduleProp.h"
#include "platform/files/VolumeArrivalWatch.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

constexpr int kDeviceArrivalInterval = 1000;
constexpr int kSmartDetectTestInterval = 2000;
constexpr char kNavigatorImage[] = ":/icons/taskprops/ICON_TaskPropsImageList_";

// A label that answers clicks; a link label also underlines itself under
// the pointer.
class TClickLabel : public QLabel {
public:
    TClickLabel(const char* name, const QString& text, QWidget* parent, bool link)
        : QLabel(text, parent), link_(link)
    {
        // Tests on the base font stop here: a label that is not a link keeps the inherited font
        // and cursor, though it still answers clicks through OnClick.
        setObjectName(QString::fromLatin1(name));
        if (link_) {
            setCursor(Qt::PointingHandCursor);
            setFontStyle(false);
        }
    }
    // May stay empty, in which case a click does nothing beyond the normal QLabel handling.
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release, and only while the pointer is still inside, so a press can be cancelled
        // by dragging off the label. The base call follows the handler, so OnClick must not delete
        // the label.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick();
        QLabel::mouseReleaseEvent(event);
    }
    void enterEvent(QEnterEvent* event) override
    {
        if (link_) setFontStyle(true);
        QLabel::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        if (link_) setFontStyle(false);
        QLabel::leaveEvent(event);
    }

private:
    // Both states are bold, so entering and leaving change the underline alone and the text does
    // not shift under the pointer.
    void setFontStyle(bool underlined)
    {
        QFont f = font();
        f.setBold(true);
        f.setUnderline(underlined);
        setFont(f);
    }
    bool link_;
};

QLabel* textLabel(QWidget* parent, const char* name, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// Rows of the schedule list: the check box, then the text wrapped 2 pixels
// inside the row with its tabs expanded; every row as high as two lines.
class TScheduleRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws in two passes: the style paints the row without its text, then the text is painted
    // here with wrapping and tab expansion.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The text is kept before it is cleared from the option; otherwise the style would draw it
        // too and the two copies would overlap.
        const QString text = opt.text;
        opt.text.clear();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).adjusted(2, 2, -2, -2);
        painter->save();
        const bool selected = opt.state & QStyle::State_Selected;
        // The pen follows the row's state, so text turns to the disabled colours with the list and
        // stays readable on the highlight of a selected row.
        painter->setPen(opt.palette.color(opt.state & QStyle::State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                          selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, text);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The base class supplies the width; its height is replaced so that long captions do not
        // make rows of different heights.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowHeight(option.fontMetrics));
        return size;
    }

    // Two text lines plus the 2-pixel inset at top and bottom that paint() applies. With a line
    // spacing of 15 a row is 2 * 15 + 4 = 34 pixels high.
    static int RowHeight(const QFontMetrics& metrics) { return 2 * metrics.lineSpacing() + 4; }
};

}  // namespace

// ---- Autorun and Schedule ----

TAutoRunPage::TAutoRunPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    // One link with its explanation. The offset is the distance from this page to its subpage in
    // the page table, so it depends on the order of that table.
    struct Link {
        const char* label;
        const char* caption;
        const char* info;
        const char* infoText;
        void (TAutoRunPage::*click)();
        int offset;
    };
    const Link links[] = {
        {"AutoRunInternalSchedulerLabel", "Internal Scheduler", "AutoRunInternalSchedulerInfoLabel",
         "Run the Task using the Internal Scheduler.", &TAutoRunPage::AutoRunInternalSchedulerLabelClick, 1},
        {"AutoRunMediaDetectLabel", "Media Detect & Run", "AutoRunMediaDetectInfoLabel",
         "Run the Task on specific media, when detected (Flash disks, CD, DVD, etc.).",
         &TAutoRunPage::AutoRunMediaDetectLabelClick, 2},
        {"AutoRunFolderMonitorLabel", "Folder Monitor", "AutoRunFolderMonitorInfoLabel",
         "Run the Task when folder contents change.", &TAutoRunPage::AutoRunFolderMonitorLabelClick, 3},
        {"AutoRunHotKeyLabel", "Hot Key", "AutoRunHotKeyInfoLabel", "Run the Task with a desktop-wide global Hot Key.",
         &TAutoRunPage::AutoRunHotKeyLabelClick, 4},
        {"AutoRunTaskSchedulerLabel", "systemd Timer", "AutoRunTaskSchedulerInfoLabel",
         "Run the Task from a systemd user timer.", &TAutoRunPage::AutoRunTaskSchedulerLabelClick, 5},
    };
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    Body()->addLayout(grid);
    int row = 0;
    for (const Link& link : links) {
        auto* image = new QLabel(this);
        // Derives the picture's object name from the label's: "AutoRunHotKeyLabel" gives
        // "AutoRunHotKeyImage".
        image->setObjectName(QString::fromLatin1(link.label).replace("Label", "Image"));
        // The icon comes from the subpage's own entry in the page table, so the link shows the
        // same picture number as that entry.
        const int icon = TaskPropPages()[static_cast<std::size_t>(kIndex + link.offset)].icon;
        const QPixmap picture(QString::fromLatin1(kNavigatorImage) + QString::number(icon));
        if (!picture.isNull()) image->setPixmap(picture.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // The size is fixed even when the picture could not be loaded, which keeps the captions
        // aligned in the second column.
        image->setFixedSize(18, 18);
        grid->addWidget(image, row, 0, 2, 1, Qt::AlignTop);
        auto* label = new TClickLabel(link.label, QString::fromUtf8(link.caption), this, true);
        // The member pointer is copied into the lambda, because the array it comes from is gone
        // once the constructor returns.
        label->OnClick = [this, click = link.click] { Form().RunHandler([&] { (this->*click)(); }); };
        grid->addWidget(label, row, 1);
        auto* info = textLabel(this, link.info, link.infoText);
        info->setWordWrap(true);
        grid->addWidget(info, row + 1, 1);
        grid->setRowMinimumHeight(row + 2, 10);
        // A link takes three grid rows: caption, explanation and a 10-pixel gap. The third link
        // therefore has its caption in row 6, its explanation in row 7 and its gap in row 8, with
        // the picture spanning rows 6 and 7.
        row += 3;
    }
    grid->setColumnStretch(1, 1);
}

// Counts from the selected page, not from kIndex, so the offsets lead to the intended subpages
// while this page is the selected one. A result outside the page table is ignored, which also
// protects the lookup below.
void TAutoRunPage::showSubPage(int offset)
{
    const int page = Form().SelectedPageIndex() + offset;
    if (page < 0 || page >= kTaskPropPageCount) return;
    Form().ShowPageAndFocus(page, TaskPropPages()[static_cast<std::size_t>(page)].tabSheet);
}

void TAutoRunPage::AutoRunInternalSchedulerLabelClick()
{
    showSubPage(1);
}

void TAutoRunPage::AutoRunMediaDetectLabelClick()
{
    showSubPage(2);
}

void TAutoRunPage::AutoRunFolderMonitorLabelClick()
{
    showSubPage(3);
}

void TAutoRunPage::AutoRunHotKeyLabelClick()
{
    showSubPage(4);
}

void TAutoRunPage::AutoRunTaskSchedulerLabelClick()
{
    showSubPage(5);
}

// ---- Internal Schedule ----

TInternalSchedulePage::TInternalSchedulePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* title = new TClickLabel("InternalScheduleLabel1", "Autorun using the internal Schedule:", this, false);
    title->OnClick = [this] { Form().RunHandler([this] { TaskScheduleRadioButtonClick(); }); };
    Body()->addWidget(title);

    auto* row = new QHBoxLayout;
    Body()->addLayout(row);
    list_ = new QListWidget(this);
    list_->setObjectName("InternalScheduleListBox");
    list_->setItemDelegate(new TScheduleRowDelegate(list_));
    // Holds because the delegate gives rows one height for a given font; the view can then measure
    // one row instead of all of them.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Leaves room for eight rows, so with rows of 34 pixels the list is at least 272 pixels high.
    list_->setMinimumHeight(8 * TScheduleRowDelegate::RowHeight(list_->fontMetrics()));
    title->setBuddy(list_);
    row->addWidget(list_, 1);
    auto* buttons = new QVBoxLayout;
    row->addLayout(buttons);
    const std::pair<const char*, const char*> captions[] = {
        {"InternalScheduleAddButton", "&Add..."},
        {"InternalScheduleModifyButton", "&Modify..."},
        {"InternalScheduleRemoveButton", "&Remove..."},
    };
    for (const auto& [name, caption] : captions) MakeButton(name, buttons)->setText(QString::fromUtf8(caption));
    buttons->addStretch(1);
    QCheckBox* skip = MakeCheckBox("InternalScheduleSkipMissedCheckBox");
    skip->setText("Skip an item in the schedule, if it misses its time");

    connect(list_, &QListWidget::itemSelectionChanged, this,
            [this] { Form().RunHandler([this] { InternalScheduleListBoxClick(); }); });
    // itemChanged reports a change to a row's data whether the user or the code made it. filling_
    // keeps a rebuild of the list from being taken for a tick by the user.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* changed) {
        if (!filling_) Form().RunHandler([&] { InternalScheduleListBoxClickCheck(changed); });
    });
    connect(list_, &QListWidget::itemDoubleClicked, this,
            [this] { Form().RunHandler([this] { InternalScheduleModifyButtonClick(); }); });
    const std::pair<const char*, void (TInternalSchedulePage::*)()> clicks[] = {
        {"InternalScheduleAddButton", &TInternalSchedulePage::InternalScheduleAddButtonClick},
        {"InternalScheduleModifyButton", &TInternalSchedulePage::InternalScheduleModifyButtonClick},
        {"InternalScheduleRemoveButton", &TInternalSchedulePage::InternalScheduleRemoveButtonClick},
    };
    // The init-capture copies the handler out of the local table, since the lambda outlives this
    // constructor.
    for (const auto& [name, handler] : clicks)
        connect(findChild<QPushButton*>(name), &QPushButton::clicked, this,
                [this, handler = handler] { Form().RunHandler([&] { (this->*handler)(); }); });
}

void TInternalSchedulePage::LoadSkipMissed(TTask& task)
{
    findChild<QCheckBox*>("InternalScheduleSkipMissedCheckBox")->setChecked(task.ScheduleSkipMissed);
}

// Stamps the task with the current time on each store, even if the check box has not changed.
void TInternalSchedulePage::StoreSkipMissed(TTask& task)
{
    task.ScheduleSkipMissed = findChild<QCheckBox*>("InternalScheduleSkipMissedCheckBox")->isChecked();
    task.ScheduleSavedAt = platform::now();
}

// Compares the row's stored pointer with the addresses of the items now in the schedule, and does
// not dereference it first. A row left over from a deleted item thus gives null instead of a
// dangling pointer, provided the items keep their addresses while they are in the list.
TTaskScheduleItem* TInternalSchedulePage::RowItem(const QListWidgetItem* row) const
{
    if (!row) return nullptr;
    auto* item = static_cast<TTaskScheduleItem*>(row->data(Qt::UserRole).value<void*>());
    const TTaskScheduleList& schedule = Form().Task().Schedule;
    for (std::size_t i = 0; i < schedule.Count(); ++i)
        if (&schedule[i] == item) return item;
    return nullptr;
}

// Rebuilds all rows from the form's task, so it has to follow each change to the schedule. The new
// rows start unselected, which is why the callers then run InternalScheduleListBoxClick to bring
// the buttons in line.
void TInternalSchedulePage::UpdateSchedulesListBox()
{
    TTaskScheduleList& schedule = Form().Task().Schedule;
    filling_ = true;
    list_->clear();
    for (std::size_t i = 0; i < schedule.Count(); ++i) {
        auto* row = new QListWidgetItem(platform::toQString(schedule[i].GetStrCaption()));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(schedule[i].Enabled ? Qt::Checked : Qt::Unchecked);
        // The row carries the address of the item itself rather than its index; RowItem checks
        // that address before anyone uses it.
        row->setData(Qt::UserRole, QVariant::fromValue(static_cast<void*>(&schedule[i])));
        // The list takes ownership of the row and deletes it at the next clear().
        list_->addItem(row);
    }
    filling_ = false;
}

void TInternalSchedulePage::InternalScheduleListBoxClick()
{
    // The current row need not be selected: a Ctrl+click can deselect it while it stays current,
    // so both conditions are tested.
    const bool selected = list_->currentItem() && list_->currentItem()->isSelected();
    findChild<QPushButton*>("InternalScheduleModifyButton")->setEnabled(selected);
    findChild<QPushButton*>("InternalScheduleRemoveButton")->setEnabled(selected);
}

void TInternalSchedulePage::InternalScheduleListBoxClickCheck(QListWidgetItem* row)
{
    // The row whose box changed, whether or not it is the selected one.
    if (TTaskScheduleItem* item = RowItem(row)) item->Enabled = row->checkState() == Qt::Checked;
}

// The new item stays outside the schedule until the editor is accepted, so cancelling leaves the
// task's list and the rows untouched. On success ownership passes to the schedule, and the rows
// are then rebuilt to show it.
void TInternalSchedulePage::InternalScheduleAddButtonClick()
{
    auto item = std::make_unique<TTaskScheduleItem>();
    if (!EditScheduleItemThroughEditor(*item)) return;  // the item goes with `item`
    Form().Task().Schedule.Add(std::move(item));
    UpdateSchedulesListBox();
    InternalScheduleListBoxClick();
}

// Also reached by a double click on a row. The editor works on the task's own item, not on a copy;
// the rows are rebuilt after it is accepted because the caption may have changed.
void TInternalSchedulePage::InternalScheduleModifyButtonClick()
{
    QListWidgetItem* row = list_->currentItem();
    if (!row || !row->isSelected()) return;
    TTaskScheduleItem* item = RowItem(row);
    if (!item || !EditScheduleItemThroughEditor(*item)) return;
    UpdateSchedulesListBox();
    InternalScheduleListBoxClick();
}

void TInternalSchedulePage::InternalScheduleRemoveButtonClick()
{
    QListWidgetItem* row = list_->currentItem();
    if (!row || !row->isSelected()) return;
    TTaskScheduleItem* item = RowItem(row);
    if (!item) return;
    const platform::ui::MessageAnswer answer = platform::ui::showMessage(
        GetLangString("Confirmation", "strConfirmation"),
        FormatLangText("Remove this Schedule (%s) from the list?", "strProgectPropScheduleRemoveConfirm",
                       {item->GetStrCaption()}),
        platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo, platform::ui::windowHandle(&Form()));
    // Closing the box in any way other than Yes keeps the item.
    if (answer != platform::ui::MessageAnswer::Yes) return;
    TTaskScheduleList& schedule = Form().Task().Schedule;
    // The box ran an event loop: look the item up again.
    for (std::size_t i = 0; i < schedule.Count(); ++i) {
        // Only addresses are compared here, so an item that disappeared while the box was open is
        // simply not found and nothing is deleted.
        if (&schedule[i] != item) continue;
        schedule.Delete(i);
        break;
    }
    UpdateSchedulesListBox();
    InternalScheduleListBoxClick();
}

// Does what InternalScheduleListBoxClick does and also enables Add. The systemd timer page calls
// it on this page as well, so it must not assume that this page is visible.
void TInternalSchedulePage::TaskScheduleRadioButtonClick()
{
    const bool selected = list_->currentItem() && list_->currentItem()->isSelected();
    findChild<QPushButton*>("InternalScheduleModifyButton")->setEnabled(selected);
    findChild<QPushButton*>("InternalScheduleRemoveButton")->setEnabled(selected);
    findChild<QPushButton*>("InternalScheduleAddButton")->setEnabled(true);
}

// ---- Media SmartDetect ----

TMediaDetectPage::TMediaDetectPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    QCheckBox* use = MakeCheckBox("MediaDetectUseCheckBox");
    use->setText("SmartDetect: Run the Task when the following disk is detected:");

    auto* boxes = new QGridLayout;
    boxes->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(boxes);
    const std::array<std::pair<const char*, const char*>, 3> fields = {{
        {"MediaDetectDriveLabel", "Mount point:"},
        {"MediaDetectVolumeLabelLabel", "Volume Label:"},
        {"MediaDetectVolumeSNLabel", "Volume Serial Number:"},
    }};
    const std::array<const char*, 3> edits = {"MediaDetectDriveEdit", "MediaDetectVolumeLabelEdit",
                                              "MediaDetectVolumeSNEdit"};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        auto* label = textLabel(this, fields[i].first, fields[i].second);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(edits[i]));
        label->setBuddy(edit);
        boxes->addWidget(label, static_cast<int>(i), 0);
        boxes->addWidget(edit, static_cast<int>(i), 1);
    }
    auto* testRow = new QHBoxLayout;
    Body()->addLayout(testRow);
    auto* optional = textLabel(this, "MediaDetectOptionalLabel",
                               "* You can leave up to two unused/variable fields above blank.");
    optional->setWordWrap(true);
    testRow->addWidget(optional, 1);
    MakeButton("MediaDetectTestButton", testRow)->setText("Test SmartDetect...");

    Body()->addWidget(textLabel(this, "MediaDetectListLabel", "Currently available drives:"));
    // The panel is what a listing disables, so the enabling rules may set
    // the list's own state meanwhile.
    listPanel_ = new QWidget(this);
    listPanel_->setObjectName("MediaDetectListPanel");
    auto* panelLayout = new QVBoxLayout(listPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    list_ = new QTreeWidget(listPanel_);
    list_->setObjectName("MediaDetectListView");
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({"Disk", "Type", "Size", "S/N", "Status"});
    list_->header()->setSectionsClickable(false);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAllColumnsShowFocus(true);
    list_->setMinimumHeight(110);
    // Gives the inactive state the active highlight colours, so the chosen drive stays as clearly
    // marked when the window loses activation.
    QPalette palette = list_->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    list_->setPalette(palette);
    panelLayout->addWidget(list_, 1);
    auto* addRow = new QHBoxLayout;
    panelLayout->addLayout(addRow);
    addRow->addStretch(1);
    MakeButton("MediaDetectAddButton", addRow)->setText("Add to SmartDetect");
    Body()->addWidget(listPanel_);

    MakeCheckBox("MediaDetectNoMediaNoRunCheckBox")->setText("Skip Task if this disk is not present");

    arrivalTimer_ = new QTimer(this);
    arrivalTimer_->setObjectName("SmartDetectDeviceArrivalTimer");
    arrivalTimer_->setInterval(kDeviceArrivalInterval);
    // Single shot, so that a burst of mount changes ends in one reload; HandleDeviceChange
    // restarts the count.
    arrivalTimer_->setSingleShot(true);
    connect(arrivalTimer_, &QTimer::timeout, this,
            [this] { Form().RunHandler([this] { SmartDetectDeviceArrivalTimerTimer(); }); });
    testTimer_ = new QTimer(this);
    testTimer_->setObjectName("SmartDetectTestTimer");
    testTimer_->setInterval(kSmartDetectTestInterval);
    testTimer_->setSingleShot(true);
    connect(testTimer_, &QTimer::timeout, this, [this] { SmartDetectTestTimerTimer(); });

    connect(findChild<QPushButton*>("MediaDetectAddButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { MediaDetectAddButtonClick(); }); });
    connect(list_, &QTreeWidget::itemDoubleClicked, this,
            [this] { Form().RunHandler([this] { MediaDetectAddButtonClick(); }); });
    connect(findChild<QPushButton*>("MediaDetectTestButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { MediaDetectTestButtonClick(); }); });
    // Closing the dialog drops a listing still running.
    connect(&Form(), &QDialog::finished, this, [this] {
        // closed_ stops later reloads, for instance from an arrival timer that is still running.
        // Nothing on this page clears it again, so a page serves one opening of the dialog.
        closed_ = true;
        stopDriveListing();
    });

    // The first function lists the mount points now present. The arrival callback is left empty,
    // because this page reacts through the change handler set below and reads the drives afresh.
    mountWatch_ = std::make_unique<platform::files::VolumeArrivalWatch>(
        [] {
            std::vector<std::string> points;
            for (const TVolumeIdentity& volume : CurrentVolumesProvider()->Volumes()) points.push_back(volume.DriveLetter);
            return points;
        },
        [](const std::string&) {});
    mountWatch_->setChangeHandler([this] { Form().RunHandler([this] { HandleDeviceChange(); }); });
}

// Defined here because the header only forward-declares the reader and the watch, and their
// unique_ptr members need the complete types to delete them.
TMediaDetectPage::~TMediaDetectPage()
{
    // The test ends with the dialog; a listing's late rows are dropped.
    if (testing_) SmartDetectTest() = {};
    stopDriveListing();
}

void TMediaDetectPage::LoadMediaDetect(TTask& task)
{
    findChild<QCheckBox*>("MediaDetectUseCheckBox")->setChecked(task.SmartDetectUse);
    findChild<QLineEdit*>("MediaDetectDriveEdit")->setText(platform::toQString(task.SmartDetectDriveLetter));
    findChild<QLineEdit*>("MediaDetectVolumeLabelEdit")->setText(platform::toQString(task.SmartDetectVolumeInfo));
    findChild<QLineEdit*>("MediaDetectVolumeSNEdit")->setText(platform::toQString(task.SmartDetectSerialNumber));
    findChild<QCheckBox*>("MediaDetectNoMediaNoRunCheckBox")->setChecked(task.SmartDetectNoMediaNoRun);
}

// Copies the texts as typed, without trimming. The test button calls this too, so pressing it
// already writes the current entries into the form's task.
void TMediaDetectPage::StoreMediaDetect(TTask& task)
{
    task.SmartDetectUse = findChild<QCheckBox*>("MediaDetectUseCheckBox")->isChecked();
    task.SmartDetectDriveLetter = findChild<QLineEdit*>("MediaDetectDriveEdit")->text().toStdString();
    task.SmartDetectVolumeInfo = findChild<QLineEdit*>("MediaDetectVolumeLabelEdit")->text().toStdString();
    task.SmartDetectSerialNumber = findChild<QLineEdit*>("MediaDetectVolumeSNEdit")->text().toStdString();
    task.SmartDetectNoMediaNoRun = findChild<QCheckBox*>("MediaDetectNoMediaNoRunCheckBox")->isChecked();
}

// list_ is null until the constructor has built the view; that counts as no selection.
bool TMediaDetectPage::DriveRowSelected() const
{
    return list_ && !list_->selectedItems().isEmpty();
}

// Runs whenever the page is shown; MediaDetectTabSheetShow makes sure that only the first showing
// starts a listing.
void TMediaDetectPage::showEvent(QShowEvent* event)
{
    TTaskPropPage::showEvent(event);
    Form().RunHandler([this] { MediaDetectTabSheetShow(); });
}

void TMediaDetectPage::MediaDetectTabSheetShow()
{
    if (DriveListLoaded) return;
    // Set before the repaint and the reload, so that a showing that arrives during either does not
    // start a second one. The repaint is immediate and puts the page on screen before the listing
    // begins.
    DriveListLoaded = true;
    Form().repaint();
    MediaDetectReloadDrives();
}

// Allows one listing at a time. Requests made during a listing merge into a single flag, so three
// mount changes meanwhile cause one further listing, not three. driveListingEnded undoes the
// disabled panel and the busy cursor set here.
void TMediaDetectPage::MediaDetectReloadDrives()
{
    if (closed_) return;
    if (reader_) {
        reloadPending_ = true;
        return;
    }
    list_->clear();
    listPanel_->setEnabled(false);
    Form().setCursor(Qt::BusyCursor);
    // Both callbacks touch widgets and so have to arrive on the GUI thread. The ending one must
    // not run before this assignment is complete, because it resets reader_, and a reader stored
    // after that would make the page look busy for good.
    reader_ = std::make_unique<TReadDrivesThread>(
        CurrentVolumesProvider(), [this](const TVolumeDetails& volume) { MediaDetectAddNewDrive(volume); },
        [this](const std::string& failure) { Form().RunHandler([&] { driveListingEnded(failure); }); });
}

// Restores the page first and reports afterwards, so that a failed listing still leaves the list
// enabled and the normal cursor back.
void TMediaDetectPage::driveListingEnded(const std::string& failure)
{
    // Comes first because a non-null reader_ means a listing is running: the reload below would
    // otherwise just set the pending flag again and return.
    reader_.reset();
    Form().unsetCursor();
    listPanel_->setEnabled(true);
    // Applies the form's enabling rules after the panel is enabled again, since the rows they
    // depend on have just changed.
    Form().CheckState();
    if (!failure.empty()) throw std::runtime_error(failure);  // shown by the handler's box
    if (reloadPending_) {
        // Cleared before the reload; left set, it would make the end of every listing start
        // another one.
        reloadPending_ = false;
        MediaDetectReloadDrives();
    }
}

// Dropping the pending flag matters as much as abandoning the reader: a listing that still reports
// its end must not start a new one. reader_ is kept here, so ListingDrives() does not turn false
// through this call.
void TMediaDetectPage::stopDriveListing()
{
    if (reader_) reader_->Abandon();
    reloadPending_ = false;
}

void TMediaDetectPage::MediaDetectAddNewDrive(const TVolumeDetails& volume)
{
    const TDriveRow row = DriveRowOf(volume);
    // Constructing the item with the tree as parent appends the row and hands its ownership to the
    // tree.
    auto* item = new QTreeWidgetItem(list_);
    for (std::size_t i = 0; i < row.Texts.size(); ++i) item->setText(static_cast<int>(i), platform::toQString(row.Texts[i]));
    // The identity is stored beside the visible texts, and its columns do not match the headings:
    // column 1 shows the type but carries the volume label, and column 2 shows the size but
    // carries the serial number. MediaDetectAddButtonClick reads the same positions, so the two
    // must change together.
    item->setData(0, Qt::UserRole, platform::toQString(row.Identity.DriveLetter));
    item->setData(1, Qt::UserRole, platform::toQString(row.Identity.VolumeLabel));
    item->setData(2, Qt::UserRole, platform::toQString(row.Identity.SerialNumber));
}

void TMediaDetectPage::MediaDetectAddButtonClick()
{
    const QList<QTreeWidgetItem*> selected = list_->selectedItems();
    // The check box is tested here as well as the selection, because a double click in the list
    // also leads here without going through the button.
    if (selected.isEmpty() || !findChild<QCheckBox*>("MediaDetectUseCheckBox")->isChecked()) return;
    const QTreeWidgetItem* row = selected.front();
    // Replaces all three fields, including with blanks where the drive has no value, so no part of
    // an earlier disk's identity remains.
    findChild<QLineEdit*>("MediaDetectDriveEdit")->setText(row->data(0, Qt::UserRole).toString());
    findChild<QLineEdit*>("MediaDetectVolumeLabelEdit")->setText(row->data(1, Qt::UserRole).toString());
    findChild<QLineEdit*>("MediaDetectVolumeSNEdit")->setText(row->data(2, Qt::UserRole).toString());
}

// Publishes the entered disk as the current test, then asks the user to insert it. The order
// matters: the entries are stored first because the test is filled from the task, not from the
// edit fields.
void TMediaDetectPage::MediaDetectTestButtonClick()
{
    TTask& task = Form().Task();
    StoreMediaDetect(task);
    // The test looks for the disk this task waits for.
    testTimer_->stop();
    SmartDetectTest() = {true, task.SmartDetectDriveLetter, task.SmartDetectVolumeInfo, task.SmartDetectSerialNumber};
    testing_ = true;
    platform::ui::showMessage(ProgramVersionInfo().ProductName,
                              GetLangString("SmartDetect: Please don't close this dialog and plug/insert removable "
                                            "disk to this computer.",
                                            "strTaskPropMediaDetectTest"),
                              platform::ui::MessageIcon::None, platform::ui::MessageButtons::Ok,
                              platform::ui::windowHandle(&Form()));
    // The countdown starts once the message is closed, so the test lasts for as long as the box
    // was open plus 2000 ms. A box closed after 10 seconds gives a test of about 12 seconds.
    testTimer_->start();
}

// Clears the shared test state and testing_ together, so the destructor will not reset a test that
// this page no longer owns.
void TMediaDetectPage::SmartDetectTestTimerTimer()
{
    testTimer_->stop();
    SmartDetectTest() = {};
    testing_ = false;
}

void TMediaDetectPage::HandleDeviceChange()
{
    // Starting a running timer restarts it, so the reload waits for one quiet second. Changes at
    // 0, 400 and 900 ms lead to one reload at about 1900 ms.
    arrivalTimer_->start();
}

void TMediaDetectPage::SmartDetectDeviceArrivalTimerTimer()
{
    arrivalTimer_->stop();
    MediaDetectReloadDrives();
}

// ---- Folder Monitor ----

namespace {

// Ties a check box to the bool it edits through a pointer to member, so one loop can load or store
// them all.
struct MonitorBox {
    const char* name;
    const char* caption;
    bool TTaskFoldersMonitor::*field;
};
// The constructor, load and store all walk this table. Its first and last places have a special
// meaning in the constructor, so a new kind of change belongs between them.
constexpr std::array<MonitorBox, 8> kMonitorBoxes = {{
    {"FolderMonitorUseCheckBox", "Start the Task if a change is detected in:", &TTaskFoldersMonitor::Use},
    {"FolderMonitorFileNameCheckBox", "Filenames", &TTaskFoldersMonitor::MonitorFileName},
    {"FolderMonitorFolderNameCheckBox", "Subfolder names", &TTaskFoldersMonitor::MonitorFolderName},
    {"FolderMonitorAttributesCheckBox", "Attributes", &TTaskFoldersMonitor::MonitorAttributes},
    {"FolderMonitorSizeCheckBox", "Size", &TTaskFoldersMonitor::MonitorSize},
    {"FolderMonitorLastWriteCheckBox", "Modification Date/Time", &TTaskFoldersMonitor::MonitorLastWrite},
    {"FolderMonitorSecurityCheckBox", "Security Attributes", &TTaskFoldersMonitor::MonitorSecurity},
    {"FolderMonitorDoWaitCheckBox", "Wait:", &TTaskFoldersMonitor::DoWait},
}};

}  // namespace

TFolderMonitorPage::TFolderMonitorPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* kinds = new QVBoxLayout;
    kinds->setContentsMargins(20, 0, 0, 0);
    // The entries must be taken by reference, because first and last are recognised by their
    // addresses in the table. Of the eight entries, number 0 stands unindented, 1 to 6 go into the
    // indented column, and 7 ends the loop because it shares a row with the seconds field.
    for (const MonitorBox& box : kMonitorBoxes) {
        const bool first = &box == &kMonitorBoxes.front();
        const bool wait = &box == &kMonitorBoxes.back();
        if (wait) break;
        MakeCheckBox(box.name, first ? nullptr : kinds)->setText(QString::fromUtf8(box.caption));
        // The column is added right after the first box, which places the indented boxes beneath
        // it.
        if (first) Body()->addLayout(kinds);
    }
    auto* waitRow = new QHBoxLayout;
    waitRow->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(waitRow);
    MakeCheckBox(kMonitorBoxes.back().name, waitRow)->setText(QString::fromUtf8(kMonitorBoxes.back().caption));
    MakeSpinBox("FolderMonitorWaitSecondsEdit", "FolderMonitorWaitSecondsUpDown", waitRow)->setMinimumWidth(70);
    waitRow->addWidget(textLabel(this, "FolderMonitorWaitLabel", "seconds before running the Task"));
    waitRow->addStretch(1);
}

// A task without a FoldersMonitor leaves the controls as they are; StoreFolderMonitor likewise
// creates none.
void TFolderMonitorPage::LoadFolderMonitor(TTask& task)
{
    if (!task.FoldersMonitor) return;
    const TTaskFoldersMonitor& monitor = *task.FoldersMonitor;
    for (const MonitorBox& box : kMonitorBoxes) findChild<QCheckBox*>(box.name)->setChecked(monitor.*box.field);
    SetSpinValue(findChild<QSpinBox*>("FolderMonitorWaitSecondsEdit"), monitor.WaitSeconds);
}

void TFolderMonitorPage::StoreFolderMonitor(TTask& task)
{
    if (!task.FoldersMonitor) return;
    TTaskFoldersMonitor& monitor = *task.FoldersMonitor;
    for (const MonitorBox& box : kMonitorBoxes) monitor.*box.field = findChild<QCheckBox*>(box.name)->isChecked();
    monitor.WaitSeconds = findChild<QSpinBox*>("FolderMonitorWaitSecondsEdit")->value();
}

// ---- System scheduler ----

TMSSchedulePage::TMSSchedulePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* title = new TClickLabel("MSScheduleLabel1", "Autorun using systemd user timers:", this, false);
    title->OnClick = [this] {
        // Calls the handler of the internal schedule page, so the click updates that page's
        // buttons and none on this one. That page has to exist by the time the label is clicked.
        Form().RunHandler([this] { Form().GetPage<TInternalSchedulePage>().TaskScheduleRadioButtonClick(); });
    };
    Body()->addWidget(title);
    unavailable_ = new QLabel(this);
    unavailable_->setObjectName("MSScheduleUnavailableLabel");
    unavailable_->setWordWrap(true);
    // Stays hidden unless CreateSchedulerLink finds the scheduler unavailable.
    unavailable_->hide();
    Body()->addWidget(unavailable_);
    auto* row = new QHBoxLayout;
    Body()->addLayout(row);
    // This initial text remains until a linked update replaces it, so it is also what stands here
    // without a scheduler.
    memo_ = new QPlainTextEdit("No triggers set", this);
    memo_->setObjectName("MSScheduleMemo");
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo_->setMinimumHeight(150);
    row->addWidget(memo_, 1);
    auto* buttons = new QVBoxLayout;
    row->addLayout(buttons);
    MakeButton("MSScheduleAddButton", buttons)->setText("&Add/Modify...");
    MakeButton("MSScheduleRemoveButton", buttons)->setText("&Remove...");
    buttons->addStretch(1);

    connect(findChild<QPushButton*>("MSScheduleAddButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { MSScheduleAddButtonClick(); }); });
    connect(findChild<QPushButton*>("MSScheduleRemoveButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { MSScheduleRemoveButtonClick(); }); });
}

// Defaulted here rather than in the header, where TTaskSchedulerControl is incomplete and the
// unique_ptr could not delete it.
TMSSchedulePage::~TMSSchedulePage() = default;

// Until this has run with the scheduler available there is no link, and the button handlers and
// the view update return without doing anything.
void TMSSchedulePage::CreateSchedulerLink(TTask& task)
{
    if (TaskSchedulerAvailable()) {
        link_ = std::make_unique<TTaskSchedulerControl>(task.Name, task.ID);
        UpdateMSTaskSchedulerView();
        return;
    }
    for (const char* name : {"MSScheduleAddButton", "MSScheduleRemoveButton"})
        findChild<QPushButton*>(name)->setEnabled(false);
    // The buttons say nothing of why they are off.
    unavailable_->setText(QString::fromStdString(GetLangString(
        "No systemd user manager can be reached, so no timer can be made for this task.", "strMsSchedulerUnavailable")));
    unavailable_->show();
}

// Asks about availability again at each use, so a link made at opening is not used once the
// scheduler can no longer be reached.
bool TMSSchedulePage::linked() const
{
    return TaskSchedulerAvailable() && link_ != nullptr;
}

void TMSSchedulePage::MSScheduleAddButtonClick()
{
    if (!linked()) return;
    link_->AddOrEditWorkItem(&Form());
    // The view is read again whatever the outcome of the editing, so it shows what the link now
    // reports.
    UpdateMSTaskSchedulerView();
}

void TMSSchedulePage::MSScheduleRemoveButtonClick()
{
    if (!linked()) return;
    link_->RemoveWorkItem();
    UpdateMSTaskSchedulerView();
}

// Turns the link's text into plain lines for the memo: "A\r\nB\rC\r\n" first loses its trailing
// line break and then becomes "A\nB\nC". An empty text empties the memo.
void TMSSchedulePage::UpdateMSTaskSchedulerView()
{
    if (!linked()) return;
    QString text = QString::fromStdString(link_->GetTriggersText());
    while (text.endsWith('\r') || text.endsWith('\n')) text.chop(1);
    // The pairs must be replaced before the single carriage returns; the other way round, each
    // "\r\n" would become two line breaks and leave blank lines.
    text.replace("\r\n", "\n").replace('\r', '\n');
    memo_->setPlainText(text);
}
