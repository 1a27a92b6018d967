/*
 * Runs the modal editor for one task, from the first refusal checks to the stored or restored
 * result. EditTaskProperties writes a registry snapshot, builds the form, runs the load steps and
 * calls exec; OK leads to the store steps, and a dialog closed any other way reloads the task from
 * the snapshot. The form keeps pages_ and nodes_ as parallel lists, so one index names a page, its
 * navigator node and its place in the stack. Controls are found by object name: CheckState gathers
 * their values into a plain input, lets ComputeTaskPropState decide, and applies the answer to the
 * widgets.
 */
#include "backup/ui/taskprop/TaskProp.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "backup/model/FolderNesting.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/taskprop/ObjectPassword.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/MessageBox.h"
#include "platform/core/QtText.h"

namespace {

using platform::ui::MessageAnswer;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

// Upper limit of the pictures tried, numbered 0 to 32; loading ends sooner at the first number
// that has no picture.
constexpr int kNavigatorImageCount = 33;

// Hands out a reference to a function-local static, which is how SetNavigatorImagesPrefix can
// replace the value. The picture's number is appended directly, so the first name tried ends in
// "ImageList_0".
std::string& navigatorImagesPrefix()
{
    static std::string prefix = ":/icons/taskprops/ICON_TaskPropsImageList_";
    return prefix;
}

// Page index kept for the life of the process: an accepted edit writes it and the next dialog
// opens on it.
int& rememberedPage()
{
    static int page = 0;
    return page;
}

// Takes the English text first and the key second. Both are string views, so swapped arguments
// would still compile.
std::string text(std::string_view english, std::string_view key)
{
    return GetLangString(english, key);
}

void showError(const std::string& message)
{
    platform::ui::showMessage(text("Error", "strError"), message, MessageIcon::Error);
}

MessageAnswer askWarning(const std::string& message)
{
    return platform::ui::showMessage(text("Warning!", "strWarning"), message, MessageIcon::Warning,
                                     MessageButtons::YesNoCancel);
}

// True for an empty string as well, since all_of over nothing is true. Every byte up to the space
// (32) counts as blank, tabs and line breaks included. The unsigned char parameter matters: as
// signed values, UTF-8 bytes above 127 would be negative and pass for blanks.
bool isBlank(const std::string& value)
{
    return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c <= ' '; });
}

// Makes the page of each index; the order is the navigator's.
using PageMaker = TTaskPropPage* (*)(TTaskPropertiesForm&);
// The page is allocated without an owner here; adding it to the stacked widget gives it a Qt
// parent, which deletes it.
template <class Page>
TTaskPropPage* makePage(TTaskPropertiesForm& form)
{
    return new Page(form);
}
// Must stay in step with the tp... indexes and with TaskPropPages(), because a node's position is
// used directly as the stack index. An entry too many does not compile, but one too few leaves a
// null pointer at the end, which the constructor would call.
constexpr std::array<PageMaker, kTaskPropPageCount> kPageMakers = {
    makePage<TGeneralPage>,     makePage<TSourcePage>,      makePage<TDestPage>,
    makePage<TFileFilterPage>,  makePage<TCompressPage>,    makePage<TCryptPage>,
    makePage<TVersionsPage>,    makePage<TObsoletePage>,    makePage<TOptionsPage>,
    makePage<TErrorPage>,       makePage<TAutoRunPage>,     makePage<TInternalSchedulePage>,
    makePage<TMediaDetectPage>, makePage<TFolderMonitorPage>, makePage<THotKeyPage>,
    makePage<TMSSchedulePage>,  makePage<TAdvancedPage>,    makePage<TRunPage>,
    makePage<TDialPage>,        makePage<THardwarePage>,    makePage<TBandwidthPage>,
    makePage<TPasswordPage>,    makePage<TLogPage>,         makePage<TEventsPage>,
    makePage<TPerformancePage>, makePage<TPowerPage>,       makePage<TEmailPage>,
};

// Looks up the dialog's parent by object name among the top-level widgets. With no match the
// result is null and the dialog opens without a parent.
QWidget* mainWindowWidget()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("VellumkeepMainForm")) return widget;
    return nullptr;
}

}  // namespace

