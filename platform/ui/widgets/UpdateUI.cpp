/*
 * Enabled and checked states sit in one map keyed by command identifier, and each attached menu
 * pulls them from it just before it shows. Changing the map touches no widget by itself.
 */
#include "platform/ui/widgets/UpdateUI.h"

#include <QAction>
#include <QMenu>

namespace platform::ui {

void CUpdateUI::AddCommand(int id)
{
    // An identifier already in the table keeps its state.
    states_.try_emplace(id);
}

void CUpdateUI::UIEnable(int id, bool enabled)
{
    states_[id].enabled = enabled;
}

void CUpdateUI::UISetCheck(int id, bool checked)
{
    states_[id].checked = checked;
}

CUpdateUI::State CUpdateUI::Get(int id) const
{
    const auto found = states_.find(id);
    return found == states_.end() ? State{} : found->second;
}

void CUpdateUI::Apply(const QList<QAction*>& actions, const CommandIdOf& idOf) const
{
    for (QAction* action : actions) {
        if (!action) continue;
        if (QMenu* submenu = action->menu()) Apply(submenu->actions(), idOf);
        const auto found = states_.find(idOf(action));
        if (found == states_.end()) continue;
        action->setEnabled(found->second.enabled);
        if (action->isCheckable()) action->setChecked(found->second.checked);
    }
}

void CUpdateUI::AttachTo(QMenu* menu, CommandIdOf idOf, QObject* tableOwner) const
{
    if (!menu) return;
    // The lambda holds the raw table pointer, so a table that can go before the menu needs its
    // owner passed as the connection's context.
    QObject::connect(menu, &QMenu::aboutToShow, tableOwner ? tableOwner : menu,
                     [this, menu, idOf = std::move(idOf)] { Apply(menu->actions(), idOf); });
}

}  // namespace platform::ui
