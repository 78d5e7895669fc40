#!/usr/bin/env bash
# Builds the Debian package in build-deb/ (Release, no tests), checks its fields and contents,
# runs the packaged programs from an unpacked copy, and lets lintian judge it (errors fail).
# Usage: scripts/package.sh   (the .deb is left in build-deb/)
#        scripts/package.sh --from BUILD   packages a build made already (CI: the tests' build,
#                                          so that the programs are not compiled twice)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRIX_PACKAGE_BUILD_DIR:-$root/build-deb}
from=
if [ "${1:-}" = --from ]; then
    from=$(cd "${2:?--from needs a build folder}" && pwd)
    build=$from
fi
"$root/scripts/setup.sh" --ci
if [ -z "$from" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF \
        -DTAVRIX_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)"
fi
rm -f "$build"/tavrix_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tavrix_*.deb)
echo "package: $deb"

fail() { echo "package: $*" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Package)" = tavrix ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "dependencies lack the Qt libraries"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/tavrix usr/bin/tavrix-map usr/bin/tavrix-mapjoin usr/share/applications/tavrix.desktop \
    usr/share/icons/hicolor/scalable/apps/tavrix.svg usr/share/icons/hicolor/48x48/apps/tavrix.png \
    usr/share/icons/hicolor/256x256/apps/tavrix.png usr/share/mime/packages/tavrix.xml \
    usr/share/doc/tavrix/README.md usr/share/doc/tavrix/copyright usr/share/doc/tavrix/changelog.gz; do
    grep -qx "\./$f" <<<"$contents" || fail "$f is missing"
done
pydir=usr/lib/python3/dist-packages/tavrix
grep -qx "\./$pydir/__init__\.py" <<<"$contents" || fail "$pydir/__init__.py is missing"
grep -qx "\./$pydir/_tavrix\..*\.so" <<<"$contents" || fail "$pydir/_tavrix.*.so is missing"

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/tavrix.desktop"
for p in tavrix-map tavrix-mapjoin; do
    # the whole text first: grep -q leaving early would end the program with SIGPIPE
    usage=$("$unpacked/usr/bin/$p" --help) || fail "$p --help failed"
    grep -q "^Usage: $p" <<<"$usage" || fail "$p --help"
done
# the Python module from the unpacked copy alone
PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" /usr/bin/python3 -s \
    "$root/tests/python/installed.py" "$unpacked" >/dev/null ||
    fail "the packaged Python module does not work"
# the README's example over the packaged module (its PNG needs python3-matplotlib)
if /usr/bin/python3 -c "import matplotlib" 2>/dev/null; then
    /usr/bin/python3 "$root/scripts/make-sample-stack.py" "$unpacked/sample" --size 48
    PYTHONPATH="$unpacked/usr/lib/python3/dist-packages" MPLBACKEND=Agg /usr/bin/python3 -s \
        "$root/python/examples/sample_fractions.py" "$unpacked/sample" \
        -o "$unpacked/fractions.png" >/dev/null ||
        fail "the README's example does not run on the packaged Python module"
fi
printf '## 240301\n# X-NUM 3\n# Y-NUM 3\n0 0 1\n1 0 2\n0 1 3\n1 1 4\n' >"$unpacked/grid.txt"
out=$(cd "$unpacked" && TAVRIX_QUIT_AFTER_LOAD=1 QT_QPA_PLATFORM=offscreen \
    timeout 60 ./usr/bin/tavrix grid.txt 2>/dev/null)
grep -qx "loaded grid 2x2" <<<"$out" || fail "the packaged tavrix did not load a file: $out"

lintian --fail-on error "$deb" || fail "lintian reports errors"
echo "package: fields, contents, programs, Python module and lintian fine"