// The snapshot that Cancel reloads. The key goes first, so that nothing of
// an earlier task's snapshot survives; any write that fails refuses it.
bool TakeEditSnapshot(TTask& task)
{
    // The registry object given to the callback goes unused, because the task saves itself by key
    // name.
    return ReplaceSnapshotKey(kEditTaskKey, [&task](TSafeRegistry&) { return task.SaveToRegistry(kEditTaskKey); });
}

// Returns what `save` returns, and does not call it when the old key cannot be deleted. A
// DatabaseError becomes false; other exceptions pass to the caller. After false the key may be
// gone or half written, so it must not be loaded from.
bool ReplaceSnapshotKey(std::string_view key, const std::function<bool(TSafeRegistry&)>& save)
{
    try {
        TSafeRegistry reg;
        if (reg.keyExists(key) && !reg.deleteKey(key)) return false;
        return save(reg);
    } catch (const platform::registry::DatabaseError&) {
        return false;
    }
}

// ---- The form ----

TTaskPropertiesForm::TTaskPropertiesForm(TTask& task, QWidget* parent) : QDialog(parent), task_(task)
{
    setObjectName("TaskPropertiesForm");
    setWindowTitle("Vellumkeep Task Properties - []");
    setProperty(kHelpKeywordProperty, platform::toQString(kTaskPropHelpKeyword));
    // On Windows the hint gives the window a thin border that cannot be dragged to another size;
    // the context help button is taken off the title bar.
    setWindowFlags((windowFlags() | Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout;
    layout->addLayout(middle, 1);

    navigator_ = new QTreeWidget(this);
    navigator_->setObjectName("NavigatorTree");
    navigator_->setHeaderHidden(true);
    // The tree serves as a fixed list of pages: with decoration, expanding and double-click
    // expansion off, the user cannot fold a branch and lose the pages under it. FormCreate opens
    // the branches from code.
    navigator_->setRootIsDecorated(false);
    navigator_->setItemsExpandable(false);
    navigator_->setExpandsOnDoubleClick(false);
    navigator_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    navigator_->setSelectionMode(QAbstractItemView::SingleSelection);
    navigator_->setSelectionBehavior(QAbstractItemView::SelectRows);
    navigator_->setAllColumnsShowFocus(true);
    navigator_->setIndentation(14);
    navigator_->setIconSize(QSize(16, 16));
    navigator_->setFixedWidth(200);
    // The selection stays as visible when the tree loses the focus.
    QPalette palette = navigator_->palette();
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
    navigator_->setPalette(palette);
    middle->addWidget(navigator_);

    pageControl_ = new QStackedWidget(this);
    pageControl_->setObjectName("PageControl");
    pageControl_->setFrameShape(QFrame::StyledPanel);
    middle->addWidget(pageControl_, 1);
    // While a page's constructor runs, the form has its navigator and stack but no nodes, buttons
    // or timer yet, so page constructors must not reach for those.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        pages_[i] = kPageMakers[i](*this);
        pageControl_->addWidget(pages_[i]);
    }
    buildNavigator();

    auto* bottom = new QWidget(this);
    bottom->setObjectName("BottomPanel");
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    okButton_ = new QPushButton("&OK", bottom);
    okButton_->setObjectName("OkButton");
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton("&Cancel", bottom);
    cancelButton_->setObjectName("CancelButton");
    helpButton_ = new QPushButton("&Help", bottom);
    helpButton_->setObjectName("HelpButton");
    // Without autoDefault these two buttons do not become the default when they get the focus, so
    // Enter keeps meaning OK.
    helpButton_->setAutoDefault(false);
    cancelButton_->setAutoDefault(false);
    for (QPushButton* button : {okButton_, cancelButton_, helpButton_}) buttons->addWidget(button);
    layout->addWidget(bottom);

    connect(okButton_, &QPushButton::clicked, this, [this] { RunHandler([this] { OkButtonClick(); }); });
    // Needs no RunHandler: reject only ends exec, and the task is restored afterwards in
    // EditTaskProperties.
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton_, &QPushButton::clicked, this, [this] { RunHandler([this] { HelpButtonClick(); }); });
    // Clicks, arrow keys and SelectPage all end in this signal, so changing the page has a single
    // path.
    connect(navigator_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                RunHandler([&] { NavigatorTreeChange(current, previous); });
            });
    // The pages must exist by now, because their controls are looked up by name and a name that is
    // not found is passed over silently.
    connectCheckState();
    expandTimer_ = new QTimer(this);
    expandTimer_->setObjectName("ExpandVariablesTimer");
    // A tick is delivered only while an event loop runs, so the 300 ms beat normally begins with
    // exec, after the load steps.
    expandTimer_->setInterval(300);
    connect(expandTimer_, &QTimer::timeout, this, [this] { RunHandler([this] { ExpandVariablesTimerTimer(); }); });
    expandTimer_->start();
    resize(760, 540);

    // Comes last because it translates the widgets, fills lists on several pages and sets the
    // nodes' icons, all of which must exist. It is not wrapped in RunHandler, so an exception here
    // leaves the constructor and no form comes into being.
    FormCreate();
}

