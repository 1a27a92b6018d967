/*
 * Asks how large a found file should be taken to be and how widely the answer applies.
 * AskProbableSizeOver creates a dialog for one question, runs DoModal and copies the public result
 * members into the answer if OK ended it. DoModal has initialise fill the labels and reset the
 * choices before the window is placed. OnOK checks a custom number and sets the results; Skip File
 * and Cancel only end the dialog with their own codes. The labels are reached through an array
 * whose order has to match LabelIndex.
 */
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <charconv>
#include <limits>

#include "platform/core/TextEncoding.h"
#include "platform/ui/MessageBox.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

namespace recovery::ui {
namespace {

constexpr int kKBytesId = 175;
constexpr int kDeletedId = 176;
constexpr int kLiveId = 177;

// Serves both as the label's first text, which translation may replace, and as the fallback format
// in initialise. Its single %s takes the type name.
constexpr const char* kFoundText =
    "The file of the '%s' type is found, but its attributes such as name, parent folder, size, security settings, "
    "etc. are lost. We tried to determine its size by its content, but did not succeed. We don't know the exact size "
    "of this particular file.";
constexpr int kMaxTextLength = 1024;

// One entry of the unit list: the text shown in the combo box and the number of bytes one unit
// stands for.
struct Unit {
    const char* text;
    std::uint64_t factor;
};
// The order matters twice. The combo box is filled from this table, so its index is also the index
// here, and initialise searches from the end for the largest fitting unit, which needs rising
// factors.
constexpr std::array<Unit, 4> kUnits = {{{" B ", 1}, {" KB", 1024}, {" MB", 1048576}, {" GB", 1073741824}}};
constexpr int kKbUnit = 1;

// Indexes into labels_. The order must be that of the controls array at the end of the
// constructor, or texts land in the wrong labels.
enum LabelIndex { kText, kOffset, kName, kType, kCondition, kDefaultSize, kToNext, kToNextOfType };
constexpr std::array<int, 8> kLabelIds = {1228, 1229, 1230, 1231, 1232, 1237, 1235, 1236};

// "1 234 KBytes": whole kilobytes with grouped digits.
QString kilobytes(std::int64_t bytes)
{
    // The division drops the remainder: 1264000 bytes give 1234, and anything below 1024 bytes
    // gives 0.
    std::string digits = std::to_string(bytes / 1024);
    FormatGroupedNumber(digits);
    return QString::fromStdString(digits + " " + GetTranslatedString(kKBytesId));
}

// The index becomes the button's id in the group, which is what checkedId() and idClicked later
// report.
QRadioButton* radio(const QString& text, int id, QButtonGroup* group, int index, QWidget* parent)
{
    auto* button = new QRadioButton(text, parent);
    button->setObjectName(QString::number(id));
    group->addButton(button, index);
    return button;
}

QLabel* boldLabel(const QString& text, int id, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::number(id));
    label->setTextFormat(Qt::PlainText);  // names come from the disk
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The layout measures the text as the label paints it.
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// Builds the rows, then attaches the label wrappers, translates, and last saves the translated
// question text. That text must be saved before initialise first replaces the placeholder with a
// type name.
CProbableFileSizeDlg::CProbableFileSizeDlg(QWidget* owner) : QDialog(owner)
{
    setObjectName("106");
    setWindowTitle("Enter probable file size");

    auto* layout = new QVBoxLayout(this);
    text_ = boldLabel(kFoundText, 1228, this);
    text_->setWordWrap(true);
    text_->setMinimumWidth(460);
    layout->addWidget(text_);
    layout->addSpacing(6);

    layout->addWidget(new QLabel("Information about the file found:", this));
    auto* info = new QGridLayout;
    info->setContentsMargins(16, 0, 0, 0);
    // The rows follow the order kOffset, kName, kType, kCondition, because values is later copied
    // into controls in this order.
    const std::array<std::pair<const char*, int>, 4> rows = {{{"Offset:", 1229}, {"Name:", 1230}, {"Type:", 1231},
                                                             {"Condition:", 1232}}};
    std::array<QLabel*, 4> values{};
    for (int i = 0; i < 4; ++i) {
        info->addWidget(new QLabel(rows[i].first, this), i, 0);
        values[i] = boldLabel(i == 0 ? "0" : "-", rows[i].second, this);
        info->addWidget(values[i], i, 1);
    }
    info->setColumnStretch(1, 1);
    layout->addLayout(info);

    auto* sizeBox = new QGroupBox(" File size: ", this);
    auto* sizes = new QGridLayout(sizeBox);
    choices_ = new QButtonGroup(this);
    // The ids run from 0 to 3, one less than the choice numbers 1 to 4 given to the caller; OnOK
    // adds the one. The first three rows also match the order of sizeIds below.
    sizes->addWidget(radio("The default file size for this file type is:", 1087, choices_, 0, sizeBox), 0, 0);
    sizes->addWidget(radio("Distance to the next file of any type:", 1088, choices_, 1, sizeBox), 1, 0);
    sizes->addWidget(radio("Distance to the next file of the same type:", 1123, choices_, 2, sizeBox), 2, 0);
    sizes->addWidget(radio("Custome size:", 1124, choices_, 3, sizeBox), 3, 0);
    std::array<QLabel*, 3> sizeLabels{};
    const std::array<int, 3> sizeIds = {1237, 1235, 1236};
    for (int i = 0; i < 3; ++i) {
        sizeLabels[i] = boldLabel("0 Kb", sizeIds[i], sizeBox);
        sizeLabels[i]->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Each size spans two columns because the custom row below needs one for the number and
        // one for the unit.
        sizes->addWidget(sizeLabels[i], i, 1, 1, 2);
    }
    number_ = new QLineEdit(sizeBox);
    number_->setObjectName("1070");
    number_->setAlignment(Qt::AlignRight);
    // Limits typing to ten digits but does not ensure a usable number: an empty field and
    // 9999999999 both pass, so OnOK checks again.
    number_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,10}"), number_));
    sizes->addWidget(number_, 3, 1);
    unit_ = new QComboBox(sizeBox);
    unit_->setObjectName("1089");
    for (const Unit& unit : kUnits) unit_->addItem(unit.text);
    sizes->addWidget(unit_, 3, 2);
    sizes->setColumnStretch(1, 1);
    layout->addWidget(sizeBox);

