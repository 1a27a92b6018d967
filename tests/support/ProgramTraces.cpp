/*
 * Saves the SIGTERM and SIGHUP dispositions, the core application's names and the C locale on
 * construction and puts them back on destruction, so the object must exist before the code that
 * changes them runs.
 */
#include "tests/support/ProgramTraces.h"

#include <QCoreApplication>

#include <clocale>

namespace fwtest {

// setlocale() with a null name only queries; its result is copied because a later call may
// overwrite it.
ProgramTraces::ProgramTraces()
    : name_(QCoreApplication::applicationName()),
      organization_(QCoreApplication::organizationName()),
      domain_(QCoreApplication::organizationDomain()),
      version_(QCoreApplication::applicationVersion()),
      locale_(std::setlocale(LC_ALL, nullptr))
{
    ::sigaction(SIGTERM, nullptr, &term_);
    ::sigaction(SIGHUP, nullptr, &hangUp_);
}

ProgramTraces::~ProgramTraces()
{
    ::sigaction(SIGTERM, &term_, nullptr);
    ::sigaction(SIGHUP, &hangUp_, nullptr);
    QCoreApplication::setApplicationName(name_);
    QCoreApplication::setOrganizationName(organization_);
    QCoreApplication::setOrganizationDomain(domain_);
    QCoreApplication::setApplicationVersion(version_);
    std::setlocale(LC_ALL, locale_.c_str());
}

}  // namespace fwtest