TTaskPropertiesForm::~TTaskPropertiesForm() = default;

// Relies on each parent standing before its children in the table. A row with parent 0 hangs under
// nodes_[0]; a row naming a parent that comes later makes at() throw std::out_of_range. A negative
// parent gives a top-level node.
void TTaskPropertiesForm::buildNavigator()
{
    const auto& table = TaskPropPages();
    nodes_.clear();
    for (const TTaskPropPageInfo& info : table) {
        QTreeWidgetItem* item = info.parent < 0
                                    ? new QTreeWidgetItem(navigator_)
                                    : new QTreeWidgetItem(nodes_.at(static_cast<std::size_t>(info.parent)));
        item->setText(0, platform::toQString(info.caption));
        nodes_.push_back(item);
    }
}

// Buttons are connected through clicked, which setChecked does not send, so code that ticks a box
// does not start CheckState again. Tree lists report each change of selection, made by the user or
// by code. A name without a control, or with one of another kind, is skipped.
void TTaskPropertiesForm::connectCheckState()
{
    for (const std::string& name : CheckStateClickNames()) {
        QWidget* control = Control(name);
        auto run = [this] { RunHandler([this] { CheckState(); }); };
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            connect(button, &QAbstractButton::clicked, this, run);
        else if (auto* list = qobject_cast<QTreeWidget*>(control))
            connect(list, &QTreeWidget::itemSelectionChanged, this, run);
    }
}

// Loads pictures 0, 1, 2 and so on and stops at the first one missing, so the vector has no gaps
// and a page's icon number indexes it directly. The result is false only when not even picture 0
// can be loaded.
bool TTaskPropertiesForm::loadNavigatorImages()
{
    std::vector<QIcon> images;
    for (int i = 0; i < kNavigatorImageCount; ++i) {
        const QPixmap picture(QString::fromStdString(navigatorImagesPrefix() + std::to_string(i)));
        if (picture.isNull()) break;
        images.emplace_back(picture);
    }
    if (images.empty()) return false;
    const auto& table = TaskPropPages();
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        // A negative icon number turns into a huge one in this cast, so the test below skips it
        // just like a number that is too large. With 10 pictures loaded, icon 12 is skipped and
        // the page goes without.
        const auto icon = static_cast<std::size_t>(table[i].icon);
        if (icon >= images.size()) continue;
        nodes_[i]->setIcon(0, images[icon]);
        pages_[i]->SetTopImage(images[icon].pixmap(32, 32));
    }
    return true;
}

// Takes effect the next time pictures are loaded; a form already built keeps the icons it has.
void TTaskPropertiesForm::SetNavigatorImagesPrefix(std::string prefix)
{
    navigatorImagesPrefix() = std::move(prefix);
}

