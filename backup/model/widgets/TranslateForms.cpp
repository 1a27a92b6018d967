/*
 * Puts the texts of the program-wide language file into windows that already exist. TranslateForms
 * takes the file once and runs a FormTranslator for each named window, which sets the title and
 * then looks up every named component by keys built from object names. Captions and hints go
 * through SetComponentStrProp, which chooses the setter by the component's class; memo lines,
 * combo items and column titles are written by the translator itself. A text without a translation
 * stays as it is, so with no file loaded nothing changes, and earlier texts are not put back.
 */
#include "backup/model/widgets/TranslateForms.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeWidget>

#include "backup/model/language.h"
#include "platform/core/TextEncoding.h"

namespace {

// Stands for a missing memo line. An empty value cannot do so there, since it is written into the
// memo as a blank line.
constexpr std::string_view kMemoDefault = "fsdef";

QString toQString(const std::string& text)
{
    return QString::fromStdString(text);
}

bool namesEqual(std::string_view a, std::string_view b)
{
    return platform::toUpperText(a) == platform::toUpperText(b);
}

// The section is the object name up to its first underscore: "MainForm_2" reads "MainForm".
// Without an underscore, find gives npos and substr keeps the whole name.
std::string sectionOf(const QWidget& window)
{
    const std::string name = window.objectName().toStdString();
    return name.substr(0, name.find('_'));
}

// A page of a tab widget sits in the tab widget's internal stack.
QTabWidget* tabWidgetOfPage(QWidget* page)
{
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

// The first match wins, so the tab page test must stay ahead of the widget classes below it: a
// group box used as a page gets its tab's text changed, not its own title. A component of no
// listed class is left alone.
void setCaption(QObject* component, const QString& text)
{
    auto* widget = qobject_cast<QWidget*>(component);
    if (auto* action = qobject_cast<QAction*>(component)) {
        action->setText(text);
    } else if (QTabWidget* tabs = widget ? tabWidgetOfPage(widget) : nullptr) {
        tabs->setTabText(tabs->indexOf(widget), text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(component)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(component)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(component)) {
        group->setTitle(text);
    } else if (auto* menu = qobject_cast<QMenu*>(component)) {
        menu->setTitle(text);
    }
}

void setHint(QObject* component, const QString& text)
{
    if (auto* action = qobject_cast<QAction*>(component))
        action->setToolTip(text);
    else if (auto* widget = qobject_cast<QWidget*>(component))
        widget->setToolTip(text);
}

// Another window owned by this one translates itself when it is created.
bool isSeparateWindow(const QObject* object)
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (!widget || !widget->isWindow()) return false;
    const Qt::WindowType type = widget->windowType();
    // A menu is a window to Qt as well, but of type Popup, so it is not skipped and its texts are
    // translated with its owner's.
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
}

// Guarded: setting a text may replace a component's internal helper objects.
void collectComponents(const QObject* parent, QList<QPointer<QObject>>& out)
{
    for (QObject* child : parent->children()) {
        // Skipping a separate window skips everything below it too.
        if (isSeparateWindow(child)) continue;
        out.append(child);
        collectComponents(child, out);
    }
}

// Translates one window. It keeps references to the file and the window, so both must outlive it.
class FormTranslator {
public:
    FormTranslator(const MemIniFile& file, QWidget& window) : file_(file), window_(window), section_(sectionOf(window)) {}

    void run()
    {
        const std::string caption = read(section_ + ".Caption");
        if (!caption.empty()) window_.setWindowTitle(toQString(caption));

        // The whole list is gathered before the first text is set, because a change made during
        // the walk could alter the child lists being walked.
        QList<QPointer<QObject>> components;
        collectComponents(&window_, components);
        for (const QPointer<QObject>& component : components) {
            // Null when a text set earlier in this loop destroyed the component.
            if (!component) continue;
            const std::string name = component->objectName().toStdString();
            if (name.empty()) continue;
            // The section name is repeated in the key: "OkButton" in section "MainForm" reads
            // "MainForm.OkButton.Caption".
            const std::string prefix = section_ + "." + name;
            SetComponentStrProp(component, "Caption", read(prefix + ".Caption"));
            SetComponentStrProp(component, "Hint", read(prefix + ".Hint"));
            translateLines(component, prefix);
            translateItems(component, prefix);
            translateColumns(component, prefix);
        }
    }

private:
    std::string read(const std::string& key, std::string_view def = {}) const
    {
        return file_.readString(section_, key, def);
    }

    void translateLines(QObject* component, const std::string& prefix) const
    {
        auto* plain = qobject_cast<QPlainTextEdit*>(component);
        auto* rich = qobject_cast<QTextEdit*>(component);
        if (!plain && !rich) return;
        QString text = plain ? plain->toPlainText() : rich->toPlainText();
        if (text.isEmpty()) return;  // a memo without text has no lines
        const bool endsWithBreak = text.endsWith(u'\n');
        if (endsWithBreak) text.chop(1);
        QStringList lines = text.split(u'\n');
        bool changed = false;
        for (qsizetype n = 0; n < lines.size(); ++n) {
            const std::string value = read(prefix + ".lines[" + std::to_string(n) + "]", kMemoDefault);
            if (value == kMemoDefault) continue;
            lines[n] = toQString(value);
            changed = true;
        }
        // Setting the text resets the undo history and drops a rich memo's formatting, so an
        // untranslated memo is not touched.
        if (!changed) return;
        text = lines.join(u'\n');
        if (endsWithBreak) text += u'\n';
        if (plain)
            plain->setPlainText(text);
        else
            rich->setPlainText(text);
    }

    void translateItems(QObject* component, const std::string& prefix) const
    {
        auto* combo = qobject_cast<QComboBox*>(component);
        if (!combo) return;
        // Items are renamed in place, which keeps the selection and the items' data.
        for (int n = 0; n < combo->count(); ++n) {
            const std::string value = read(prefix + ".Items[" + std::to_string(n) + "]");
            if (!value.empty()) combo->setItemText(n, toQString(value));
        }
    }

    void translateColumns(QObject* component, const std::string& prefix) const
    {
        auto* view = qobject_cast<QAbstractItemView*>(component);
        if (!view) return;
        const int columns = columnCount(view);
        for (int n = 0; n < columns; ++n) {
            const std::string value = read(prefix + ".Columns[" + std::to_string(n) + "].Caption");
            if (!value.empty()) setColumnTitle(view, n, toQString(value));
        }
    }

    static int columnCount(QAbstractItemView* view)
    {
        if (auto* tree = qobject_cast<QTreeWidget*>(view)) return tree->columnCount();
        if (auto* table = qobject_cast<QTableWidget*>(view)) return table->columnCount();
        return view->model() ? view->model()->columnCount() : 0;
    }

    static void setColumnTitle(QAbstractItemView* view, int column, const QString& title)
    {
        if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
            tree->headerItem()->setText(column, title);
        } else if (auto* table = qobject_cast<QTableWidget*>(view)) {
            // A table has no header item for a column until one is set, so one may have to be
            // made.
            if (QTableWidgetItem* item = table->horizontalHeaderItem(column))
                item->setText(title);
            else
                table->setHorizontalHeaderItem(column, new QTableWidgetItem(title));  // the table owns it
        } else if (view->model()) {
            view->model()->setHeaderData(column, Qt::Horizontal, title);
        }
    }

    const MemIniFile& file_;
    QWidget& window_;
    std::string section_;
};

}  // namespace

void SetComponentStrProp(QObject* component, std::string_view property, const std::string& value)
{
    // A blank value counts as no translation. The test alone trims: spaces around a real text are
    // kept.
    if (!component || trimText(value).empty()) return;
    const QString text = toQString(value);
    if (namesEqual(property, "Caption"))
        setCaption(component, text);
    else if (namesEqual(property, "Hint"))
        setHint(component, text);
}

void TranslateForms(const QList<QWidget*>& windows)
{
    // Holding this pointer keeps the file alive for the translators' references, and gives all the
    // windows the same language even if the file is replaced meanwhile.
    const LanguageFilePtr file = LanguageFile();
    if (!file) return;
    for (QWidget* window : windows) {
        // Without an object name there is no section to read.
        if (!window || window->objectName().isEmpty()) continue;
        FormTranslator(*file, *window).run();
    }
}

void TranslateForms(QWidget* window)
{
    // A null window is passed on too; the loop above skips it.
    TranslateForms(QList<QWidget*>{window});
}
