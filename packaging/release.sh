#!/usr/bin/env bash
# Makes a release of the committed tree in dist/ (or the directory given): the
# Debian packages for amd64 and arm64, the survey's for all architectures and
# its X frame counter's for amd64,
# the static Linux programs for x86-64 and arm64, the Windows zip, the source
# tarball and SHA256SUMS. Every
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

echo "== Debian package, amd64"
cmake --workflow --preset release
(cd build/release && cpack -G DEB)
cp "build/release/tolvane_${version}_$(dpkg --print-architecture).deb" "$out/"
cp "build/release/tolvane-survey_${version}_all.deb" "$out/"
cp "build/release/tolvane-frame-counter_${version}_$(dpkg --print-architecture).deb" "$out/"

echo "== Debian package, arm64"
# dpkg-shlibdeps takes the package's dependencies from Debian's own arm64
# libraries (libc6:arm64 and libstdc++6:arm64, with arm64 added as a foreign
# architecture), as a native arm64 build would; it does not know the cross
# compiler's libraries, and stops when the arm64 ones are missing.
cmake --workflow --preset release-arm64
(cd build/release-arm64 && cpack -G DEB)
cp "build/release-arm64/tolvane_${version}_arm64.deb" "$out/"

# A static program, its manual page, licence and README in one folder, archived
# with the files in name order, owned by root and stamped with the commit's date.
static_archive() {
  local preset=$1 name="tolvane-${version}-$2-linux"
  local staging
  staging=$(mktemp -d)
  cmake --workflow --preset "$preset"
  cmake --install "build/$preset" --prefix "$staging/$name" --strip
  tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -C "$staging" -cf - "$name" | gzip -9n >"$out/$name.tar.gz"
  rm -rf "$staging"
}

echo "== Static program, x86-64"
static_archive static x86_64

echo "== Static program, arm64"
static_archive static-arm64 aarch64

echo "== Windows zip"
cmake --workflow --preset windows
(cd build/windows && cpack -G ZIP)
cp "build/windows/tolvane-${version}-win64.zip" "$out/"

echo "== Source tarball"
git archive --format=tar --prefix="tolvane-${version}/" HEAD | gzip -9n >"$out/tolvane-${version}.tar.gz"

(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "== $out"
cat "$out/SHA256SUMS"
