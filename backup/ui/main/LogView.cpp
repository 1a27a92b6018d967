/*
 * Holds the logic behind the log view: text search, copying rows, completing a save name, the
 * table model and the find dialog. The model asks its source for the current list each time and
 * keeps only the list's address and the row count last announced, so Refresh must run before new
 * entries appear. The find dialog does no searching itself; it calls OnFind, and its getters
 * supply the text and options.
 */
#include "backup/ui/main/LogView.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "backup/model/Settings.h"
#include "backup/model/language.h"
#include "platform/core/LocaleText.h"
#include "platform/core/QtText.h"

namespace {

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QChar('_');
}

bool contains(const QString& haystack, const QString& needle, bool wholeWord)
{
    if (needle.isEmpty()) return false;
    // Goes on one character after a rejected hit, since a later one may still stand alone: "log"
    // in "catalog log" fails at 4, after a letter, and matches at 8.
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        if (!wholeWord) return true;
        const qsizetype end = at + needle.size();
        const bool before = at > 0 && isWordChar(haystack[at - 1]);
        const bool after = end < haystack.size() && isWordChar(haystack[end]);
        if (!before && !after) return true;
    }
    return false;
}

}  // namespace

int DoFindText(const TLogItems& items, const std::string& text, int startRow, bool matchCase,
               bool wholeWord, bool down)
{
    const int count = static_cast<int>(items.size());
    if (text.empty() || count == 0) return -1;
    const auto fold = [matchCase](const std::string& value) {
        return matchCase ? platform::toQString(value) : platform::toQString(value).toCaseFolded();
    };
    const QString needle = fold(text);
    // The start row itself is not searched, so repeated searches move on. With 5 rows, start 2
    // begins at 3 going down or 1 going up; start -1 begins at the first or last row. There is no
    // wrapping: going down from row 4 finds nothing.
    int row = startRow < 0 || startRow >= count ? (down ? 0 : count - 1) : startRow + (down ? 1 : -1);
    for (; row >= 0 && row < count; row += down ? 1 : -1)
        if (contains(fold(items[static_cast<std::size_t>(row)].Text), needle, wholeWord)) return row;
    return -1;
}

std::string LogCopyText(const TLogItems& items, const std::vector<int>& rows)
{
    std::string out;
    for (int row : rows) {
        if (row < 0 || row >= static_cast<int>(items.size())) continue;
        const TLogItem& item = items[static_cast<std::size_t>(row)];
        // The break goes between entries, so the copied text does not end with one.
        if (!out.empty()) out += "\r\n";
        out += platform::formatLocalDate(item.DateTime) + " " + platform::formatLocalTime(item.DateTime) + ": " +
               item.Text;
    }
    return out;
}

std::string LogSaveFilterList()
{
    return "Log files (*.log)|*.log|Text files (*.txt)|*.txt|All files (*)|*";
}

std::string CompleteLogFileName(const std::string& name, int filterIndex)
{
    static const char* const extensions[] = {".log", ".txt", ""};
    // The index counts from 0 in the order of the save filters; anything outside falls back to
    // ".log".
    if (filterIndex < 0 || filterIndex > 2) filterIndex = 0;
    const std::string::size_type slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    // A leading dot names a hidden file, not an extension.
    const std::string::size_type dot = base.find_last_of('.');
    // Only a dot with text on both sides makes an extension. With filter 0, "run.txt" stays, "run"
    // and "run." become "run.log", and ".run" becomes ".run.log". Dots in folder names don't
    // count, as the folder part was cut off above.
    if (dot != std::string::npos && dot > 0 && dot + 1 < base.size()) return name;
    std::string completed = name;
    if (!completed.empty() && completed.back() == '.') completed.pop_back();
    return completed + extensions[filterIndex];
}

// ---- TLogViewModel ----

TLogViewModel::TLogViewModel(Source source, QObject* parent) : QAbstractTableModel(parent), source_(std::move(source))
{
}

// Brings the attached views up to date with the source and tells whether anything was announced.
// Another list or a shorter one resets the model, while growth of the same list is announced as
// added rows, which lets views keep their selection.
bool TLogViewModel::Refresh()
{
    const TLogItems* items = source_();
    const int count = items ? static_cast<int>(items->size()) : 0;
    if (items == shown_ && count == rows_) return false;
    if (items != shown_ || count < rows_) {
        beginResetModel();
        shown_ = items;
        rows_ = count;
        endResetModel();
    } else {
        // The last row is inclusive: growing from 3 to 5 entries inserts rows 3 to 4. The count
        // must change between the begin and end calls.
        beginInsertRows({}, rows_, count - 1);
        rows_ = count;
        endInsertRows();
    }
    return true;
}