    auto* scopeBox = new QGroupBox(" Use the selection above for: ", this);
    auto* scopeLayout = new QVBoxLayout(scopeBox);
    scopes_ = new QButtonGroup(this);
    scopeLayout->addWidget(radio("This file only", 1122, scopes_, 0, scopeBox));
    scopeLayout->addWidget(radio("All files of this type", 1085, scopes_, 1, scopeBox));
    scopeLayout->addWidget(radio("All files of any type", 1086, scopes_, 2, scopeBox));
    layout->addWidget(scopeBox);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const auto addButton = [&](const char* text, int id) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::number(id));
        button->setAutoDefault(false);
        buttons->addWidget(button);
        return button;
    };
    QPushButton* ok = addButton("OK", 1);
    ok->setDefault(true);
    QPushButton* skip = addButton("Skip File", 5);
    QPushButton* cancel = addButton("Cancel", 2);
    QPushButton* help = addButton("Help", kHelpContentsCommand);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CProbableFileSizeDlg::OnOK);
    connect(skip, &QPushButton::clicked, this, &CProbableFileSizeDlg::OnSkipFile);
    connect(cancel, &QPushButton::clicked, this, &CProbableFileSizeDlg::OnCancel);
    connect(help, &QPushButton::clicked, this, &CProbableFileSizeDlg::OnHelp);
    // idClicked comes from user clicks and not from setChecked, so initialise has to disable the
    // custom fields itself.
    connect(choices_, &QButtonGroup::idClicked, this, [this](int index) { enableCustom(index == 3); });

    const std::array<QLabel*, 8> controls = {text_,         values[0],     values[1],     values[2],
                                             values[3],     sizeLabels[0], sizeLabels[1], sizeLabels[2]};
    // Slot i of labels_ wraps controls[i], which is what makes the LabelIndex names valid.
    for (std::size_t i = 0; i < controls.size(); ++i) labels_[i].SubclassWindow(controls[i]);
    TranslateRecoveryDialog("ProbableFileSizeDlg", this);
    textTemplate_ = text_->text().left(kMaxTextLength);
}

// The texts are set before placing because placing also fits the dialog to its contents.
int CProbableFileSizeDlg::DoModal(QWidget* owner, const ProbableSizeQuestion& question)
{
    initialise(question);
    PlaceOverOwner(*this, owner);
    return exec();
}

