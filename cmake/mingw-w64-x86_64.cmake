# Cross-compiling for Windows x86-64 with Debian's mingw-w64 (the -posix variant: the win32-thread
# one has no std::thread or std::mutex). Everything links statically, so the .exe needs only the
# system DLLs. KELVAST_WIN_DEPS is the prefix that scripts/deps/windows.sh filled with libcurl,
# nghttp2 and RE2; it may also come from the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT KELVAST_WIN_DEPS AND DEFINED ENV{KELVAST_WIN_DEPS})
  set(KELVAST_WIN_DEPS $ENV{KELVAST_WIN_DEPS})
endif()
# try_compile projects read the toolchain file again and need the same search root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVAST_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KELVAST_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and test discovery start the .exe files through Wine. The wine64 loader itself, not
# /usr/bin/wine, which prints a hint about the missing 32-bit part on every start.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
