#pragma once

// The backup program's real platform services, installed in one place:
// the program body calls it, and so do the tests that drive the whole
// program.

#include <span>
#include <string_view>

// Installs every real service; without a display only those that show no
// window.
void InstallProgramServices(bool display);

// The platform slots this program has no use for.
std::span<const std::string_view> UnusedPlatformServices();
