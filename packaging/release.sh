#!/usr/bin/env bash
# Makes a release of the committed tree in dist/ (or the directory given): the
# Debian package, the Windows zip, the source tarball and SHA256SUMS. Every
# artifact is stamped with the last commit's date, so that a release made
# twice from one commit, in any directory, is the same to the byte.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: packaging/release.sh [DIR]   (default DIR: dist)"
  exit 0
fi
out=$(realpath -m "${1:-dist}")
if [ -n "$(git status --porcelain)" ]; then
  echo "release.sh: the work tree has uncommitted changes; a release is made from a commit" >&2
  exit 1
fi

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH TZ=UTC
version=$(sed -n 's/^  VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
rm -rf "$out"
mkdir -p "$out"

echo "== Debian package"
cmake --workflow --preset release
(cd build/release && cpack -G DEB)
cp "build/release/tolvane_${version}_$(dpkg --print-architecture).deb" "$out/"

echo "== Windows zip"
cmake --workflow --preset windows
(cd build/windows && cpack -G ZIP)
cp "build/windows/tolvane-${version}-win64.zip" "$out/"

echo "== Source tarball"
git archive --format=tar --prefix="tolvane-${version}/" HEAD | gzip -9n >"$out/tolvane-${version}.tar.gz"

(cd "$out" && sha256sum -- *.deb *.zip *.tar.gz >SHA256SUMS)
echo "== $out"
cat "$out/SHA256SUMS"
