#!/usr/bin/env bash
# The Authenticode path of scripts/release.sh, with a certificate made for the
# test (self-signed, for code signing; no time stamp: the tests have no network).
#
#   bash tests/packaging/signing_test.sh cert DIR         makes DIR/cert.pem and DIR/key.pem
#   bash tests/packaging/signing_test.sh check DIST DIR   checks a release set signed with them
#
# Checked: SHA256SUMS lists the unsigned and the signed zip; the two zips hold
# the same files but kavrin-dec.exe; the signed one verifies against the test
# certificate and against no other; one byte changed, it no longer verifies;
# with its signature removed it is the unsigned .exe to the byte (the check the
# README gives).
set -euo pipefail
fail() { echo "signing: $*" >&2; exit 1; }

case ${1:-} in
  cert)
    dir=$2
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:3072 -nodes -sha256 -days 7 -keyout "$dir/key.pem" \
      -out "$dir/cert.pem" -subj "/CN=kavrin-dec signing test" \
      -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
      2>/dev/null
    ;;
  check)
    dist=$(realpath "$2") dir=$(realpath "$3")
    t=$(mktemp -d)
    trap 'rm -rf "$t"' EXIT
    cd "$dist"
    unsigned=$(ls -- *-windows-x64.zip) signed=$(ls -- *-windows-x64-signed.zip)
    grep -q " $unsigned\$" SHA256SUMS && grep -q " $signed\$" SHA256SUMS ||
      fail "SHA256SUMS lacks a zip"
    sha256sum --check --quiet SHA256SUMS || fail "a checksum does not match"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$unsigned" "$t/unsigned"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' \
      "$signed" "$t/signed"
    diff -r -x kavrin-dec.exe "$t/unsigned" "$t/signed" >/dev/null || fail "the zips differ beyond the .exe"
    u=$(ls "$t"/unsigned/*/kavrin-dec.exe) s=$(ls "$t"/signed/*/kavrin-dec.exe)
    ! cmp -s "$u" "$s" || fail "the signed zip's .exe is not signed"
    osslsigncode verify -in "$s" -CAfile "$dir/cert.pem" >"$t/verify.log" 2>&1 ||
      { cat "$t/verify.log" >&2; fail "the signed .exe does not verify"; }
    grep -q "CN=kavrin-dec signing test" "$t/verify.log" || fail "the signer is not the test's"
    osslsigncode verify -in "$s" -CAfile /etc/ssl/certs/ca-certificates.crt >/dev/null 2>&1 &&
      fail "the signature verifies against a CA that did not issue it"
    # One byte of the code changed (the first of the .text section).
    cp "$s" "$t/changed.exe"
    python3 - "$t/changed.exe" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    pe = f.read(4096)
    opt = struct.unpack_from("<I", pe, 0x3C)[0] + 24
    sections = opt + struct.unpack_from("<H", pe, opt - 4)[0]
    raw = struct.unpack_from("<I", pe, sections + 20)[0]  # the first section's file offset
    f.seek(raw)
    b = f.read(1)[0]
    f.seek(raw)
    f.write(bytes([b ^ 1]))
PY
    osslsigncode verify -in "$t/changed.exe" -CAfile "$dir/cert.pem" >/dev/null 2>&1 &&
      fail "a changed .exe still verifies"
    osslsigncode remove-signature -in "$s" -out "$t/removed.exe" >/dev/null
    cmp "$t/removed.exe" "$u" || fail "without its signature the signed .exe is not the unsigned one"
    echo "signing: the signed .exe verifies, refuses a change, and is the unsigned one plus a signature"
    ;;
  *) echo "usage: signing_test.sh cert DIR | check DIST DIR" >&2; exit 2 ;;
esac
