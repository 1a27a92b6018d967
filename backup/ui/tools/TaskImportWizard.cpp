/*
 * Leads the user through importing tasks from another program's data. flow_ holds the wizard's
 * state: the page, the source, the button flags and the count of imported tasks; the form shows
 * what it says and does the work of the page just entered. Next steps flow_, shows the page and
 * calls runPageAction, which reads the source, fills the preview list, imports the ticked rows or
 * shows the count. A reader is kept for each source in readers_, and the preview rows hold indexes
 * into it, so list and reader must change together. Imported tasks go straight into data_, not
 * when the dialog is closed.
 */
#include "backup/ui/tools/TaskImportWizard.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <exception>

#include "backup/model/TaskTypesMainData.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/ui/tools/import/ImportCommon.h"
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"
#include "backup/ui/tools/import/TaskImportTidewatcher2x.h"
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"
#include "backup/ui/tools/WizardControls.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

// Adds a page with a vertical layout and a bold heading, which goes back through `top`.
// flow_.CurrentPage() is used directly as the stack index, so the order of these calls in
// buildPages must match the ip page constants.
QWidget* makePage(QStackedWidget* pages, const char* name, QLabel*& top, const char* topName, const char* topCaption)
{
    auto* page = new QWidget(pages);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(12, 12, 12, 8);
    top = makeWizardLabel(page, topName, topCaption, true);
    layout->addWidget(top);
    layout->addSpacing(6);
    pages->addWidget(page);
    return page;
}

QPlainTextEdit* makeLog(QWidget* parent, const char* name)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    // Long paths stay on one line and scroll sideways, so each message remains one row of the log.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    return edit;
}

// Old task cards moving into a new task box, on a blue gradient.
QPixmap importWizardPicture()
{
    QPixmap picture = makeWizardBackdrop(QColor(0x1d, 0x4e, 0x89), QColor(0x6f, 0xa8, 0xdc));
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // Draws one card with its upper left corner at x, y. The three lines get shorter downwards:
    // for the card at 14, 28 they start at x 22 and end at 58, 50 and 42.
    const auto card = [&](int x, int y, QColor color) {
        painter.setPen(QPen(QColor(0x20, 0x30, 0x40), 1.5));
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(x, y, 56, 40), 4, 4);
        painter.setPen(QPen(QColor(0x50, 0x60, 0x70), 2));
        for (int line = 0; line < 3; ++line) painter.drawLine(x + 8, y + 10 + line * 9, x + 44 - line * 8, y + 10 + line * 9);
    };
    // Drawn from back to front, each 12 right and 20 down from the last, so the next card covers
    // part of the one before.
    card(14, 28, QColor(0xf4, 0xe9, 0xc8));
    card(26, 48, QColor(0xf8, 0xef, 0xd4));
    card(38, 68, QColor(0xfc, 0xf6, 0xe6));

    QPainterPath arrow;
    // The arrow's shaft is 16 wide and its head 40. The tip at x 74 is the middle of the box
    // below, which runs from 30 to 118, and ends 10 pixels above it.
    arrow.moveTo(66, 120);
    arrow.lineTo(82, 120);
    arrow.lineTo(82, 146);
    arrow.lineTo(94, 146);
    arrow.lineTo(74, 168);
    arrow.lineTo(54, 146);
    arrow.lineTo(66, 146);
    arrow.closeSubpath();
    painter.setPen(QPen(QColor(0x10, 0x40, 0x10), 1.5));
    painter.setBrush(QColor(0x5c, 0xc0, 0x5c));
    painter.drawPath(arrow);

    painter.setPen(QPen(QColor(0x20, 0x30, 0x40), 1.5));
    painter.setBrush(QColor(0xe8, 0xee, 0xf4));
    painter.drawRoundedRect(QRectF(30, 178, 88, 58), 6, 6);
    // The lid is drawn after the box, since it lies over the box's upper edge.
    painter.setBrush(QColor(0x3a, 0x7b, 0xc8));
    painter.drawRect(QRectF(30, 178, 88, 14));
    painter.setPen(QPen(QColor(0x2f, 0x8f, 0x2f), 3));
    painter.drawLine(48, 212, 58, 222);
    painter.drawLine(58, 222, 78, 200);
    painter.setPen(QPen(QColor(0x50, 0x60, 0x70), 2));
    painter.drawLine(84, 206, 108, 206);
    painter.drawLine(84, 218, 102, 218);
    return picture;
}

