/*
 * Runs GoogleTest suites under a QCoreApplication, with the environment prepared first and the
 * tests isolated before they start.
 */
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestIsolation.h"
#include "tests/support/TsanOptions.h"

int main(int argc, char** argv)
{
    fwtest::prepareProcessEnvironment();
    testing::InitGoogleTest(&argc, argv);
    fwtest::isolateTests();
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
