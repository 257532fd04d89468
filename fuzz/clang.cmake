# Compiler settings of the fuzz builds, applied before any target is defined.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELVAST_FUZZ needs clang with libFuzzer (the fuzz presets use clang++-16)")
endif()

# GCC 12's <expected> checks __cpp_concepts >= 202002L, which clang 16 does not yet report
# although it implements what the header needs. Defining it is only done when the header fails
# without it and works with it.
include(CheckCXXSourceCompiles)
set(KELVAST_EXPECTED_PROBE "
#include <expected>
int main() { std::expected<int, int> e = 1; return *e - 1; }")
check_cxx_source_compiles("${KELVAST_EXPECTED_PROBE}" KELVAST_EXPECTED_WORKS)
if(NOT KELVAST_EXPECTED_WORKS)
  set(CMAKE_REQUIRED_FLAGS "-D__cpp_concepts=202002L -Wno-macro-redefined")
  check_cxx_source_compiles("${KELVAST_EXPECTED_PROBE}" KELVAST_EXPECTED_WORKS_WITH_CONCEPTS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT KELVAST_EXPECTED_WORKS_WITH_CONCEPTS)
    message(FATAL_ERROR "std::expected does not compile with ${CMAKE_CXX_COMPILER}")
  endif()
  add_compile_options(-D__cpp_concepts=202002L -Wno-macro-redefined)
endif()

if(KELVAST_FUZZ_COVERAGE)
  add_compile_options(-fprofile-instr-generate -fcoverage-mapping)
  add_link_options(-fprofile-instr-generate)
else()
  # A long campaign may trade AddressSanitizer for speed ("undefined" alone runs the harnesses
  # several times faster); the harnesses' own checks stay on whatever is chosen.
  set(KELVAST_FUZZ_SANITIZERS "address,undefined" CACHE STRING
      "Sanitizers of the libFuzzer targets (comma-separated; empty for none)")
  set(sanitizers fuzzer-no-link)
  if(KELVAST_FUZZ_SANITIZERS)
    string(APPEND sanitizers ",${KELVAST_FUZZ_SANITIZERS}")
    add_link_options(-fsanitize=${KELVAST_FUZZ_SANITIZERS})
  endif()
  add_compile_options(-fsanitize=${sanitizers})
  if(KELVAST_FUZZ_SANITIZERS MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  add_compile_options(-fno-omit-frame-pointer)
endif()
