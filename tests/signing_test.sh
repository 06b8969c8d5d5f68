#!/usr/bin/env bash
# Signs the product as a release does (scripts/sign.sh), with a throwaway
# self-signed certificate, into OUT_DIR, whose executable the 32-bit
# flavour's cases then run: they start the signed file. Checks what signing
# promises: the signature verifies against its CA and not against another,
# removing it gives the unsigned bytes back, a wrong CA or password leaves no
# signed file, and the key's password is never printed.
#   signing_test.sh UNSIGNED.exe OUT_DIR
set -eu
unsigned=$1
out=$2
sign=$(cd "$(dirname "$0")/.." && pwd)/scripts/sign.sh
keys=$(mktemp -d)
trap 'rm -rf "$keys"' EXIT

password="throwaway-$$-$(date +%N)"
printf '%s\n' "$password" >"$keys/pass"
printf 'not-the-password\n' >"$keys/wrong"
cert() {
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$2" -addext extendedKeyUsage=codeSigning \
    -keyout "$keys/$1.key" -out "$keys/$1.pem" -passout "file:$keys/pass" 2>"$keys/openssl.log" ||
    { cat "$keys/openssl.log"; exit 1; }
}
cert signer "Smpl_Kelvane test signing"
cert stranger "Someone else"
export KV_SIGN_CERT=$keys/signer.pem KV_SIGN_KEY=$keys/signer.key
unset KV_TIMESTAMP_URL

passed=0 failed=0
check() {
  if "${@:2}"; then passed=$((passed + 1)); echo "ok    $1"; else failed=$((failed + 1)); echo "FAIL  $1"; fi
}
fails() { ! "$@" >/dev/null 2>&1; }
quiet() { "$@" >/dev/null 2>&1; }
# Signs with a password file and a CA file; the output goes to $keys/NAME.log.
sign_as() {
  KV_SIGN_PASS_FILE=$keys/$2 KV_SIGN_CAFILE=$keys/$3 bash "$sign" "$unsigned" "$4" >"$keys/$1.log" 2>&1
}

mkdir -p "$out"
signed=$out/Smpl_Kelvane.exe
check "the executable as built is a multiple of 8 bytes long" [ $(($(stat -c %s "$unsigned") % 8)) -eq 0 ]
check "signing succeeds" sign_as good pass signer.pem "$signed"
cat "$keys/good.log"
check "the signed file carries a signature" quiet osslsigncode extract-signature -in "$signed" -out "$keys/sig" -pem
check "the signature verifies against its CA" quiet osslsigncode verify -CAfile "$keys/signer.pem" -in "$signed"
check "it does not verify against another CA" fails osslsigncode verify -CAfile "$keys/stranger.pem" -in "$signed"
check "without it the file is the unsigned one, byte for byte" \
  quiet eval 'osslsigncode remove-signature -in "$signed" -out "$keys/back.exe" && cmp "$keys/back.exe" "$unsigned"'
check "a missing time-stamp server is warned about" grep -q "WARNING: no time-stamp server" "$keys/good.log"

check "a signature another CA must vouch for fails" fails sign_as stranger pass stranger.pem "$keys/stranger.exe"
check "and leaves no signed file" [ ! -e "$keys/stranger.exe" ]
check "a wrong password fails" fails sign_as wrong wrong signer.pem "$keys/wrong.exe"
check "and leaves no signed file" [ ! -e "$keys/wrong.exe" ]
check "the password is printed nowhere" fails grep -rqF -e "$password" "$keys"/*.log

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
