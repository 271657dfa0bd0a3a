# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model:
# GCC 12's win32 model has no std::thread). Libraries built for the target by
# scripts/build-windows.sh live under KAVRIN_WIN_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT KAVRIN_WIN_PREFIX)
  set(KAVRIN_WIN_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../.cache/mingw64" CACHE PATH
      "Where the target's libraries (OpenSSL, GoogleTest, Google Benchmark) are installed")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${KAVRIN_WIN_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(OPENSSL_ROOT_DIR "${KAVRIN_WIN_PREFIX}")
set(OPENSSL_USE_STATIC_LIBS TRUE)
# One self-contained .exe: the C and C++ runtimes and winpthreads linked in,
# so it imports Windows system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Tests and tools run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
