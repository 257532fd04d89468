#include "console.h"

int main() {
  kelvast::console::out("kelvast\n");
  kelvast::console::flush();
  return 0;
}
