#pragma once

#include <QIcon>
#include <QList>
#include <QString>

// The main window's image lists and the program's icon, read from the
// program's resources. Decoding them is plain image work that any thread may
// do: a start decodes them beside the loading of settings and tasks, and the
// window only turns the decoded pictures into icons.

// Decodes every list and the program icon once; later calls return at once.
void DecodeProgramImages();

// The pictures "<prefix>0", "<prefix>1"... up to the first missing one,
// decoded now unless DecodeProgramImages() already did; disabled and hot
// forms come from the icon modes.
QList<QIcon> ProgramImageList(const QString& prefix);

// The program's own icon (":/icons/Vellumkeep").
QIcon ProgramIcon();
