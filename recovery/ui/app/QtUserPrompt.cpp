/*
 * Carries questions from any thread to the main thread and brings the answers back. Each method
 * keeps its answer in a local variable that the passed function fills by reference, so the call
 * has to wait until that function has run.
 */
#include "recovery/ui/app/QtUserPrompt.h"

#include <QApplication>
#include <QFileDialog>
#include <QString>

#include "platform/core/MainThread.h"

namespace recovery::ui {
namespace {

std::optional<std::string> chooseFolder(const FolderRequest& request)
{
    const QString folder = QFileDialog::getExistingDirectory(QApplication::activeWindow(),
                                                             QString::fromStdString(request.title),
                                                             QString::fromStdString(request.initialFolder));
    // Qt returns an empty string when the user cancels, which callers see as no folder.
    if (folder.isEmpty()) return std::nullopt;
    return folder.toStdString();
}

}  // namespace

QtUserPrompt::QtUserPrompt(SizeDialog sizeDialog, FolderDialog folderDialog)
    : sizeDialog_(std::move(sizeDialog)), folderDialog_(folderDialog ? std::move(folderDialog) : chooseFolder)
{
}

platform::ui::MessageAnswer QtUserPrompt::ShowMessageBox(const platform::ui::MessageRequest& request)
{
    platform::ui::MessageAnswer answer = platform::ui::MessageAnswer::None;
    // The message boxes are looked up when the question is shown, not when the prompt is made, so
    // boxes replaced meanwhile, as at the end of the session, take effect.
    platform::runInMainThread([&] { answer = platform::ui::currentMessageBoxes()->show(request); });
    return answer;
}

ProbableSizeAnswer QtUserPrompt::AskProbableSize(const ProbableSizeQuestion& question)
{
    ProbableSizeAnswer answer;
    // Without a size dialog the default-constructed answer goes back and the main thread is not
    // involved.
    if (sizeDialog_) platform::runInMainThread([&] { answer = sizeDialog_(question); });
    return answer;
}

std::optional<std::string> QtUserPrompt::BrowseForFolder(const FolderRequest& request)
{
    std::optional<std::string> folder;
    platform::runInMainThread([&] { folder = folderDialog_(request); });
    return folder;
}

}  // namespace recovery::ui