// Puts a newly built form into its starting state. In EditTaskProperties this happens before the
// load steps, so nothing here may depend on the task's values being in the controls.
void TTaskPropertiesForm::FormCreate()
{
    TranslateForms(this);
    navigator_->expandAll();

    TEventsPage& events = GetPage<TEventsPage>();
    events.ShownSetIndex = -1;
    if (auto* box = ControlAs<QComboBox>("EventsComboBox")) box->setCurrentIndex(0);
    // Called outright, because setCurrentIndex sends no signal when the box already stands at 0.
    EventsComboBoxChange();

    GetPage<TCompressPage>().FillArchivers();
    GetPage<TCryptPage>().FillEncryptors();

    if (!loadNavigatorImages()) {
        showError("Application images were not loaded.");
        return;
    }

    if (auto* scroll = ControlAs<QScrollArea>("EventsScrollBox")) {
        scroll->horizontalScrollBar()->setValue(0);
        scroll->verticalScrollBar()->setValue(0);
    }
    GetPage<TMediaDetectPage>().DriveListLoaded = false;

    const auto& table = TaskPropPages();
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        nodes_[i]->setText(0, QString::fromStdString(text(table[i].caption, table[i].captionKey)));
}

void TTaskPropertiesForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown; the flag limits FormActivate to the first.
    // It is set before the call, so a show event arriving during the handler does not repeat it.
    if (!activated_) {
        activated_ = true;
        RunHandler([this] { FormActivate(); });
    }
}

// Moves the focus one control on in the tab order, as the Tab key does.
void TTaskPropertiesForm::FormActivate()
{
    focusNextChild();
}

// Finds a control by object name, and failing that a spin box whose kUpDownNameProperty holds the
// name, so a spin box answers to two names. An empty name gives null at once and cannot match
// widgets that have no name. Callers must expect null.
QWidget* TTaskPropertiesForm::Control(std::string_view name) const
{
    if (name.empty()) return nullptr;
    const QString wanted = platform::toQString(name);
    if (auto* control = findChild<QWidget*>(wanted)) return control;
    for (QAbstractSpinBox* box : findChildren<QAbstractSpinBox*>())
        if (box->property(kUpDownNameProperty).toString() == wanted) return box;
    return nullptr;
}

// Qt does not support exceptions that escape from a slot into its event loop, so they end here in
// an error box. The handler stops where it threw, and what it had changed by then stays changed.
void TTaskPropertiesForm::RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& error) {
        showError(error.what());
    } catch (...) {
        showError("Unexpected error.");
    }
}

void TTaskPropertiesForm::UpdateCaption(const std::string& taskName)
{
    setWindowTitle(QString::fromStdString(
        FormatLangText("Vellumkeep Task Properties - [%s]", "strProgectPropFormTitle", {taskName})));
}

// Gives the position of the current node, for example 2 for the third one, or -1 when the tree has
// no current item.
int TTaskPropertiesForm::SelectedPageIndex() const
{
    const auto it = std::find(nodes_.begin(), nodes_.end(), navigator_->currentItem());
    return it == nodes_.end() ? -1 : static_cast<int>(it - nodes_.begin());
}

// An index outside the list is ignored and the selection stays. Otherwise the new current item
// raises the navigator's signal, and NavigatorTreeChange turns the stack.
void TTaskPropertiesForm::SelectPage(int page)
{
    if (page < 0 || page >= static_cast<int>(nodes_.size())) return;
    navigator_->setCurrentItem(nodes_[static_cast<std::size_t>(page)]);
}

// Which page is being left is judged by shownPage_, not by the signal's second argument. General's
// exit handler runs before shownPage_ and the stack change. A null `current` is not in nodes_, so
// it changes nothing.
void TTaskPropertiesForm::NavigatorTreeChange(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    const auto it = std::find(nodes_.begin(), nodes_.end(), current);
    if (it == nodes_.end()) return;
    const int page = static_cast<int>(it - nodes_.begin());
    // A page has no exit event of its own; leaving General is one.
    if (shownPage_ == tpGeneral && page != tpGeneral) GeneralTabSheetExit();
    shownPage_ = page;
    pageControl_->setCurrentIndex(page);
}

void TTaskPropertiesForm::ShowPageAndFocus(int page, std::string_view controlName)
{
    SelectPage(page);
    // SelectPage raises no signal when the node is already current, so the stack is set here as
    // well. The focus comes last, once the control's page is on top.
    pageControl_->setCurrentIndex(page);
    if (QWidget* control = Control(controlName)) control->setFocus(Qt::OtherFocusReason);
}

void TTaskPropertiesForm::HelpButtonClick()
{
    PostHelpKey(this);
}

