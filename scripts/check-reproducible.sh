#!/usr/bin/env bash
# Builds the release set of the checked-out commit twice (scripts/release.sh),
# in two folders of different names and at two different times, each with a
# libcrypto for Windows of its own built in its folder from the same source,
# and checks that every artefact is the same to the byte. Where bytes differ,
# diffoscope (Debian's diffoscope-minimal, installed on demand) says why. The
# second build also signs the Windows program, with a certificate made for
# the test, and its signed zip is checked (tests/packaging/signing_test.sh).
#
#   bash scripts/check-reproducible.sh [DIR]    (default build-repro/)
#
# On success the artefacts are left in DIR/dist.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(realpath -m "${1:-build-repro}")
rm -rf "$dir"
mkdir -p "$dir"

bash tests/packaging/signing_test.sh cert "$dir/signer"
bash scripts/release.sh --work "$dir/first" --out "$dir/out-first" --own-libcrypto
bash scripts/release.sh --work "$dir/a-second-folder/deeper" --out "$dir/out-second" --own-libcrypto \
  --sign-cert "$dir/signer/cert.pem" --sign-key "$dir/signer/key.pem" --sign-ca "$dir/signer/cert.pem"
bash tests/packaging/signing_test.sh check "$dir/out-second" "$dir/signer"
# What the second build gave besides the signed zip.
grep -v -- '-signed\.zip$' "$dir/out-second/SHA256SUMS" >"$dir/out-second/SHA256SUMS.unsigned"
rm "$dir"/out-second/*-signed.zip

if cmp -s "$dir/out-first/SHA256SUMS" "$dir/out-second/SHA256SUMS.unsigned"; then
  echo "reproducible: both builds gave"
  cat "$dir/out-first/SHA256SUMS"
  # The artefacts stay in dist/ for the install tests.
  mv "$dir/out-first" "$dir/dist"
  rm -rf "$dir/first" "$dir/a-second-folder" "$dir/out-second" "$dir/signer"
  exit 0
fi

echo "NOT reproducible:" >&2
diff "$dir/out-first/SHA256SUMS" "$dir/out-second/SHA256SUMS.unsigned" >&2 || true
if ! command -v diffoscope >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    diffoscope-minimal >/dev/null
fi
for f in "$dir/out-first"/*; do
  name=$(basename "$f")
  case $name in SHA256SUMS*) continue ;; esac
  cmp -s "$f" "$dir/out-second/$name" ||
    diffoscope --text "$dir/$name.diffoscope.txt" "$f" "$dir/out-second/$name" || true
  [ -f "$dir/$name.diffoscope.txt" ] && head -c 20000 "$dir/$name.diffoscope.txt" >&2
done
echo "the two builds and diffoscope's reports are kept in $dir" >&2
exit 1
