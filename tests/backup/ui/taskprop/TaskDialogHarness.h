#pragma once

// Drives the modal task dialog from a test: EditTaskProperties runs as the
// program calls it, and a zero timer acts on the open dialog inside its modal
// loop. Message boxes and the password prompt are scripted fakes installed
// for the lifetime of the harness.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backup/ui/taskprop/ObjectPassword.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "platform/registry/RegExport.h"
#include "platform/ui/FakeMessageBoxes.h"

namespace taskproptest {

// A key of the current user as registry export text, for comparing what a
// dialog stored; the key is given with its leading backslash.
inline std::string ExportKey(std::string_view key)
{
    auto text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                  platform::registry::Hive::CurrentUser, key.substr(1));
    return text.value_or("<not exported>");
}

// A task the dialog's OK accepts: a name, an identifier, a source folder, a
// local destination and the default include filter.
inline void MakeValidTask(TTask& task)
{
    task.Name = "Documents";
    task.GenerateID();
    task.SourceFolders.Add("/home/alice/Documents");
    task.DestLocal = "/srv/backup";
    task.Filters.Add();
}

class TaskDialogHarness {
public:
    TaskDialogHarness()
        : boxes(std::make_shared<platform::ui::FakeMessageBoxes>()),
          prompt(std::make_shared<ScriptedPasswordPrompt>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes)),
          previousPrompt_(InstallObjectPasswordPrompt(prompt))
    {
    }
    ~TaskDialogHarness()
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        InstallObjectPasswordPrompt(previousPrompt_);
    }
    TaskDialogHarness(const TaskDialogHarness&) = delete;
    TaskDialogHarness& operator=(const TaskDialogHarness&) = delete;

    // Opens the dialog on the task and calls `act` once it is shown. When
    // `act` leaves the dialog open, `leftOpen` is set and the dialog is
    // cancelled. Returns what EditTaskProperties returned.
    bool Edit(TTask& task, const std::function<void(TTaskPropertiesForm&)>& act)
    {
        opened = false;
        leftOpen = false;
        QObject context;  // a refused opening leaves no timer behind
        std::function<void()> attempt = [&] {
            auto* form = dynamic_cast<TTaskPropertiesForm*>(QApplication::activeModalWidget());
            if (!form) {
                // Another modal window first (a password prompt): wait for the dialog.
                QTimer::singleShot(5, &context, attempt);
                return;
            }
            opened = true;
            act(*form);
            if (form->isVisible()) {
                leftOpen = true;
                form->reject();
            }
        };
        QTimer::singleShot(0, &context, attempt);
        return EditTaskProperties(task);
    }

    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes;
    std::shared_ptr<ScriptedPasswordPrompt> prompt;
    bool opened = false;
    bool leftOpen = false;

private:
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<ObjectPasswordPrompt> previousPrompt_;
};

// A control of the dialog by its name; a test fails when it is not there.
template <class W = QWidget>
W* control(TTaskPropertiesForm& form, std::string_view name)
{
    W* found = form.ControlAs<W>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

}  // namespace taskproptest