// Sets up the dialog for one question. The question text is built from the saved template and not
// from the label, so a reused dialog does not meet a placeholder that is already filled in.
void CProbableFileSizeDlg::initialise(const ProbableSizeQuestion& question)
{
    // An unknown distance is shown as zero kilobytes.
    const auto distance = [](const std::optional<std::int64_t>& bytes) { return kilobytes(bytes.value_or(0)); };
    labels_[kToNext].SetText(distance(question.distanceToNext));
    labels_[kToNextOfType].SetText(distance(question.distanceToNextOfType));
    labels_[kDefaultSize].SetText(kilobytes(question.defaultSizeBytes));

    // The label's own text, as translated, takes the type name; a
    // translation whose placeholders do not fit gives way to the English text.
    const std::string translated = textTemplate_.toStdString();
    const std::array<FormatArg, 1> typeName{FormatArg(question.typeName)};
    auto text = TryFormat(translated, typeName);
    if (!text) text = TryFormat(kFoundText, typeName);
    // If even the English text cannot be formatted, it is shown with its placeholder.
    labels_[kText].SetText(QString::fromStdString(text.value_or(kFoundText)));
    for (CLabel& label : labels_) label.SetFontBold(true).SetTransparent(true);

    // The find's own size in the largest unit it exceeds; unknown leaves the
    // number empty in kilobytes.
    int unit = kKbUnit;
    number_->clear();
    // A negative size means unknown. The comparison below is strict, so 1024 bytes stay "1024" in
    // B, while 3000000 exceeds 1048576 and becomes MB. Size 0 exceeds no factor and stays in
    // bytes.
    if (question.size >= 0) {
        unit = 0;
        for (int i = static_cast<int>(kUnits.size()) - 1; i > 0; --i) {
            if (static_cast<std::uint64_t>(question.size) > kUnits[i].factor) {
                unit = i;
                break;
            }
        }
        // Whole units only: 3000000 / 1048576 is shown as 2.
        number_->setText(QString::number(static_cast<std::uint64_t>(question.size) / kUnits[unit].factor));
    }
    unit_->setCurrentIndex(unit);
    customSize = 0;

    // Escaping keeps a name with line breaks or similar characters on one line of the grid.
    labels_[kName].SetText(QString::fromStdString(platform::escapeForOneLine(question.name)));
    labels_[kOffset].SetText(QString::fromStdString(Format("%I64d", question.offset)));
    labels_[kCondition].SetText(QString::fromStdString(GetTranslatedString(question.deleted ? kDeletedId : kLiveId)));
    labels_[kType].SetText(QString::fromStdString(question.typeName));

    choice = 0;
    scope = 0;
    // The groups are exclusive, so checking the first button also clears a choice left from an
    // earlier question.
    choices_->button(0)->setChecked(true);
    scopes_->button(0)->setChecked(true);
    enableCustom(false);
}

// Only the access changes; the number and unit keep their values while disabled.
void CProbableFileSizeDlg::enableCustom(bool on)
{
    number_->setEnabled(on);
    unit_->setEnabled(on);
}

// Writes the results and closes, except when the custom size is chosen and its number is unusable.
// In that case it returns before choice and scope are touched.
void CProbableFileSizeDlg::OnOK()
{
    const int chosen = choices_->checkedId();
    if (chosen + 1 == kChoiceCustom) {
        // A number that cannot be read keeps the dialog open on it.
        const std::string digits = number_->text().toStdString();
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text must be read as one 32-bit number. 3000000000 passes the field's
        // validator but is above 2147483647, so it ends here with a beep.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0) {
            platform::ui::beep();
            number_->setFocus();
            number_->selectAll();
            return;
        }
        customNumber = value;
        // The number is widened to 64 bits before multiplying: 5 with MB gives 5 * 1048576 =
        // 5242880 bytes. Even the largest number in GB stays below 2^61, so the product cannot
        // overflow.
        if (const int unit = unit_->currentIndex(); unit >= 0)
            customSize = static_cast<std::uint64_t>(value) * kUnits[static_cast<std::size_t>(unit)].factor;
    }
    choice = chosen + 1;
    scope = scopes_->checkedId();
    done(kOk);
}

// A result code of its own lets the caller tell a skipped file from a cancelled question.
void CProbableFileSizeDlg::OnSkipFile()
{
    done(kSkipFile);
}

// Also reached through reject(), so Escape and the close button count as Cancel.
void CProbableFileSizeDlg::OnCancel()
{
    done(kCancel);
}

void CProbableFileSizeDlg::OnHelp()
{
    ShowHelpContents();
}

// The dialog lives only for this call, so its results are copied out before it goes. After Skip
// File or Cancel, rule, scope and customSize keep the values a new ProbableSizeAnswer starts with.
ProbableSizeAnswer AskProbableSizeOver(QWidget* owner, const ProbableSizeQuestion& question)
{
    CProbableFileSizeDlg dialog(owner);
    ProbableSizeAnswer answer;
    answer.result = dialog.DoModal(owner, question);
    if (answer.result == ProbableSizeAnswer::kOk) {
        // The numbers are cast unchanged, so SizeRule must count the choices from 1 to 4 as the
        // dialog does, and SizeRuleScope the scopes from 0 to 2.
        answer.rule = static_cast<SizeRule>(dialog.choice);
        answer.scope = static_cast<SizeRuleScope>(dialog.scope);
        answer.customSize = dialog.customSize;
    }
    return answer;
}

ProbableSizeAnswer AskProbableSizeWithDialog(const ProbableSizeQuestion& question)
{
    return AskProbableSizeOver(ActiveOwner(), question);
}

}  // namespace recovery::ui
