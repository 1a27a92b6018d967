#pragma once

// The main window unit's own state: the one application data object, made
// and loaded by the unit's initialisation and saved by its finalisation.

class TMainData;

// Null until MainUnitInitialization ran (and in a second instance, which
// never makes one).
TMainData* MainData();
void MainUnitInitialization();
void MainUnitFinalization();
