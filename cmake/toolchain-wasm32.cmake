# Building the engine and the leveler tech for WebAssembly (wasm32) with
# Debian's clang and lld, against wasi-libc and libc++ for wasm32 (packages
# clang, lld, wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32,
# libclang-rt-14-dev-wasm32):
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-wasm32.cmake \
#         -DBUILD_TESTING=OFF
#   cmake --build build-wasm --target tamborix_wasm
#
# (and again with -DTAMBORIX_WASM_SIMD128=ON for the SIMD128 module).
# web/build.sh does this and wraps the result in the npm package. The build
# has one thread and no exceptions: the module's lock is a no-op
# (TAMBORIX_SINGLE_THREAD) and failures are return values.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

find_program(CMAKE_C_COMPILER NAMES clang-14 clang REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
find_program(CMAKE_AR NAMES llvm-ar-14 llvm-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES llvm-ranlib-14 llvm-ranlib REQUIRED)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian installs wasi-libc and the wasm32 libc++ under /usr, in the
# target's multiarch folders.
set(CMAKE_SYSROOT /usr)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_CXX_COMPILER_WORKS ON)

set(_tamborix_wasm_flags "-fno-exceptions -fno-rtti -DTAMBORIX_SINGLE_THREAD")
# -DTAMBORIX_WASM_SIMD128=ON: the engine's SSE2 forms on WebAssembly's
# SIMD128, through web/simd128/emmintrin.h, which gives each SSE2
# intrinsic they use as the SIMD128 instruction of the same IEEE operation
# per lane, so that the floats stay those of the plain build.
option(TAMBORIX_WASM_SIMD128 "Build the engine's SSE2 forms for WebAssembly SIMD128" OFF)
if(TAMBORIX_WASM_SIMD128)
  string(APPEND _tamborix_wasm_flags
         " -msimd128 -D__SSE2__ -isystem ${CMAKE_CURRENT_LIST_DIR}/../web/simd128")
endif()
set(CMAKE_C_FLAGS_INIT "${_tamborix_wasm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_tamborix_wasm_flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
