#pragma once

// Memory about to be filled whole: its pages are made present in one call
// instead of one page fault each (on a virtual machine a fault can cost
// as much as filling the page). Nothing happens on kernels without it.

#include <cstddef>

namespace platform {

void prefaultForWrite(void* data, std::size_t size);

}  // namespace platform
