// Linked into the self-contained build only, which promises to start on glibc 2.34. Two
// references of the static runtime libraries would raise that floor; the link renames each
// (-Wl,--wrap=NAME sends calls of NAME to __wrap_NAME) to a function here that does the same
// with what 2.34 has.
#include <dlfcn.h>
#include <link.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// The static C++ runtime brings std::random_device along with its locale support (the program
// never makes one), and that refers to arc4random, new in glibc 2.36. This draws from the same
// kernel source.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" std::uint32_t __wrap_arc4random() {
  std::uint32_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::abort();  // arc4random has no way to report failure either
    }
  }
  return value;
}

namespace {

// The loader hands out the objects' addresses as integers.
void* address(std::uintptr_t value) {
  return reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
}

struct Search {
  std::uintptr_t pc;
  dl_find_object* found;
};

// The object whose loaded segments hold the address: its extent and its unwind table.
int findObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  std::uintptr_t low = UINTPTR_MAX;
  std::uintptr_t high = 0;
  void* ehFrame = nullptr;
  bool holds = false;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD) {
      std::uintptr_t end = start + segment.p_memsz;
      holds = holds || (search->pc >= start && search->pc < end);
      low = start < low ? start : low;
      high = end > high ? end : high;
    } else if (segment.p_type == DLFO_EH_SEGMENT_TYPE) {
      ehFrame = address(start);
    }
  }
  if (!holds) {
    return 0;
  }
  *search->found = {};
  search->found->dlfo_map_start = address(low);
  search->found->dlfo_map_end = address(high);
  search->found->dlfo_eh_frame = ehFrame;
  return 1;
}

}  // namespace

// The static unwinder (libgcc_eh, linked in so that no libgcc_s has to be loaded at start-up)
// finds the unwind table of a frame with _dl_find_object, new in glibc 2.35. This finds it the
// way unwinders did before that call existed: by walking the loaded objects. Only a thrown
// exception gets here, and at worst it waits on the loader's lock while the resolver's thread
// loads a name-service module.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __wrap__dl_find_object(void* pc, dl_find_object* result) {
  Search search{reinterpret_cast<std::uintptr_t>(pc), result};
  return dl_iterate_phdr(&findObject, &search) != 0 ? 0 : -1;
}