// Makes the reader for a source number from 1 to 3. Other numbers get a TEmptyImportReader, so
// callers of this function do not receive null.
std::unique_ptr<TImportReader> makeDefaultReader(int source)
{
    switch (source) {
    case 1: return std::make_unique<TImportDataTidewatcher1x>();
    case 2: return std::make_unique<TImportDataTidewatcher2x>();
    case 3: return std::make_unique<TImportDataTidewatcher3x>();
    default: return std::make_unique<TEmptyImportReader>();
    }
}

}  // namespace

// The constructor takes the factory as a parameter, so a caller can supply readers of its own;
// this one gives the built-in set.
TImportReaderFactory DefaultImportReaderFactory()
{
    return makeDefaultReader;
}

// Builds the frame, the left panel, the pages and the button row, then connects them. The signals
// are connected after buildPages, so filling the lists there does not call CheckState while the
// buttons are still missing. `data` is kept by reference and must outlive the dialog.
TTaskImportWizardForm::TTaskImportWizardForm(TMainData& data, QWidget* parent, TImportReaderFactory readers)
    : QDialog(parent), data_(data), makeReader_(std::move(readers))
{
    setObjectName("TaskImportWizardForm");
    setWindowTitle("Vellumkeep Task Import Wizard");
    const auto [outer, middle] = makeWizardFrame(*this);

    LeftPanel = new QWidget(this);
    LeftPanel->setObjectName("LeftPanel");
    LeftPanel->setFixedWidth(kWizardLeftPanelWidth);
    auto* left = new QVBoxLayout(LeftPanel);
    left->setContentsMargins(8, 8, 8, 8);
    LeftImage = new QLabel(LeftPanel);
    LeftImage->setObjectName("LeftImage");
    LeftImage->setPixmap(importWizardPicture());
    LeftImage->setFrameShape(QFrame::Panel);
    LeftImage->setFrameShadow(QFrame::Sunken);
    left->addWidget(LeftImage);
    LeftLabel = makeWizardLabel(LeftPanel, "LeftLabel", "Task Import Wizard", true);
    LeftLabel->setAlignment(Qt::AlignCenter);
    LeftLabel->setWordWrap(true);
    left->addWidget(LeftLabel);
    left->addStretch(1);
    middle->addWidget(LeftPanel);

    PageControl = new QStackedWidget(this);
    PageControl->setObjectName("PageControl");
    middle->addWidget(PageControl, 1);
    buildPages();

    const WizardButtons bottom = makeWizardButtons(this);
    BottomHelpButton = bottom.help;
    BottomBackButton = bottom.back;
    BottomNextButton = bottom.next;
    BottomFinishButton = bottom.finish;
    BottomCloseButton = bottom.close;
    outer->addWidget(bottom.panel);
    BottomFinishButton->hide();
    // Enter presses the default button. applyButtonVisibility later hands this role to Finish when
    // that button takes over.
    BottomNextButton->setDefault(true);

    connect(BottomNextButton, &QPushButton::clicked, this, [this] { BottomNextButtonClick(); });
    connect(BottomBackButton, &QPushButton::clicked, this, [this] { BottomBackButtonClick(); });
    connect(BottomHelpButton, &QPushButton::clicked, this, [this] { BottomHelpButtonClick(); });
    // Finish and Close both end the dialog but give exec different results, which
    // ShowTaskImportWizard returns as ModalResult.
    connect(BottomFinishButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(BottomCloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(SelectListBox, &QListWidget::itemSelectionChanged, this, [this] { CheckState(); });
    connect(SelectListBox, &QListWidget::itemDoubleClicked, this, [this] { SelectListBoxDblClick(); });
    connect(DetailsFileEdit, &QLineEdit::textChanged, this, [this] { CheckState(); });
    connect(DetailsFileButton, &QPushButton::clicked, this, [this] { DetailsFileButtonClick(); });
    // Two signals lead to the same handler: a change of row covers the keyboard, and itemClicked
    // covers a click on the row that is already current, for which the row does not change.
    connect(PreviewCheckListBox, &QListWidget::currentRowChanged, this, [this] { PreviewCheckListBoxClick(); });
    connect(PreviewCheckListBox, &QListWidget::itemClicked, this, [this] { PreviewCheckListBoxClick(); });

    TranslateForms(this);
    resize(560, 380);
    // Translation is done before this first CheckState, which needs the finished pages and buttons
    // to set the enabled states.
    PageControl->setCurrentIndex(ipWelcome);
    CheckState();
}

TTaskImportWizardForm::~TTaskImportWizardForm() = default;

// Creates the six pages in stack order: select, details, read, preview, process, finish. `top`
// receives each page's heading but is not used further here, as the headings keep their captions.
void TTaskImportWizardForm::buildPages()
{
    QLabel* top = nullptr;

    QWidget* select = makePage(PageControl, "SelectTabSheet", top, "SelectTopLabel",
                               "Please select a program to import Tasks from");
    // The cast relies on makePage giving its page a QVBoxLayout; a different layout there would
    // make this and the casts below invalid.
    auto* layout = static_cast<QVBoxLayout*>(select->layout());
    layout->addWidget(makeWizardLabel(select, "SelectUpLabel", "Programs list to import tasks from:"));
    SelectListBox = new QListWidget(select);
    SelectListBox->setObjectName("SelectListBox");
    // CheckState passes the row number of the selected entry to flow_, so the order of these
    // entries matters and not their texts.
    SelectListBox->addItems({"Tidewatcher 1.x", "Tidewatcher 2.x", "Tidewatcher 3.x"});
    // Starts without a current row, so the user has to make a choice.
    SelectListBox->setCurrentRow(-1);
    layout->addWidget(SelectListBox, 1);
    QLabel* trademarks = makeWizardLabel(select, "SelectBotLabel",
                                   "All registered and unregistered trademarks in this program list are the sole "
                                   "property of their respective owners.");
    trademarks->setWordWrap(true);
    layout->addWidget(trademarks);
    layout->addSpacing(6);
    layout->addWidget(makeWizardLabel(select, "Label13", "Click Next to continue..."));

    QWidget* details = makePage(PageControl, "DetailsTabSheet", top, "DetailsTopLabel",
                                "Importing Tasks from Tidewatcher 1.x");
    layout = static_cast<QVBoxLayout*>(details->layout());
    layout->addWidget(makeWizardLabel(details, "DetailsFileLabel", "Please indicate Tidewatcher.dat file location:"));
    auto* fileRow = new QHBoxLayout;
    DetailsFileEdit = new QLineEdit(details);
    DetailsFileEdit->setObjectName("DetailsFileEdit");
    DetailsFileButton = makeWizardButton(details, "DetailsFileButton", "Browse...");
    fileRow->addWidget(DetailsFileEdit, 1);
    fileRow->addWidget(DetailsFileButton);
    layout->addLayout(fileRow);
    layout->addStretch(1);
    layout->addWidget(makeWizardLabel(details, "Label4", "Click Next to continue..."));

    QWidget* read = makePage(PageControl, "ReadTabSheet", top, "ReadTopLabel", "Reading...");
    layout = static_cast<QVBoxLayout*>(read->layout());
    layout->addWidget(makeWizardLabel(read, "ReadWaitLabel", "Please wait..."));
    ReadRichEdit = makeLog(read, "ReadRichEdit");
    layout->addWidget(ReadRichEdit, 1);

    QWidget* preview = makePage(PageControl, "PreviewTabSheet", top, "PreviewTopLabel",
                                "Select items you want to import");
    layout = static_cast<QVBoxLayout*>(preview->layout());
    layout->addWidget(
        makeWizardLabel(preview, "PreviewNoteLabel", "The Wizard has found the following items available for importing:"));
    PreviewCheckListBox = new QListWidget(preview);
    PreviewCheckListBox->setObjectName("PreviewCheckListBox");
    layout->addWidget(PreviewCheckListBox, 1);
    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);
    // One entry for each detail line of the preview. The last field is the address of the form's
    // label pointer, so the loop below can create the label and store it in the right member.
    const struct {
        const char* name;
        const char* caption;
        const char* valueName;
        QLabel** value;
    } rows[] = {
        {"PreviewLNameLabel", "Name:", "PreviewNameLabel", &PreviewNameLabel},
        {"PreviewLTypeLabel", "Type:", "PreviewTypeLabel", &PreviewTypeLabel},
        {"PreviewLSourceLabel", "Source:", "PreviewSourceLabel", &PreviewSourceLabel},
        {"PreviewLDestinationLabel", "Destination:", "PreviewDestinationLabel", &PreviewDestinationLabel},
        {"PreviewLCompressionLabel", "Use Compression?:", "PreviewCompressionLabel", &PreviewCompressionLabel},
        {"PreviewLEncryptionLabel", "Use Encryption?:", "PreviewEncryptionLabel", &PreviewEncryptionLabel},
        {"PreviewLAdditionalLabel", "Additional Settings:", "PreviewAdditionalLabel", &PreviewAdditionalLabel},
    };
    int row = 0;
    for (const auto& entry : rows) {
        grid->addWidget(makeWizardLabel(preview, entry.name, entry.caption), row, 0);
        *entry.value = makeWizardLabel(preview, entry.valueName, "-", true);
        // A long path must not widen the wizard.
        (*entry.value)->setMinimumWidth(1);
        (*entry.value)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The value goes beside its caption, and row then moves on to the next line of the grid.
        grid->addWidget(*entry.value, row++, 1);
    }
    layout->addLayout(grid);
    layout->addSpacing(4);
    layout->addWidget(makeWizardLabel(preview, "Label5", "Click Next to continue..."));

    QWidget* process = makePage(PageControl, "ProcessTabSheet", top, "ProcessTopLabel", "Importing...");
    layout = static_cast<QVBoxLayout*>(process->layout());
    layout->addWidget(makeWizardLabel(process, "Label6", "Please wait..."));
    ProcessRichEdit = makeLog(process, "ProcessRichEdit");
    layout->addWidget(ProcessRichEdit, 1);

    QWidget* finish = makePage(PageControl, "FinishTabSheet", top, "FinishTopLabel", "Task import finished");
    layout = static_cast<QVBoxLayout*>(finish->layout());
    auto* count = new QHBoxLayout;
    count->addWidget(makeWizardLabel(finish, "FinishLImportedLabel", "Tasks imported:"));
    FinishImportedLabel = makeWizardLabel(finish, "FinishImportedLabel", "#", true);
    count->addWidget(FinishImportedLabel);
    count->addStretch(1);
    layout->addLayout(count);
    layout->addStretch(1);
}

// Gives the reader kept for a source, or null if the number is out of range or the source has not
// been read yet. Callers have to test for null.
const TImportReader* TTaskImportWizardForm::Reader(int source) const
{
    if (source < 0 || source >= kImportSourceCount) return nullptr;
    return readers_[static_cast<std::size_t>(source)].get();
}

// Visibility follows the page, so it is applied on Next and Back. The enabled states also depend
// on the input and are applied separately by CheckState.
void TTaskImportWizardForm::applyButtonVisibility()
{
    BottomNextButton->setVisible(flow_.Buttons.NextVisible);
    BottomFinishButton->setVisible(flow_.Buttons.FinishVisible);
    BottomNextButton->setDefault(flow_.Buttons.NextVisible);
    BottomFinishButton->setDefault(flow_.Buttons.FinishVisible);
}

void TTaskImportWizardForm::applyButtonStates()
{
    BottomBackButton->setEnabled(flow_.Buttons.BackEnabled);
    BottomNextButton->setEnabled(flow_.Buttons.NextEnabled);
    BottomCloseButton->setEnabled(flow_.Buttons.CloseEnabled);
}

// Passes the current input to flow_ and applies the enabled states it works out. It runs after a
// change of selection or file name as well as after a step.
void TTaskImportWizardForm::CheckState()
{
    const QList<QListWidgetItem*> selected = SelectListBox->selectedItems();
    // -1 stands for no selection.
    const int row = selected.isEmpty() ? -1 : SelectListBox->row(selected.front());
    flow_.CheckState(row, DetailsFileEdit->text().toStdString());
    applyButtonStates();
}

// Steps forward, then does the work of the new page. The page is shown first, because that work
// writes to the log on it. readSource calls this method again when it has found items, so one
// click can pass from the details page through reading to the preview; the nested call catches its
// own errors, and the outer one then finishes with its own CheckState.
void TTaskImportWizardForm::BottomNextButtonClick()
{
    flow_.StepNext();
    applyButtonVisibility();
    PageControl->setCurrentIndex(flow_.CurrentPage());
    try {
        runPageAction();
    } catch (const std::exception& error) {
        // The wizard stays where it got to, with the buttons as they were.
        showError(error.what());
        return;
    }
    CheckState();
}

// Runs no page action: going back shows a page as it was left. The source is read again when Next
// leads to the read page.
void TTaskImportWizardForm::BottomBackButtonClick()
{
    flow_.StepBack();
    applyButtonVisibility();
    PageControl->setCurrentIndex(flow_.CurrentPage());
    CheckState();
}

void TTaskImportWizardForm::BottomHelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void TTaskImportWizardForm::SelectListBoxDblClick()
{
    // Same as pressing Next, and just as limited: a double click does nothing while the button is
    // disabled.
    if (BottomNextButton->isEnabled()) BottomNextButtonClick();
}

void TTaskImportWizardForm::DetailsFileButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Open;
    request.filters = platform::ui::parseFilterList("Tidewatcher 1.x Projects File (Tidewatcher.dat)|Tidewatcher.dat");
    // An empty box gets the plain file name first, which then serves as the chooser's start path.
    // It stays there if nothing is chosen, and setting it also runs CheckState through
    // textChanged.
    if (DetailsFileEdit->text().isEmpty()) DetailsFileEdit->setText("Tidewatcher.dat");
    request.startPath = DetailsFileEdit->text().toStdString();
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    if (!chosen.empty()) DetailsFileEdit->setText(platform::toQString(chosen.front()));
}

