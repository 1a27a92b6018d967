#include <QApplication>
#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestIsolation.h"
#include "tests/support/WidgetState.h"

int main(int argc, char** argv)
{
    fwtest::prepareProcessEnvironment();  // selects the offscreen platform unless a display is given
    testing::InitGoogleTest(&argc, argv);
    fwtest::isolateTests(fwtest::widgetAspects());
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
