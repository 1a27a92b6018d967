#pragma once

// The program utilities that touch windows or the screen.

#include <string_view>

class QImage;
class QLineEdit;
class QSpinBox;
class QWidget;

// Shows, raises and activates the window (restoring it when minimised).
// Window managers may still keep the focus where it is; no input is faked.
void ForceForegroundWindow(QWidget* window);

// Horizontal logical pixels per inch of the primary screen; -1 without one.
int GetScreenPixelsPerInch();

// Decodes the program's "JPEG" resource of that name into the picture.
// Throws ResourceNotFoundError or JpegError (backup/model/UtilsJpeg.h).
void LoadJpegResource(std::string_view name, QImage& picture);

// Makes the box hide what is typed, showing "*" for each character, as every
// password box of the program does.
void MaskPasswordBox(QLineEdit* box);

// The port rule of every port box (FTP server, proxy, SMTP): from the box's
// lowest value up to 65535, so a server on a high port can be entered. A
// stored value outside still opens and is kept (SetSpinValue widens).
inline constexpr int kHighestPort = 65535;
void SetPortRange(QSpinBox* box, int lowest);
