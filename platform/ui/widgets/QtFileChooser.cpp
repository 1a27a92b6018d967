/*
 * Turns chooser requests into Qt dialogs, runs them modally and returns standard-library values
 * instead of Qt types. A file request passes from choose through chooseWithFilter to
 * chooseOnMainThread, which configures a dialog, shows it through exec and then completes and
 * checks a single save name. The font, colour and text choosers build their dialogs inside lambdas
 * handed to the main thread. Those lambdas write to the caller's locals by reference, so the code
 * depends on runInMainThread returning only after they have run. No state is kept between calls.
 */
#include "platform/ui/widgets/QtFileChooser.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QInputDialog>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/core/MainThread.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace platform::ui {
namespace {

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

// With no handle given and no window active this is null, and the dialog opens without a parent.
QWidget* ownerWidget(WindowHandle owner)
{
    return owner ? widgetOf(owner) : QApplication::activeWindow();
}

// Where the dialog starts: the folder itself, or the folder of a file path.
void setStart(QFileDialog& dialog, const ChooserRequest& request)
{
    if (request.startPath.empty()) return;
    const QFileInfo start(toQt(request.startPath));
    if (start.isDir()) {
        dialog.setDirectory(start.absoluteFilePath());
    } else {
        // A path that does not exist counts as a file path too: "/data/new.zip" opens "/data" with
        // "new.zip" selected. A folder chooser takes only the parent folder.
        dialog.setDirectory(start.absolutePath());
        if (request.kind != ChooserKind::Folder) dialog.selectFile(start.fileName());
    }
}

}  // namespace

QStringList qtNameFilters(const std::vector<FileFilter>& filters)
{
    // Cuts one bracketed group off the end of a name. "Zip Files (*.zip)" becomes "Zip Files", so
    // the patterns added below do not appear twice; in "Zip (old) (*.zip)" the "(old)" stays.
    static const QRegularExpression ownPatterns(QStringLiteral("\\s*\\([^()]*\\)\\s*$"));
    QStringList list;
    for (const FileFilter& filter : filters) {
        QString name = toQt(filter.name);
        name.remove(ownPatterns);
        QStringList patterns;
        for (const std::string& pattern : filter.patterns) patterns << toQt(pattern);
        // Both values go into one arg call, so a "%2" inside a filter's name is not taken for the
        // place of the patterns.
        list << QStringLiteral("%1 (%2)").arg(name, patterns.join(QLatin1Char(' ')));
    }
    return list;
}

void configureFileDialog(QFileDialog& dialog, const ChooserRequest& request)
{
    dialog.setObjectName(QStringLiteral("FileChooser"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(toQt(request.title));
    switch (request.kind) {
    case ChooserKind::Open:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        break;
    case ChooserKind::Save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // A name the caller completes is asked about once completed, below.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite || request.completeName);
        // Qt adds this suffix to a typed name that has none: "backup" with "zip" comes back as
        // "backup.zip".
        if (!request.defaultSuffix.empty()) dialog.setDefaultSuffix(toQt(request.defaultSuffix));
        break;
    case ChooserKind::Folder:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setOption(QFileDialog::ReadOnly, !request.newFolderButton);  // read-only hides "New Folder"
        break;
    }
    if (request.kind != ChooserKind::Folder && !request.filters.empty())
        dialog.setNameFilters(qtNameFilters(request.filters));
    setStart(dialog, request);
    // Must follow setStart, which may have selected a file of its own. With a start path of
    // "/data/old.zip" and a default name of "new.zip" the dialog opens in "/data" offering
    // "new.zip".
    if (request.kind == ChooserKind::Save && !request.defaultName.empty()) dialog.selectFile(toQt(request.defaultName));
}

// The one place a file dialog is shown. An override receives it fully configured and can select
// files and return a result without a modal loop.
int QtFileChooser::exec(QFileDialog& dialog)
{
    return dialog.exec();
}

// Cancelling, a missing folder and a declined question all give a default answer, so callers see
// empty paths in each case.
ChooserAnswer QtFileChooser::chooseOnMainThread(const ChooserRequest& request)
{
    QWidget* owner = ownerWidget(request.owner);
    QFileDialog dialog(owner);
    configureFileDialog(dialog, request);
    if (exec(dialog) != QDialog::Accepted) return {};
    ChooserAnswer answer;
    // qtNameFilters makes one entry for each filter in the same order, so a position in the
    // dialog's list is also a position in request.filters.
    if (!request.filters.empty())
        answer.filterIndex = static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter()));
    std::vector<std::string>& chosen = answer.paths;
    for (const QString& file : dialog.selectedFiles()) chosen.push_back(file.toStdString());
    if (request.kind == ChooserKind::Save && chosen.size() == 1) {
        // Completion comes before the checks because they must look at the name that will be
        // written. If "backup" becomes "backup.zip", it is "backup.zip" whose existence matters.
        if (request.completeName) chosen.front() = request.completeName(chosen.front(), answer.filterIndex);
        const QFileInfo file(toQt(chosen.front()));
        if (request.existingFolderOnly && !file.dir().exists()) {
            showMessage(request.title, file.absolutePath().toStdString() + "\nThe folder does not exist.",
                        MessageIcon::Warning, MessageButtons::Ok, windowHandle(owner));
            return {};
        }
        // Anything other than Yes counts as declined.
        const auto declined = [&](const char* question) {
            return showMessage(request.title, chosen.front() + question, MessageIcon::Question, MessageButtons::YesNo,
                               windowHandle(owner)) != MessageAnswer::Yes;
        };
        // Without completeName, Qt has already asked inside the dialog, and asking here would
        // repeat the question.
        if (request.completeName && request.confirmOverwrite && file.exists() && !file.isDir()
            && declined("\nThis file already exists. Replace it?"))
            return {};
        // This question needs the file to be missing and the one above needs it to exist, so a
        // user meets at most one of them.
        if (request.confirmCreate && !file.exists() && declined("\nThis file does not exist. Create it?")) return {};
    }
    return answer;
}

