#!/usr/bin/env bash
# Builds the release set of the checked-out commit into dist/: the Debian
# packages kavrin-dec (the command line) and kavrin-dec-desktop (the window),
# a Linux tarball of the same files, the Windows zip, and SHA256SUMS.
#
#   bash scripts/release.sh [--out DIR] [--work DIR]
#
# The committed tree is built (git archive), never the working copy, in a
# fresh folder (--work, default a temporary one that is removed afterwards).
# The same commit gives the same bytes in any folder at any time: the commit's
# time is SOURCE_DATE_EPOCH, build paths are mapped away, archives hold sorted
# names with fixed owners, modes and times. The Windows build links the
# target's libcrypto that scripts/build-windows.sh builds once from Debian's
# source into .cache/mingw64 (made here when missing): a fixed input.
# Expects scripts/setup.sh to have run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/dist
work=""
while (($#)); do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: scripts/release.sh [--out DIR] [--work DIR]" >&2; exit 2 ;;
  esac
done
jobs=$(nproc)

winprefix=$root/.cache/mingw64
# The WebView2 SDK that scripts/build-windows.sh restores and checks.
wv2dir=$root/.cache/webview2-$(sed -n 's/^wv2_version=//p' scripts/build-windows.sh)
[ -f "$winprefix/lib/libcrypto.a" ] && [ -d "$wv2dir/include" ] || bash scripts/build-windows.sh

export LC_ALL=C TZ=UTC
umask 022
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(kavrin_dec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
date_day=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not part of the release of $commit"

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-release.XXXXXX")
  trap 'rm -rf "$work"' EXIT
else
  rm -rf "$work"
  mkdir -p "$work"
fi
src=$work/src
mkdir -p "$src"
git archive --format=tar "$commit" | tar -x -C "$src"
# Where the sources and the build folders were is kept out of every object.
map="-ffile-prefix-map=$work/="

echo "== Linux build ($commit, Release)"
cmake -S "$src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF \
  -DKAVRIN_BENCH=OFF -DKAVRIN_LIBARGON2=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
  >/dev/null
cmake --build "$work/linux" -j"$jobs" --target all >/dev/null
[ -f "$work/linux/kavrin-dec-desktop.so" ] || {
  echo "the desktop module was not built: scripts/setup.sh installs WebKitGTK's development files" >&2
  exit 1
}

echo "== Windows build (mingw-w64, Release)"
cmake -S "$src" -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DKAVRIN_WIN_PREFIX="$winprefix" -DKAVRIN_WEBVIEW2_DIR="$wv2dir" -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF \
  -DKAVRIN_BENCH=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$work/win" -j"$jobs" --target kavrin-dec >/dev/null

# The files both Linux forms ship, laid out as installed.
lib=usr/lib/kavrin-dec
stage=$work/stage
install -d "$stage/kavrin-dec/$lib" "$stage/kavrin-dec/usr/bin" \
  "$stage/kavrin-dec/usr/share/man/man1" "$stage/kavrin-dec-desktop/$lib" \
  "$stage/kavrin-dec-desktop/usr/share/applications" \
  "$stage/kavrin-dec-desktop/usr/share/icons/hicolor/scalable/apps" \
  "$stage/kavrin-dec-desktop/usr/share/metainfo" "$stage/kavrin-dec-desktop/usr/share/mime/packages"
strip --remove-section=.comment -o "$stage/kavrin-dec/$lib/kavrin-dec" "$work/linux/kavrin-dec"
# /proc/self/exe names the real file, so the window's module is found beside it.
ln -s ../lib/kavrin-dec/kavrin-dec "$stage/kavrin-dec/usr/bin/kavrin-dec"
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_day/g" "$src/packaging/kavrin-dec.1" |
  gzip -9n >"$stage/kavrin-dec/usr/share/man/man1/kavrin-dec.1.gz"
strip --strip-unneeded --remove-section=.comment -o "$stage/kavrin-dec-desktop/$lib/kavrin-dec-desktop.so" \
  "$work/linux/kavrin-dec-desktop.so"
# The web engine's extension, when the build has one, lives alone in its folder.
if [ -d "$work/linux/kavrin-dec-web" ]; then
  install -d "$stage/kavrin-dec-desktop/$lib/kavrin-dec-web"
  for f in "$work/linux/kavrin-dec-web"/*.so; do
    strip --strip-unneeded --remove-section=.comment \
      -o "$stage/kavrin-dec-desktop/$lib/kavrin-dec-web/$(basename "$f")" "$f"
  done
fi
# The menu entry opens the window; the container files' type (by name and by
# their "PQC1" magic) opens with the terminal entry, "kavrin-dec -f <file>".
cp "$src/packaging/kavrin-dec.desktop" "$src/packaging/kavrin-dec-terminal.desktop" \
  "$stage/kavrin-dec-desktop/usr/share/applications/"
cp "$src/packaging/kavrin-dec.svg" "$stage/kavrin-dec-desktop/usr/share/icons/hicolor/scalable/apps/"
cp "$src/packaging/kavrin-dec.xml" "$stage/kavrin-dec-desktop/usr/share/mime/packages/"
# Both entries start the command of the kavrin-dec package it depends on.
install -d "$stage/kavrin-dec-desktop/usr/share/lintian/overrides"
for entry in kavrin-dec kavrin-dec-terminal; do
  echo "kavrin-dec-desktop: desktop-command-not-in-package kavrin-dec [usr/share/applications/$entry.desktop]"
done >"$stage/kavrin-dec-desktop/usr/share/lintian/overrides/kavrin-dec-desktop"
metainfo=example.kavrin.KavrinDec.metainfo.xml
sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$date_day/g" "$src/packaging/$metainfo" \
  >"$stage/kavrin-dec-desktop/usr/share/metainfo/$metainfo"

# Debian packages.
changelog() {  # package
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s (commit %s).\n\n -- %s  %s\n' \
    "$1" "$version" "$version" "$commit" "kavrin-dec developers <dev@kavrin.example>" \
    "$(date -u -R -d "@$SOURCE_DATE_EPOCH")" | gzip -9n
}
shlibs() {  # files...: the Depends that dpkg-shlibdeps derives from their NEEDED lists
  local d=$work/shlibs
  mkdir -p "$d/debian"
  printf 'Source: kavrin-dec\n\nPackage: kavrin-dec\nArchitecture: any\n' >"$d/debian/control"
  # (It would rather see them in debian/<package>/; the staging folder serves.)
  (cd "$d" && dpkg-shlibdeps -O "$@" 2> >(grep -v "should already be installed" >&2)) |
    sed -n 's/^shlibs:Depends=//p'
}
installed_size() {  # root: KiB, as dpkg-gencontrol counts (files rounded up, one per other entry)
  find "$1" -mindepth 1 -not -path "$1/DEBIAN*" -printf '%y %s\n' |
    awk '{ n += ($1 == "f") ? int(($2 + 1023) / 1024) : 1 } END { print n }'
}
build_deb() {  # package depends summary body [recommends]
  local name=$1 depends=$2 summary=$3 body=$4 recommends=${5:-} root=$stage/$1
  install -d "$root/usr/share/doc/$name" "$root/DEBIAN"
  cp "$src/packaging/copyright" "$root/usr/share/doc/$name/copyright"
  changelog "$name" >"$root/usr/share/doc/$name/changelog.gz"
  cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: kavrin-dec developers <dev@kavrin.example>
Installed-Size: $(installed_size "$root")
Depends: $depends
${recommends:+Recommends: $recommends
}Section: utils
Priority: optional
Homepage: https://kavrin.example/
Description: $summary
$body
EOF
  (cd "$root" && find usr -type f | sort | xargs md5sum) >"$root/DEBIAN/md5sums"
  find "$root" -type d -exec chmod 0755 {} +
  find "$root" -type f -exec chmod 0644 {} +
  if [ -f "$root/$lib/kavrin-dec" ]; then chmod 0755 "$root/$lib/kavrin-dec"; fi
  find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  dpkg-deb --root-owner-group -Zxz --build "$root" "$work/${name}_${version}_$arch.deb" >/dev/null
}
body=" kavrin-dec opens password-protected \"PQC1\" containers (Argon2id with
 AES-256-GCM, or a post-quantum mode with ML-KEM-768 and X25519) in memory
 only, shows the plaintext for 10 seconds on an interactive terminal, then
 wipes it from memory and erases the screen. It writes nothing to disk and
 opens no network connection."
cli_deps=$(shlibs "$stage/kavrin-dec/$lib/kavrin-dec")
build_deb kavrin-dec "$cli_deps" "offline, decrypt-only viewer for PQC1 containers" \
  "$body
 .
 This package holds the command line; kavrin-dec-desktop adds the window."
desktop_deps=$(shlibs "$stage/kavrin-dec-desktop/$lib/kavrin-dec-desktop.so" \
  $(find "$stage/kavrin-dec-desktop/$lib" -path '*/kavrin-dec-web/*.so'))
build_deb kavrin-dec-desktop "kavrin-dec (= $version), $desktop_deps" \
  "offline, decrypt-only viewer for PQC1 containers (desktop window)" \
  "$body
 .
 This package adds the desktop window (GTK 3 and WebKitGTK), opened when
 kavrin-dec is started without arguments, and opens container files from
 the file manager in a terminal." \
  "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, fonts-symbola | fonts-noto-color-emoji"

# The Linux tarball: the same files in one folder.
name=kavrin-dec-$version
tree=$work/tar/$name
install -d "$tree"
cp -a "$stage/kavrin-dec/$lib/kavrin-dec" "$stage/kavrin-dec-desktop/$lib/." "$tree/"
gzip -dc "$stage/kavrin-dec/usr/share/man/man1/kavrin-dec.1.gz" >"$tree/kavrin-dec.1"
cp "$src/packaging/kavrin-dec.desktop" "$src/packaging/kavrin-dec-terminal.desktop" \
  "$src/packaging/kavrin-dec.xml" "$src/packaging/kavrin-dec.svg" \
  "$stage/kavrin-dec-desktop/usr/share/metainfo/$metainfo" "$tree/"
cp "$src/packaging/copyright" "$tree/COPYRIGHT"
find "$tree" -type d -exec chmod 0755 {} +
find "$tree" -type f -exec chmod 0644 {} +
chmod 0755 "$tree/kavrin-dec"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  --clamp-mtime --format=gnu -C "$work/tar" -cf - "$name" | gzip -9n >"$work/$name-linux-$arch.tar.gz"

# The Windows zip: the .exe and whatever the window needs beside it.
wtree=$work/zip/$name
install -d "$wtree"
# As built: its load configuration is patched in after linking, which a strip would undo.
cp "$work/win/kavrin-dec.exe" "$wtree/kavrin-dec.exe"
for f in "$work/win"/*.dll; do
  [ -e "$f" ] && cp "$f" "$wtree/"
done
sed 's/$/\r/' "$src/packaging/copyright" >"$wtree/COPYRIGHT.txt"
python3 - "$work/zip" "$name" "$work/$name-windows-x64.zip" <<'EOF'
import os, sys, time, zipfile
base, name, dest = sys.argv[1:]
stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
paths = []
for d, dirs, files in os.walk(os.path.join(base, name)):
    paths += [os.path.join(d, f) for f in files]
with zipfile.ZipFile(dest, "w") as z:
    for p in sorted(paths):
        info = zipfile.ZipInfo(os.path.relpath(p, base).replace(os.sep, "/"), stamp)
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3
        info.external_attr = (0o100755 if p.endswith(".exe") else 0o100644) << 16
        with open(p, "rb") as f:
            z.writestr(info, f.read(), compresslevel=9)
EOF

mkdir -p "$out"
rm -f "$out"/kavrin-dec*.deb "$out"/kavrin-dec-*.tar.gz "$out"/kavrin-dec-*.zip "$out/SHA256SUMS"
cp "$work"/*.deb "$work"/*.tar.gz "$work"/*.zip "$out/"
(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "release $version ($commit) in $out:"
cat "$out/SHA256SUMS"
