#pragma once

// The page classes of the task dialog. Each page builds its controls in its
// constructor and offers the load and store steps (TaskPropSteps.cpp) and
// the handlers the frame calls. A step or handler that still does nothing
// belongs to the page's own work; the bare controls made here are the ones
// the frame's OK checks and state rules read before that.

#include "backup/ui/taskprop/TaskPropAdvancedPages.h"
#include "backup/ui/taskprop/TaskPropAlertsPages.h"
#include "backup/ui/taskprop/TaskPropAutorunPages.h"
#include "backup/ui/taskprop/TaskPropDestinationPages.h"
#include "backup/ui/taskprop/TaskPropFiltersPage.h"
#include "backup/ui/taskprop/TaskPropGeneralPages.h"