// ---- OK ----

void TTaskPropertiesForm::OkButtonClick()
{
    // A warning's Yes shows the page to correct, Cancel stays; both end the checks.
    auto warnedText = [this](const std::string& message, int page, std::string_view control) {
        // The result means "stop": only No gives false, which lets the caller's && condition fail
        // and the next check begin.
        switch (askWarning(message)) {
        case MessageAnswer::Yes:
            ShowPageAndFocus(page, control);
            return true;
        case MessageAnswer::No:
            return false;
        default:
            return true;
        }
    };
    auto warned = [&](std::string_view english, std::string_view key, int page, std::string_view control) {
        return warnedText(text(english, key), page, control);
    };
    auto error = [this](std::string_view english, std::string_view key, int page, std::string_view control) {
        ShowPageAndFocus(page, control);
        showError(text(english, key));
    };
    // A control that does not exist reads as unticked here, and as empty text in boxText below, so
    // its check behaves as if the user had left it alone.
    auto ticked = [this](std::string_view name) {
        auto* box = ControlAs<QAbstractButton>(name);
        return box && box->isChecked();
    };
    auto boxText = [this](std::string_view name) {
        auto* edit = ControlAs<QLineEdit>(name);
        return edit ? edit->text() : QString();
    };

    EventsComboBoxChange();

    // A task without a name cannot be told from another in the list, its
    // alerts or its log.
    if (isBlank(boxText("GeneralNameEdit").toStdString())) {
        error("The Task name is empty. Please enter a name for the Task.", "strTaskPropNameEmpty", tpGeneral,
              "GeneralNameEdit");
        return;
    }

    // The checks below read the task, not the page, so the folder list is written into it first.
    // If the user cancels later, the snapshot undoes this.
    StoreSourceFolders();
    if (!task_.SourceFolders.HasFolders() &&
        warned("No Source folders configured for the Task - nothing will be copied. Do you want to correct this "
               "setting?",
               "strTaskPropNoSource", tpSource, "SourceFolderEdit"))
        return;

    // The box itself: the task's copy of it follows only on the next tick of
    // the expand timer, and OK often comes sooner (Enter after typing, a pick).
    StoreDestinationKind();
    if (task_.DestType == dstLocal && isBlank(boxText("DestLocalFolderEdit").toStdString()) &&
        warned("No Destination folder configured for the Task. Do you want to correct this setting?",
               "strTaskPropNoDestination", tpDest, "DestLocalFolderEdit"))
        return;
    // Folders in one another are refused here as a run refuses them.
    if (task_.DestType == dstLocal) {
        std::vector<std::string> sources;
        // A blank line names no folder (the warning above was answered).
        for (int i = 0; i < task_.GetSourceFoldersCount(); ++i)
            if (!isBlank(task_.SourceFolders[static_cast<std::size_t>(i)].Folder))
                sources.push_back(task_.GetSourceFolder(i));
        auto* action = ControlAs<QComboBox>("GeneralActionComboBox");
        // Index 1 of the action box counts as synchronizing; a missing box counts as not.
        const bool synchronize = action && action->currentIndex() == 1;
        // The destination is compared after its variables are expanded, since the typed text alone
        // need not show where the folder lies.
        const std::vector<std::string> nested = NestedFolderErrors(
            sources, ExpandTaskVariables(task_, boxText("DestLocalFolderEdit").toStdString()), synchronize);
        // Unlike the warnings, this cannot be waved through with No: the dialog stays open until
        // the folders no longer conflict. Only the first message is shown, however many there are.
        if (!nested.empty()) {
            ShowPageAndFocus(tpDest, "DestLocalFolderEdit");
            showError(nested.front());
            return;
        }
    }

    // One question covers two cases: no filter enabled at all, or filters enabled but none that
    // includes files. A single enabled exclude filter passes the first test and is caught by the
    // second.
    if ((!task_.Filters.HasEnabledFilters() || !task_.Filters.HasEnabledIncludeFilter()) &&
        warned("No enabling File Filters configured for the Task - nothing will be copied. Please add at least one "
               "filter of the type 'Include files matching the wildcard \"*.*\"'. Do you want to correct the File "
               "Filter settings?",
               "strTaskPropNoEnablingFilters", tpFileFilter, "FilesFilterAddButton"))
        return;

    // The ticks count while their boxes are disabled too.
    if (ticked("CompressUseCheckBox") && boxText("CompressPasswordEdit") != boxText("CompressPasswordReenterEdit")) {
        error("The two archive passwords entries do not match. Please reenter passwords.",
              "strTaskPropCompressPasswordsMismatch", tpCompress, "CompressPasswordEdit");
        return;
    }
    if (ticked("CryptUseCheckBox")) {
        if (boxText("CryptPasswordEdit") != boxText("CryptPasswordReenterEdit")) {
            error("The two encryption passwords entries do not match. Please reenter passwords.",
                  "strTaskPropCryptPasswordsMismatch", tpCrypt, "CryptPasswordEdit");
            return;
        }
        // Two empty entries match each other, so the comparison above lets them by. Encryption
        // refuses them here, whereas the archive password check accepts a pair of empty boxes.
        if (boxText("CryptPasswordEdit").isEmpty()) {
            error("The encryption password is not specified. Please enter password.", "strTaskPropCryptPasswordEmpty",
                  tpCrypt, "CryptPasswordEdit");
            return;
        }
    }
    // A program that is not there would fail every file of every run.
    const auto programWarned = [&](const std::string& missing, int page, std::string_view control) {
        // An empty string from MissingProgram means there is nothing to report, and the && then
        // keeps the question from being asked.
        return !missing.empty() &&
               warnedText(missing + " " + text("Do you want to correct this setting?", "strTaskPropCorrectSetting"),
                          page, control);
    };
    if (programWarned(GetPage<TCompressPage>().MissingProgram(), tpCompress, "CompressComboBox")) return;
    if (programWarned(GetPage<TCryptPage>().MissingProgram(), tpCrypt, "CryptComboBox")) return;
    if (ticked("PasswordUseCustomRadioButton") && boxText("PasswordNewEdit") != boxText("PasswordConfirmEdit")) {
        error("The two Task's passwords entries do not match. Please reenter passwords.",
              "strTaskPropPasswordsMismatch", tpPassword, "PasswordNewEdit");
        return;
    }
    // Reached when each check has passed or its warning was answered with No. This only ends exec;
    // the remaining values are stored afterwards by the store steps, which read the controls.
    accept();
}