// Called from BottomNextButtonClick right after the page has changed. Exceptions are left to that
// method, which shows them. The select and details pages wait for input and have no action.
void TTaskImportWizardForm::runPageAction()
{
    switch (flow_.CurrentPage()) {
    case ipRead: readSource(); break;
    case ipPreview: fillPreview(); break;
    case ipImport: importTicked(); break;
    case ipFinish: FinishImportedLabel->setText(QString::number(flow_.ImportedCount)); break;
    default: break;
    }
}

// Reads the chosen source with a new reader and logs what it reports. If items were found it moves
// on to the preview by itself; otherwise the wizard stays here with the log in view.
void TTaskImportWizardForm::readSource()
{
    const int source = flow_.ImportSource;
    std::string line;
    switch (source) {
    case 1:
        line = FormatLangText("Reading Tidewatcher 1.x projects file \"%s\"...", "strTaskImportWizardReading1x",
                              {DetailsFileEdit->text().toStdString()});
        break;
    case 2: line = GetLangString("Reading Tidewatcher 2.x tasks from registry...", "strTaskImportWizardReading2x"); break;
    case 3: line = GetLangString("Reading Tidewatcher 3.x tasks from registry...", "strTaskImportWizardReading3x"); break;
    default: return;
    }
    ReadRichEdit->appendPlainText(platform::toQString(line));
    // Reading happens in this same call, and the event loop does not run until it ends. repaint
    // draws the line at once, where update would wait.
    ReadRichEdit->repaint();

    // The preview's rows point into the reader about to be replaced.
    {
        // Keeps the clearing from reaching PreviewCheckListBoxClick, which would look up the
        // reader and reset the value labels.
        const QSignalBlocker quiet(PreviewCheckListBox);
        PreviewCheckListBox->clear();
    }
    // A reference to the slot, so the assignment replaces the reader of an earlier run and
    // destroys it. Pointers or references to its items end here.
    auto& reader = readers_[static_cast<std::size_t>(source)];
    reader = makeReader_ ? makeReader_(source) : nullptr;
    // Covers both an empty factory and one that returned null, so the lines below can use the
    // reader without a test.
    if (!reader) reader = std::make_unique<TEmptyImportReader>();

    std::vector<std::string> lines;
    const auto showLines = [&] {
        for (const std::string& text : lines) ReadRichEdit->appendPlainText(platform::toQString(text));
        ReadRichEdit->repaint();
    };
    try {
        reader->Read(DetailsFileEdit->text().toStdString(), lines);
    } catch (...) {
        // Lines gathered before the failure are shown too, as they tell how far the reading got.
        // The exception then goes on to BottomNextButtonClick.
        showLines();
        throw;
    }
    showLines();
    if (reader->ItemCount() > 0) BottomNextButtonClick();
}

