# Cross-building the 32-bit Windows module with mingw-w64 (Debian package
# g++-mingw-w64-i686):
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#         -DBUILD_TESTING=OFF
#   cmake --build build-win32 --target DLL_Tamborix_i386
#
# The "-win32" compiler variants use native Windows threads, so a statically
# linked libstdc++ needs no libwinpthread-1.dll beside the module.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_tamborix_prefix i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_tamborix_prefix}-gcc-win32 ${_tamborix_prefix}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_tamborix_prefix}-g++-win32 ${_tamborix_prefix}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_tamborix_prefix}-windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${_tamborix_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Scalar float and double arithmetic in SSE2 registers, as on x86-64: the x87
# unit would keep intermediates in 80 bits and round differently, so the
# module's output would no longer match the Linux build's bit for bit. This
# applies to everything built for the target, the engine library included.
# (mingw-w64's gcc realigns the stack where it needs 16 bytes, so hosts that
# keep only the 4-byte alignment Windows guarantees are safe.)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
