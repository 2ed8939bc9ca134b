# Cross build for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, which std::thread and std::mutex need), run under Wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(kelvane_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${kelvane_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${kelvane_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${kelvane_mingw_prefix}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${kelvane_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, the compiler's runtime and winpthread included, so an
# executable runs in a fresh Wine prefix without DLLs copied beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 keeps its loader off PATH.
find_program(KELVANE_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KELVANE_WINE)
  find_program(KELVANE_WINE NAMES wine64 wine)
endif()
if(KELVANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KELVANE_WINE})
endif()
