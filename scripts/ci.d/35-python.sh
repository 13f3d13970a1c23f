#!/usr/bin/env bash
# The tamborix Python module: it must have been built (a missing module
# fails the run, it is not skipped), its pytest tests pass with Debian's
# python3 (a local Dask cluster on the loopback address included), and the
# python install component installs an importable package.
#
# Budget: about 30 s on 2 cores (the Dask test starts 3 worker processes);
# hard limit 300 s.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
build=$(cd "${TAMBORIX_BUILD:-build}" && pwd)
python=/usr/bin/python3

shopt -s nullglob
modules=("$build"/python/tamborix/_tamborix*.so)
if [ ${#modules[@]} -eq 0 ]; then
  echo "python: the tamborix module was not built ($build/python/tamborix); see the CMake warnings" >&2
  exit 1
fi

status=0
TAMBORIX_BUILD=$build PYTHONPATH=$build/python timeout 300 \
  "$python" -m pytest -q -p no:cacheprovider python/tests || status=$?
if [ $status -eq 5 ]; then
  echo "python: pytest collected no tests" >&2
fi
[ $status -eq 0 ] || exit 1

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --component python >/dev/null
target=$(grep '^TAMBORIX_PYTHON_INSTALL_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
(cd "$stage" && PYTHONPATH=$stage$target "$python" -c \
  'import tamborix, numpy; assert tamborix.level(numpy.zeros((100, 2), numpy.float32), 48000).shape == (100, 2)')
echo "python: tests passed; the install component installs an importable package"