// Lists the reader's items by task name, each ticked at first. Three items give rows 0 to 2, and
// each row stores its item's index for the import and the detail view.
void TTaskImportWizardForm::fillPreview()
{
    // Refilling is no click: the value labels keep their texts.
    const QSignalBlocker quiet(PreviewCheckListBox);
    // Cleared before the test for a reader, so without one the list ends up empty and does not
    // keep old rows.
    PreviewCheckListBox->clear();
    const TImportReader* reader = Reader(flow_.ImportSource);
    if (!reader) return;
    for (std::size_t i = 0; i < reader->ItemCount(); ++i) {
        // Passing the list as parent adds the row to it and gives the list ownership.
        auto* row = new QListWidgetItem(platform::toQString(reader->Item(i).TaskName()), PreviewCheckListBox);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(Qt::Checked);
        row->setData(Qt::UserRole, static_cast<qulonglong>(i));
    }
}

// Creates a task for each ticked row and adds it to data_; unticked rows leave no line in the log.
// An exception from an item ends the loop and reaches BottomNextButtonClick, while the tasks
// joined before it remain in data_.
void TTaskImportWizardForm::importTicked()
{
    const TImportReader* reader = Reader(flow_.ImportSource);
    for (int row = 0; row < PreviewCheckListBox->count(); ++row) {
        const QListWidgetItem* entry = PreviewCheckListBox->item(row);
        const std::size_t index = entry->data(Qt::UserRole).toULongLong();
        // The stored index is tested against the reader's present count before it is used, so a
        // row without a matching item is passed over.
        if (entry->checkState() == Qt::Checked && reader && index < reader->ItemCount()) {
            const TImportItem& item = reader->Item(index);
            const std::string name = item.TaskName();
            // Null means the item could not be made into a task. That is logged as an error and
            // not counted, and the loop carries on.
            if (std::unique_ptr<TTask> task = item.CreateTaskForImport()) {
                // Ownership of the task passes on here; `task` must not be used after this line,
                // which is why the message uses `name`.
                JoinImportedTask(data_, std::move(task));
                ProcessRichEdit->appendPlainText(
                    platform::toQString(FormatLangText("Task \"%s\" successfuly imported.", "strTaskImportWizardImported", {name})));
                // Shown later by the finish page and returned to the caller by
                // ShowTaskImportWizard.
                ++flow_.ImportedCount;
            } else {
                ProcessRichEdit->appendPlainText(
                    platform::toQString(FormatLangText("Error importing task \"%s\".", "strTaskImportWizardImportError", {name})));
            }
            ProcessRichEdit->repaint();
        }
        BottomNextButtonClick();
    }
}

