#!/usr/bin/env bash
# The Windows module: cross-builds DLL_Tamborix_i386.dll with mingw-w64,
# checks its exports, imports and version resource, and drives it under wine
# with two hosts that use the Microsoft virtual-table layout (c_host.c, built
# by mingw-w64's gcc, and msvc_host.cpp, built by clang for the Microsoft
# ABI). Each host levels the same test streams as the Linux build of the
# tech, with the same parameters and buffer sizes; the outputs must be
# identical byte for byte.
#
# Budget: about 3 minutes on a fresh machine; measured about 15 s from
# scratch, most of it the cross build and the first start of wine. Every step
# is bounded by a timeout. Needs the packages of scripts/packages.d/windows.txt
# and the Linux build in build/ (or $TAMBORIX_LINUX_BUILD), which
# scripts/setup.sh makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

linux_build=${TAMBORIX_LINUX_BUILD:-build}
win_build=${TAMBORIX_WIN32_BUILD:-build-win32}
work=$win_build/windows-check
mkdir -p "$work"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# --- The module -------------------------------------------------------------
timeout 60 cmake -S . -B "$win_build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
timeout 150 cmake --build "$win_build" --target DLL_Tamborix_i386 -j"$(nproc)" >/dev/null
dll=$win_build/DLL_TAMBORIX/DLL_Tamborix_i386.dll
[ -f "$dll" ] || fail "$dll was not built"
cp "$dll" "$work/"
dll=$work/DLL_Tamborix_i386.dll

# Exports: exactly the two functions, undecorated; the module's own name.
listing=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$listing" |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | sort | tr '\n' ' ')
[ "$exports" = "ZALCreateTechInstance ZALDestroyTechInstance " ] ||
  fail "exports are '$exports'"
grep -Eq '^Name\s+[0-9a-f]+ DLL_Tamborix_i386\.dll$' <<<"$listing" ||
  fail "export directory does not name DLL_Tamborix_i386.dll"
# Imports: the system and the C runtime only, no libgcc or libstdc++ DLLs.
imports=$(sed -n 's/^\s*DLL Name: //p' <<<"$listing" | tr '[:upper:]' '[:lower:]' | sort | tr '\n' ' ')
[ "$imports" = "kernel32.dll msvcrt.dll " ] || fail "imports are '$imports'"
echo "exports: $exports; imports: $imports"

# --- The hosts ----------------------------------------------------------------
hosts=tests/windows
i686-w64-mingw32-gcc -std=c11 -O1 -fno-omit-frame-pointer -Wall -Wextra -Werror \
  -msse2 -mfpmath=sse "$hosts/c_host.c" -o "$work/c_host.exe"
i686-w64-mingw32-gcc -std=c11 -O1 -Wall -Wextra -Werror \
  "$hosts/version_check.c" -o "$work/version_check.exe" -lversion
# Freestanding Microsoft-ABI host: its kernel32 imports from a definition
# file (stdcall names with their argument bytes, imported undecorated).
cat >"$work/kernel32.def" <<'EOF'
LIBRARY kernel32.dll
EXPORTS
CloseHandle@4
CreateFileA@28
EnterCriticalSection@4
ExitProcess@4
FreeLibrary@4
GetCommandLineA@0
GetFileSize@8
GetProcAddress@8
GetProcessHeap@0
GetStdHandle@4
HeapAlloc@12
LeaveCriticalSection@4
LoadLibraryA@4
ReadFile@20
WriteFile@20
EOF
llvm-dlltool -m i386 -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang++ --target=i686-pc-windows-msvc -std=c++17 -O2 -Wall -Wextra -Werror -ffreestanding \
  -fno-exceptions -fno-rtti -fno-omit-frame-pointer -fno-stack-protector \
  -c "$hosts/msvc_host.cpp" -o "$work/msvc_host.obj"
lld-link /nologo /entry:HostMain /subsystem:console /nodefaultlib \
  /out:"$work/msvc_host.exe" "$work/msvc_host.obj" "$work/kernel32.lib"

reference=$linux_build/tests/windows/stream_reference
if [ ! -x "$reference" ]; then
  timeout 120 cmake --build "$linux_build" --target stream_reference >/dev/null
fi

# --- wine -------------------------------------------------------------------
WINEPREFIX=$(cd "$win_build" && pwd)/wineprefix
export WINEPREFIX WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 120 wineboot -i >/dev/null 2>&1 || fail "wineboot could not make $WINEPREFIX"
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# (through a pipe, which keeps the hosts' output in order with the script's)
run_wine() { timeout 60 wine "$@" | cat; }

(cd "$work" && run_wine version_check.exe DLL_Tamborix_i386.dll 2.1.0.0 2.2.3.0) ||
  fail "version resource"

# --- Streams: rate, channels, frames per call, seconds, parameters ----------
#  * stereo at 44100 Hz with the defaults;
#  * eight channels at 48000 Hz, side pair on, mode 2, gains and trims moved;
#  * six channels at 32000 Hz, leveling off, bypass gain -6 dB, odd buffers.
streams=(
  "44100 2 441 12"
  "48000 8 1000 8 11=1 6=2 1=6 2=3 8=-6 10=-4"
  "32000 6 97 6 0=0 3=-6 9=-12"
)
n=0
for s in "${streams[@]}"; do
  read -r rate channels buffer seconds params <<<"$s"
  n=$((n + 1))
  in=stream$n.in.f32
  "$reference" generate "$work/$in" "$rate" "$channels" "$seconds"
  # shellcheck disable=SC2086  # parameters are separate words
  "$reference" run "$work/$in" "$work/stream$n.linux.f32" "$rate" "$channels" "$buffer" $params
  for host in c_host msvc_host; do
    # shellcheck disable=SC2086
    (cd "$work" && run_wine $host.exe DLL_Tamborix_i386.dll "$in" "stream$n.$host.f32" \
      "$rate" "$channels" "$buffer" $params) || fail "$host, stream $n ($s)"
    cmp "$work/stream$n.linux.f32" "$work/stream$n.$host.f32" ||
      fail "$host output of stream $n ($s) differs from the Linux build's"
  done
  echo "stream $n ($rate Hz, $channels channels, $buffer per call${params:+, $params}):" \
    "Windows hosts identical to Linux, $(stat -c %s "$work/stream$n.linux.f32") bytes"
done
echo "windows: all checks passed"
