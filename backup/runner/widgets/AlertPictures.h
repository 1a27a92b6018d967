#pragma once

// The 32 x 32 pictures of the alert dialog, one per alert kind, drawn here.

#include <QPixmap>

#include "backup/runner/log/TaskAlerts.h"

inline constexpr int kAlertPictureSize = 32;

// A null pixmap for kinds without a picture.
QPixmap AlertPicture(TAlertKind kind);