// The title is looked up by its language key, while the text is shown as the exception worded it.
void TTaskImportWizardForm::showError(const std::string& text)
{
    platform::ui::showMessage(GetLangString("Error", "strError"), text, platform::ui::MessageIcon::Error,
                              platform::ui::MessageButtons::Ok, platform::ui::windowHandle(this));
}

void TTaskImportWizardForm::showPreview(const TImportPreview& preview)
{
    PreviewNameLabel->setText(platform::toQString(preview.Name));
    PreviewTypeLabel->setText(platform::toQString(preview.Type));
    PreviewSourceLabel->setText(platform::toQString(preview.Source));
    PreviewDestinationLabel->setText(platform::toQString(preview.Destination));
    PreviewCompressionLabel->setText(platform::toQString(preview.Compression));
    PreviewEncryptionLabel->setText(platform::toQString(preview.Encryption));
    PreviewAdditionalLabel->setText(platform::toQString(preview.Additional));
}

// Shows the details of the current row, or dashes if there is no row or no matching item.
void TTaskImportWizardForm::PreviewCheckListBoxClick()
{
    const QListWidgetItem* entry = PreviewCheckListBox->currentItem();
    const TImportReader* reader = Reader(flow_.ImportSource);
    // The 0 is a mere filler: without an entry, the test below leaves before the index is used.
    const std::size_t index = entry ? entry->data(Qt::UserRole).toULongLong() : 0;
    if (!entry || !reader || index >= reader->ItemCount()) {
        // One dash for each of the seven labels, the same text they get when they are built.
        showPreview({"-", "-", "-", "-", "-", "-", "-"});
        return;
    }
    try {
        // Preview() is evaluated before showPreview starts, so if it throws, the labels keep the
        // details shown before.
        showPreview(reader->Item(index).Preview());
    } catch (const std::exception& error) {
        // Caught here because this runs as a signal handler, outside BottomNextButtonClick, and Qt
        // does not support exceptions that leave a slot.
        showError(error.what());
    }
}

// Runs the wizard modally and returns how it was closed together with the number of tasks
// imported.
TTaskImportWizardResult ShowTaskImportWizard(TMainData& data, QWidget* parent)
{
    TTaskImportWizardForm form(data, parent);
    TTaskImportWizardResult result;
    result.ModalResult = form.exec();
    // Read whatever the result of exec, since tasks join the data during the run and are not taken
    // back by closing the dialog.
    result.ImportedCount = form.ImportedCount();
    return result;
}