// ---- Control states ----

void TTaskPropertiesForm::CheckState()
{
    // The General page's exit handler runs first, so the control and task values gathered below
    // are the ones it leaves behind.
    GeneralTabSheetExit();

    TTaskPropStateInput in;
    // `none` stands in only for a missing box; an existing one with nothing chosen gives -1, so
    // the rules can receive that too.
    auto index = [this](std::string_view name, int none) {
        auto* box = ControlAs<QComboBox>(name);
        return box ? box->currentIndex() : none;
    };
    auto boxText = [this](std::string_view name) {
        auto* edit = ControlAs<QLineEdit>(name);
        return edit ? edit->text().toStdString() : std::string();
    };
    in.action = index("GeneralActionComboBox", 0);
    in.destination = index("DestSelComboBox", 0);
    in.compressor = index("CompressComboBox", 0);
    in.compressorTakesPassword = GetPage<TCompressPage>().TakesPassword();
    // Only the names the rules ask about are collected. A name absent from the set can mean
    // unticked or no such control, and the rules cannot tell the two apart.
    for (const std::string& name : StateRuleInputNames())
        if (auto* button = ControlAs<QAbstractButton>(name); button && button->isChecked()) in.checked.insert(name);
    in.driveRowSelected = GetPage<TMediaDetectPage>().DriveRowSelected();
    in.errorFlag = task_.ErrorFlag;
    in.errorTime = task_.ErrorTime;
    in.email.server = boxText("EmailSMTPServerEdit");
    if (auto* port = ControlAs<QSpinBox>("EmailSMTPPortEdit")) in.email.port = port->value();
    if (auto* auth = ControlAs<QAbstractButton>("EmailSMTPAuthCheckBox")) in.email.authUse = auth->isChecked();
    in.email.user = boxText("EmailSMTPAuthUserEdit");
    in.email.password = boxText("EmailSMTPAuthPasswordEdit");
    in.email.to = boxText("EmailToEdit");
    in.email.from = boxText("EmailFromEdit");
    in.email.subject = boxText("EmailSubjectEdit");
    const TGlobalSettings& settings = GlobalSettings();
    // Matched to the fields by position, so the order here must follow their declaration. Most
    // values are texts, and two of them swapped would still compile.
    in.emailDefaults = {settings.EmailSmtpServer, settings.EmailSmtpServerPort,     settings.EmailSmtpServerAuthUse,
                        settings.EmailSmtpServerAuthUser, settings.EmailSmtpServerAuthPassword, settings.EmailTo,
                        settings.EmailFrom,       settings.EmailSubject};

    const TTaskPropStateResult result = ComputeTaskPropState(in);
    // Entries are applied in list order, so a later one for the same control wins. `enabled` and
    // `visible` are optional, and without a value the control keeps its present state.
    for (const TTaskPropControlState& state : result.controls) {
        QWidget* control = Control(state.name);
        if (!control) continue;
        // Such an entry reaches the direct children and leaves the container itself enabled; its
        // paint and visibility are not looked at. It must carry a value in `enabled`, which is
        // read here without a test.
        if (state.children) {
            for (QWidget* child : control->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                child->setEnabled(*state.enabled);
            continue;
        }
        if (state.enabled) control->setEnabled(*state.enabled);
        PaintControl(control, state.paint);
        if (state.visible) control->setVisible(*state.visible);
    }

    if (auto* label = ControlAs<QLabel>("ErrorFlagErrorStrLabel")) label->setText(QString::fromStdString(result.errorText));
    if (QWidget* panel = Control("ErrorFlagPanel")) {
        // The normal colour comes from the application's palette, because the panel's own may
        // still hold the red of an earlier pass.
        const QColor face = QApplication::palette(panel).color(QPalette::Active, QPalette::Button);
        SetPaletteRole(panel, QPalette::Window, result.errorPanelRed ? QColor(255, 0, 0) : face);
    }
    if (auto* scroll = ControlAs<QScrollArea>("EventsScrollBox")) {
        // Again the application's colour and not the viewport's: darkening the viewport's own
        // would make it darker with each pass.
        const QColor colour = QApplication::palette(scroll).color(QPalette::Active, QPalette::Window);
        SetPaletteRole(scroll->viewport(), QPalette::Window,
                       result.eventsHatched ? QBrush(colour.darker(115), Qt::DiagCrossPattern) : QBrush(colour));
        scroll->viewport()->setAutoFillBackground(true);
        // The row container lies over the viewport, and filling its own background would hide the
        // pattern.
        if (QWidget* rows = scroll->widget()) rows->setAutoFillBackground(false);
    }
    if (result.emailFilled) {
        const TTaskPropEmailBoxes& filled = *result.emailFilled;
        // Writes only where the text differs, because QLineEdit::setText moves the cursor to the
        // end and would disturb someone typing in the box.
        auto setText = [this](std::string_view name, const std::string& value) {
            if (auto* edit = ControlAs<QLineEdit>(name); edit && edit->text().toStdString() != value)
                edit->setText(QString::fromStdString(value));
        };
        setText("EmailSMTPServerEdit", filled.server);
        // The authentication tick is taken over only when the rules put in another server than the
        // one read above, so a tick belonging to an unchanged server stays as the user set it.
        if (filled.server != in.email.server)
            if (auto* auth = ControlAs<QAbstractButton>("EmailSMTPAuthCheckBox")) auth->setChecked(filled.authUse);
        if (auto* port = ControlAs<QSpinBox>("EmailSMTPPortEdit")) SetSpinValue(port, filled.port);
        setText("EmailSMTPAuthUserEdit", filled.user);
        setText("EmailSMTPAuthPasswordEdit", filled.password);
        setText("EmailToEdit", filled.to);
        setText("EmailFromEdit", filled.from);
        setText("EmailSubjectEdit", filled.subject);
    }

    // The page handlers come after the rules' results, so where both set the same control, the
    // page's decision stands.
    CryptComboBoxChange();
    GetPage<TCompressPage>().UpdateProgramWarning();
    EmailSMTPAuthCheckBoxClick();
    UpdateSourceButtons();
    // Custom alerts enable every block control; a block's own ticks narrow that.
    GetPage<TEventsPage>().ApplyBlockTicks();
}

// ---- Seams ----

void TTaskPropertiesForm::EventsComboBoxChange()
{
    // Plain forwarding, as in the functions below up to UpdateSourceButtons: the work is done in
    // the page class, and the form's other methods have one name to call.
    GetPage<TEventsPage>().EventsComboBoxChange();
}

void TTaskPropertiesForm::StoreSourceFolders()
{
    GetPage<TSourcePage>().StoreSourceFolders(task_);
}

void TTaskPropertiesForm::StoreDestinationKind()
{
    GetPage<TDestPage>().StoreDestinationKind(task_);
}

void TTaskPropertiesForm::GeneralTabSheetExit()
{
    GetPage<TGeneralPage>().GeneralTabSheetExit();
}

void TTaskPropertiesForm::CryptComboBoxChange()
{
    GetPage<TCryptPage>().CryptComboBoxChange();
}

void TTaskPropertiesForm::EmailSMTPAuthCheckBoxClick()
{
    GetPage<TEmailPage>().EmailSMTPAuthCheckBoxClick();
}

void TTaskPropertiesForm::UpdateSourceButtons()
{
    GetPage<TSourcePage>().UpdateSourceButtons();
}

// ---- Opening ----

int RememberedTaskPropPage()
{
    return rememberedPage();
}

// Makes the next dialog open on the first page again.
void ResetRememberedTaskPropPage()
{
    rememberedPage() = 0;
}

// True only after OK, with the store steps run. False covers a refusal before the dialog opens as
// well as a dialog that was cancelled.
bool EditTaskProperties(TTask& task)
{
    // Raised before the checks, so it is already set while the password is asked for. Each early
    // return has to clear it by hand, because the guard object exists only further down.
    task.Editing = true;
    if (task.Running) {
        showError(text("You can't modify properties of the running task. Please wait while task's work finished and "
                       "then try again.",
                       "strProgectPropCantModifyRunning"));
        task.Editing = false;
        return false;
    }
    if (!AskObjectPassword(&task)) {
        task.Editing = false;
        return false;
    }
    // Taken before the form exists, because the form writes into the task while it is open, and
    // Cancel can bring back only what the snapshot holds.
    if (!TakeEditSnapshot(task)) {
        showError(text("The Task's settings could not be written to the registry, so they cannot be edited now. "
                       "Please try again later.",
                       "strTaskPropSnapshotFailed"));
        task.Editing = false;
        return false;
    }

    // Whatever leaves the steps below, the form goes and the flag is cleared.
    std::unique_ptr<TTaskPropertiesForm> form;
    // Holds references, so it sees the form that is created later. Locals die in reverse order, so
    // without the reset the flag would be cleared while the form was still alive.
    struct Finish {
        TTask& task;
        std::unique_ptr<TTaskPropertiesForm>& form;
        ~Finish()
        {
            form.reset();
            task.Editing = false;
        }
    } finish{task, form};

    form = std::make_unique<TTaskPropertiesForm>(task, mainWindowWidget());
    for (const TTaskPropStep& step : TaskPropLoadSteps()) step.run(*form, task);
    // Follows the load steps, so the controls hold the task's values when the page change handler
    // runs.
    form->SelectPage(rememberedPage());

    if (form->exec() == QDialog::Accepted) {
        // After exec the dialog is hidden but not destroyed, so the steps can still read its
        // controls.
        for (const TTaskPropStep& step : TaskPropStoreSteps()) step.run(*form, task);
        // Comes after the store steps, so that it works from the new values.
        task.UpdateFoldersMonitor();
        // With no node selected the index is -1 and the page remembered earlier is kept. Cancel
        // does not change it either.
        if (const int page = form->SelectedPageIndex(); page >= 0) rememberedPage() = page;
        return true;
    }
    // Needed even though the store steps did not run: an OK that stopped at a check has already
    // written source folders, and perhaps the destination kind, into the task.
    task.LoadFromRegistry(kEditTaskKey);
    return false;
}
