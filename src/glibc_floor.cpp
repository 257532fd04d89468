// Linked into the self-contained build only, which promises to start on glibc 2.34. The static
// C++ runtime brings std::random_device along with its locale support (the program never makes
// one), and that refers to arc4random, new in glibc 2.36. The link renames the reference to this
// function (-Wl,--wrap=arc4random), which draws from the same kernel source.
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// The name is the linker's: --wrap sends calls of arc4random to __wrap_arc4random.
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
