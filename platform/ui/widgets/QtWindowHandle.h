/*
 * A handle is the widget's own address, so it is valid only while the widget lives.
 */
#pragma once

#include <QWidget>

#include "platform/ui/WindowHandle.h"

namespace platform::ui {

inline WindowHandle windowHandle(QWidget* widget)
{
    return reinterpret_cast<WindowHandle>(widget);
}

inline QWidget* widgetOf(WindowHandle handle)
{
    return reinterpret_cast<QWidget*>(handle);
}

}  // namespace platform::ui
