// Hints to the operating system about large buffers that are about to be filled.
#pragma once

#include <cstddef>

namespace kelvast::os {

// Tells the system that [data, data + size) will be written from start to end soon, so it may
// back the range with large pages: filling tens of megabytes then takes a few hundred page faults
// instead of tens of thousands. Small ranges are left alone; the hint never fails.
void adviseLargeWrite(char* data, size_t size);

}  // namespace kelvast::os
