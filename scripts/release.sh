#!/usr/bin/env bash
# Builds the release set of the checked-out commit into dist/: the Debian
# packages kavrin-dec (the command line) and kavrin-dec-desktop (the window),
# a Linux tarball of the same files, the Windows zip, and SHA256SUMS.
#
#   bash scripts/release.sh [--out DIR] [--work DIR] [--own-libcrypto]
#                           [--sign-cert CERT --sign-key KEY [--sign-pass-file FILE]
#                            [--sign-ca CAFILE] [--timestamp-url URL [--timestamp-ca CAFILE]]]
#
# The committed tree is built (git archive), never the working copy, in a
# fresh folder (--work, default a temporary one that is removed afterwards).
# The same commit gives the same bytes in any folder at any time: the commit's
# time is SOURCE_DATE_EPOCH, build paths are mapped away, archives hold sorted
# names with fixed owners, modes and times. The Windows build links the
# target's libcrypto that scripts/build-windows.sh builds once from Debian's
# source into .cache/mingw64 (made or renewed here when missing or out of
# date), or, with --own-libcrypto, one built here in the work folder from the
# same source; either gives the same bytes.
#
# Given a code-signing certificate (PEM, with the chain below its root) and
# its key, kavrin-dec.exe is also signed with Authenticode (osslsigncode;
# SHA-256, with an RFC 3161 time stamp from --timestamp-url when given), the
# signature is verified against --sign-ca and the time stamp against
# --timestamp-ca (default for both: the system's CA bundle),
# and a second zip, ...-windows-x64-signed.zip, holds the signed program. The
# unsigned zip stays as it is, the same bytes as any rebuild; removing the
# signature from the signed .exe gives back the unsigned one, checked here.
# Expects scripts/setup.sh to have run; installs the package tools it needs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-packages.sh dpkg-dev
root=$PWD
out=$root/dist
work=""
own_libcrypto=0
sign_cert="" sign_key="" sign_pass="" timestamp_url=""
sign_ca=/etc/ssl/certs/ca-certificates.crt timestamp_ca=/etc/ssl/certs/ca-certificates.crt
usage="usage: scripts/release.sh [--out DIR] [--work DIR] [--own-libcrypto] [--sign-cert CERT --sign-key KEY [--sign-pass-file FILE] [--sign-ca CAFILE] [--timestamp-url URL [--timestamp-ca CAFILE]]]"
while (($#)); do
  case $1 in
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --work) work=$(realpath -m "$2"); shift 2 ;;
    --own-libcrypto) own_libcrypto=1; shift ;;
    --sign-cert) sign_cert=$(realpath "$2"); shift 2 ;;
    --sign-key) sign_key=$(realpath "$2"); shift 2 ;;
    --sign-pass-file) sign_pass=$(realpath "$2"); shift 2 ;;
    --sign-ca) sign_ca=$(realpath "$2"); shift 2 ;;
    --timestamp-url) timestamp_url=$2; shift 2 ;;
    --timestamp-ca) timestamp_ca=$(realpath "$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
if { [ -n "$sign_cert" ] && [ -z "$sign_key" ]; } || { [ -z "$sign_cert" ] && [ -n "$sign_key" ]; }; then
  echo "signing needs both --sign-cert and --sign-key" >&2
  exit 2
fi
jobs=$(nproc)

# The target's libcrypto and the WebView2 SDK, made or renewed when needed.
bash scripts/build-windows.sh --deps >/dev/null
winprefix=$root/.cache/mingw64
wv2dir=$root/.cache/webview2-$(sed -n 's/^wv2_version=//p' scripts/build-windows.sh)

export LC_ALL=C TZ=UTC
umask 022
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
commit=$(git rev-parse HEAD)
version=$(sed -n 's/^project(kavrin_dec VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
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

if ((own_libcrypto)); then
  echo "== libcrypto for Windows, from $(cat "$root/.cache/src/openssl.version")"
  # Laid out as in .cache, so that the library names its sources alike.
  mkdir -p "$work/cache/src"
  cp -a "$root/.cache/src/openssl" "$work/cache/src/openssl"
  bash "$src/scripts/mingw-libcrypto.sh" "$work/cache/src/openssl" "$work/cache/openssl-build" \
    "$work/cache/mingw64"
  winprefix=$work/cache/mingw64
fi

echo "== Linux build ($commit, Release)"
cmake -S "$src" -B "$work/linux" -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF \
  -DKAVRIN_BENCH=OFF -DKAVRIN_LIBARGON2=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" \
  >/dev/null
cmake --build "$work/linux" -j"$jobs" --target all >/dev/null

echo "== Windows build (mingw-w64, Release)"
cmake -S "$src" -B "$work/win" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" \
  -DKAVRIN_WIN_PREFIX="$winprefix" -DKAVRIN_WEBVIEW2_DIR="$wv2dir" -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF \
  -DKAVRIN_BENCH=OFF -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$work/win" -j"$jobs" --target kavrin-dec >/dev/null

# The files both Linux forms ship, laid out by the build's install rules
# (packaging/CMakeLists.txt), one folder per package, then stripped.
stage=$work/stage
for component in cli desktop; do
  package=kavrin-dec
  [ "$component" = cli ] || package=kavrin-dec-$component
  DESTDIR=$stage/$package cmake --install "$work/linux" --prefix /usr --component "$component" \
    >/dev/null
done
# The program's folder (below usr/), where the command in usr/bin links to.
lib=$(dirname "usr/bin/$(readlink "$stage/kavrin-dec/usr/bin/kavrin-dec")")
lib=$(realpath -m --relative-to=/ "/$lib")
[ -n "$(find "$stage/kavrin-dec-desktop/$lib" -name '*.so' 2>/dev/null)" ] || {
  echo "the desktop module was not built: scripts/setup.sh installs WebKitGTK's development files" >&2
  exit 1
}
strip --remove-section=.comment "$stage/kavrin-dec/$lib/kavrin-dec"
find "$stage/kavrin-dec-desktop/$lib" -name '*.so' -exec strip --strip-unneeded --remove-section=.comment {} +
# Both entries start the command of the kavrin-dec package it depends on.
install -d "$stage/kavrin-dec-desktop/usr/share/lintian/overrides"
for entry in kavrin-dec kavrin-dec-terminal; do
  echo "kavrin-dec-desktop: desktop-command-not-in-package kavrin-dec [usr/share/applications/$entry.desktop]"
done >"$stage/kavrin-dec-desktop/usr/share/lintian/overrides/kavrin-dec-desktop"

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
desktop_deps=$(shlibs $(find "$stage/kavrin-dec-desktop/$lib" -name '*.so' | sort))
# fonts-inter: the page's first font family (a system font; the page loads no
# web fonts), so the engine does not walk its whole fallback list at start-up.
build_deb kavrin-dec-desktop "kavrin-dec (= $version), $desktop_deps, fonts-inter" \
  "offline, decrypt-only viewer for PQC1 containers (desktop window)" \
  "$body
 .
 This package adds the desktop window (GTK 3 and WebKitGTK), opened when
 kavrin-dec is started without arguments, and opens container files from
 the file manager in a terminal." \
  "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei, fonts-symbola | fonts-noto-color-emoji"

# The Linux tarball: the same files in one folder (the manual unpacked), the
# program's folder as it is installed.
name=kavrin-dec-$version
tree=$work/tar/$name
install -d "$tree"
cp -a "$stage/kavrin-dec/$lib/." "$stage/kavrin-dec-desktop/$lib/." "$tree/"
gzip -dc "$stage/kavrin-dec/usr/share/man/man1/kavrin-dec.1.gz" >"$tree/kavrin-dec.1"
find "$stage/kavrin-dec-desktop/usr/share" -type f -not -path '*/doc/*' -not -path '*/lintian/*' \
  -exec cp {} "$tree/" \;
cp "$src/packaging/copyright" "$tree/COPYRIGHT"
find "$tree" -type d -exec chmod 0755 {} +
find "$tree" -type f -exec chmod 0644 {} +
chmod 0755 "$tree/kavrin-dec"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  --clamp-mtime --format=gnu -C "$work/tar" -cf - "$name" | gzip -9n >"$work/$name-linux-$arch.tar.gz"

# The Windows zip: the .exe and whatever the window needs beside it.
wtree=$work/zip/$name
install -d "$wtree"
# As built and installed: its load configuration is patched in after linking,
# which a strip would undo.
cmake --install "$work/win" --prefix "$wtree" >/dev/null
# In the form osslsigncode leaves a program when it removes a signature (its
# length a multiple of 8, its header's checksum filled in), so that the signed
# program without its signature is this one, byte for byte.
python3 - "$wtree/kavrin-dec.exe" <<'EOF'
import array, struct, sys
path = sys.argv[1]
with open(path, "rb") as f:
    pe = bytearray(f.read())
pe += bytes(-len(pe) % 8)
field = struct.unpack_from("<I", pe, 0x3C)[0] + 24 + 64  # the optional header's CheckSum
struct.pack_into("<I", pe, field, 0)
words = array.array("H", bytes(pe))
if sys.byteorder == "big":
    words.byteswap()
total = sum(words)
while total >> 16:
    total = (total & 0xFFFF) + (total >> 16)
struct.pack_into("<I", pe, field, (total + len(pe)) & 0xFFFFFFFF)
with open(path, "wb") as f:
    f.write(pe)
EOF
sed 's/$/\r/' "$src/packaging/copyright" >"$wtree/COPYRIGHT.txt"
windows_zip() {  # base dest: the zip of the folder base/$name
  python3 - "$1" "$name" "$2" <<'EOF'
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
}
windows_zip "$work/zip" "$work/$name-windows-x64.zip"

if [ -n "$sign_cert" ]; then
  echo "== Authenticode signature of kavrin-dec.exe"
  bash scripts/install-packages.sh osslsigncode
  # The same files, the .exe signed.
  stree=$work/zip-signed/$name
  mkdir -p "$work/zip-signed" && cp -a "$wtree" "$stree" && rm "$stree/kavrin-dec.exe"
  sign=(osslsigncode sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n kavrin-dec
        -i https://kavrin.example/)
  [ -z "$sign_pass" ] || sign+=(-readpass "$sign_pass")
  [ -z "$timestamp_url" ] || sign+=(-ts "$timestamp_url")
  "${sign[@]}" -in "$wtree/kavrin-dec.exe" -out "$stree/kavrin-dec.exe" >"$work/sign.log" ||
    { cat "$work/sign.log" >&2; exit 1; }
  verify=(osslsigncode verify -in "$stree/kavrin-dec.exe" -CAfile "$sign_ca")
  [ -z "$timestamp_url" ] || verify+=(-TSA-CAfile "$timestamp_ca")
  "${verify[@]}" >"$work/verify.log" 2>&1 || { cat "$work/verify.log" >&2; exit 1; }
  # The signed program is the reproducible one plus a signature.
  osslsigncode remove-signature -in "$stree/kavrin-dec.exe" -out "$work/signature-removed.exe" \
    >/dev/null
  cmp -s "$work/signature-removed.exe" "$wtree/kavrin-dec.exe" ||
    { echo "without its signature the signed kavrin-dec.exe is not the unsigned one" >&2; exit 1; }
  windows_zip "$work/zip-signed" "$work/$name-windows-x64-signed.zip"
  sed -n 's/^[[:space:]]*\(Subject: .*\|Signature verification: .*\)$/  \1/p' "$work/verify.log"
fi

mkdir -p "$out"
rm -f "$out"/kavrin-dec*.deb "$out"/kavrin-dec-*.tar.gz "$out"/kavrin-dec-*.zip "$out/SHA256SUMS"
cp "$work"/*.deb "$work"/*.tar.gz "$work"/*.zip "$out/"
(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
echo "release $version ($commit) in $out:"
cat "$out/SHA256SUMS"