std::vector<std::string> QtFileChooser::choose(const ChooserRequest& request)
{
    return chooseWithFilter(request).paths;
}

ChooserAnswer QtFileChooser::chooseWithFilter(const ChooserRequest& request)
{
    ChooserAnswer answer;
    platform::runInMainThread([&] { answer = chooseOnMainThread(request); });
    return answer;
}

std::optional<FontChoice> QtFileChooser::chooseFont(const FontChoice& start, WindowHandle owner)
{
    std::optional<FontChoice> chosen;
    platform::runInMainThread([&] {
        QFont initial(toQt(start.name));
        // Point sizes must be positive; for zero or less the font keeps its default size.
        if (start.size > 0) initial.setPointSize(start.size);
        QFontDialog dialog(initial, ownerWidget(owner));
        dialog.setObjectName(QStringLiteral("FontChooser"));
        dialog.setOption(QFontDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted) return;
        const QFont font = dialog.selectedFont();
        // Only a family the font database knows is offered back.
        if (!QFontDatabase::families().contains(font.family())) return;
        chosen = FontChoice{font.family().toStdString(), font.pointSize()};
    });
    return chosen;
}

std::optional<std::uint32_t> QtFileChooser::chooseColor(std::uint32_t startRgb, WindowHandle owner)
{
    std::optional<std::uint32_t> chosen;
    platform::runInMainThread([&] {
        // Colours travel as 0xRRGGBB, and higher bits in the start value are ignored.
        QColorDialog dialog(QColor::fromRgb(startRgb & 0xFFFFFFu), ownerWidget(owner));
        dialog.setObjectName(QStringLiteral("ColorChooser"));
        dialog.setOption(QColorDialog::DontUseNativeDialog);
        if (dialog.exec() != QDialog::Accepted) return;
        // rgb() carries alpha in its top byte, which the mask removes: 0xFF336699 is returned as
        // 0x336699.
        chosen = dialog.selectedColor().rgb() & 0xFFFFFFu;
    });
    return chosen;
}

std::optional<std::string> QtFileChooser::askText(const TextRequest& request)
{
    std::optional<std::string> chosen;
    platform::runInMainThread([&] {
        QInputDialog dialog(ownerWidget(request.owner));
        dialog.setObjectName(QStringLiteral("TextPrompt"));
        dialog.setInputMode(QInputDialog::TextInput);
        dialog.setWindowTitle(toQt(request.caption));
        dialog.setLabelText(toQt(request.prompt));
        dialog.setTextValue(toQt(request.initial));
        if (dialog.exec() != QDialog::Accepted) return;
        // Accepting an empty line gives an empty string, which callers can tell from the missing
        // value of a cancelled prompt.
        chosen = dialog.textValue().toStdString();
    });
    return chosen;
}

}  // namespace platform::ui
