#!/usr/bin/env bash
# install_prefix.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
for f in bin/quillmere bin/quillmere-cli bin/quillmere-service; do
  [ -x "$prefix/$f" ] || fail "$f not installed"
done
desktop=$prefix/share/applications/quillmere.desktop
[ -s "$desktop" ] || fail "no desktop entry"
[ -s "$prefix/share/quillmere/sample-feed.jsonl" ] || fail "no sample feed"
for key in 'Type=Application' 'Name=Quillmere' 'Exec=quillmere' 'Comment=' 'Comment\[ja\]=' 'Categories='; do
  grep -q "^$key" "$desktop" || fail "desktop entry without $key"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop entry not valid"
fi
# --version and --help answer without an X display.
for p in quillmere quillmere-cli quillmere-service; do
  out=$(env -u DISPLAY "$prefix/bin/$p" --version) || fail "$p --version failed"
  [ "$out" = "$p $version" ] || fail "$p --version said '$out'"
done
env -u DISPLAY "$prefix/bin/quillmere" --help | grep -q -- '--config FILE' || fail "quillmere --help"
"$prefix/bin/quillmere-service" --help >/dev/null || fail "quillmere-service --help"
echo PASS
