#pragma once

// Shared steps of the screenshot programs under tests/.

#include <QApplication>
#include <QString>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <string>

#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"

namespace fwtest {

// Shows the window, lets it lay out and paint, and saves what it shows.
inline void shoot(QWidget& window, const QString& file)
{
    window.show();
    window.raise();
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    window.grab().save(file);
    std::printf("%s\n", file.toLocal8Bit().constData());
}

// Imports a REGEDIT4 fixture written with plain line ends into the
// default registry; the importer expects CR LF as on disk.
inline void importRegFixture(std::string text)
{
    for (std::size_t i = 0; (i = text.find('\n', i)) != std::string::npos; i += 2) text.insert(i, "\r");
    platform::registry::importRegText(*platform::registry::Database::openDefault(), text);
}

}  // namespace fwtest