std::optional<TLogItem> TLogViewModel::item(int row) const
{
    const TLogItems* items = source_();
    // Until Refresh has taken over a new list, its entries are not served under the old row
    // numbers. The row is checked against the list's present size, which may differ from the
    // announced count.
    if (!items || items != shown_ || row < 0 || row >= static_cast<int>(items->size())) return std::nullopt;
    return (*items)[static_cast<std::size_t>(row)];
}

int TLogViewModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : rows_;
}

int TLogViewModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant TLogViewModel::data(const QModelIndex& index, int role) const
{
    const std::optional<TLogItem> entry = item(index.row());
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case 0: return QString(" ");
        // Numbers are shown from 1, while rows count from 0.
        case 1: return index.row() + 1;
        case 2: return platform::toQString(platform::formatLocalDate(entry->DateTime));
        case 3: return platform::toQString(platform::formatLocalTime(entry->DateTime));
        case 4: return platform::toQString(entry->Text);
        }
        return {};
    case Qt::DecorationRole: return index.column() == 0 ? QVariant(icon_) : QVariant();
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
        const TLogRowColors colors = LogRowColors(entry->LogType, entry->Text, *CurrentSettings(), palette_);
        const std::optional<QColor>& color = role == Qt::BackgroundRole ? colors.background : colors.text;
        // An empty value leaves the view's usual colour in place.
        return color ? QVariant(*color) : QVariant();
    }
    default: return {};
    }
}

QVariant TLogViewModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const names[] = {" ", "N", "Date", "Time", "Event"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 4) return {};
    return QString(names[section]);
}

Qt::ItemFlags TLogViewModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- TLogGridDelegate ----

// ---- LogFindDialog ----

LogFindDialog::LogFindDialog(QWidget* parent)
    : QDialog(parent), text_(new QLineEdit), wholeWord_(new QCheckBox("Match &whole word only")),
      matchCase_(new QCheckBox("Match &case")), up_(new QRadioButton("&Up")), down_(new QRadioButton("&Down")),
      findNext_(new QPushButton("&Find Next"))
{
    setObjectName("LogFindDialog");
    setWindowTitle("Find");
    // Non-modal, so the log stays usable while the dialog is open.
    setModal(false);
    text_->setObjectName("FindText");
    wholeWord_->setObjectName("FindWholeWord");
    matchCase_->setObjectName("FindMatchCase");
    up_->setObjectName("FindUp");
    down_->setObjectName("FindDown");
    findNext_->setObjectName("FindNext");
    down_->setChecked(true);

    auto* label = new QLabel("Fi&nd what:");
    label->setBuddy(text_);
    auto* direction = new QGroupBox("Direction");
    auto* directionLayout = new QHBoxLayout(direction);
    // Both radio buttons share the group box as parent, which makes them exclude each other.
    directionLayout->addWidget(up_);
    directionLayout->addWidget(down_);
    auto* options = new QVBoxLayout;
    options->addWidget(wholeWord_);
    options->addWidget(matchCase_);
    auto* lower = new QHBoxLayout;
    lower->addLayout(options);
    lower->addWidget(direction);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(label);
    textRow->addWidget(text_, 1);
    auto* left = new QVBoxLayout;
    left->addLayout(textRow);
    left->addLayout(lower);
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("FindCancel");
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findNext_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    // Installing the outer layout makes this dialog the owner of the widgets placed in it,
    // including those created without a parent.
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);

    findNext_->setDefault(true);
    findNext_->setEnabled(false);
    // Also runs when SetFindText changes the text, so a preset text enables the button.
    QObject::connect(text_, &QLineEdit::textChanged, this,
                     [this](const QString& value) { findNext_->setEnabled(!value.isEmpty()); });
    QObject::connect(findNext_, &QPushButton::clicked, this, [this] {
        if (OnFind) OnFind();
    });
    // Hiding keeps the text and options for the next time the dialog is shown.
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

std::string LogFindDialog::FindText() const
{
    return text_->text().toStdString();
}

bool LogFindDialog::WholeWord() const
{
    return wholeWord_->isChecked();
}

bool LogFindDialog::MatchCase() const
{
    return matchCase_->isChecked();
}

bool LogFindDialog::Down() const
{
    return down_->isChecked();
}

void LogFindDialog::SetFindText(const std::string& text)
{
    text_->setText(platform::toQString(text));
}

// Presets the choices without starting a search. One direction button is checked, and the group
// clears the other.
void LogFindDialog::SetOptions(bool wholeWord, bool matchCase, bool down)
{
    wholeWord_->setChecked(wholeWord);
    matchCase_->setChecked(matchCase);
    (down ? down_ : up_)->setChecked(true);
}
