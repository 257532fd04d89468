#include <sys/mman.h>

#include <cstdint>

#include "os/memory.h"

namespace kelvast::os {

void adviseLargeWrite(char* data, size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  // Only whole large pages inside the range can be backed that way.
  const auto address = reinterpret_cast<uintptr_t>(data);
  uintptr_t begin = (address + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (address + size) & ~(kLargePage - 1);
  if (end > begin) madvise(data + (begin - address), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace kelvast::os
