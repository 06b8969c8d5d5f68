#!/usr/bin/env bash
# Signs a Windows executable with Authenticode (SHA-256), then proves the
# result: the signature verifies against the CA certificates given, and
# removing it gives back the unsigned file byte for byte.
#   scripts/sign.sh UNSIGNED.exe SIGNED.exe
# Certificate and key come from files named in the environment, so that the
# key's password is never on a command line nor printed:
#   KV_SIGN_CERT       the certificate (PEM), with its chain up to the CA
#   KV_SIGN_KEY        its private key (PEM or DER)
#   KV_SIGN_PASS_FILE  a file holding the key's password (not needed for a key without one)
#   KV_SIGN_CAFILE     CA certificates to verify with (default: the system's)
#   KV_TIMESTAMP_URL   an RFC 3161 time-stamp server (optional, but see the warning)
set -eu
unsigned=$1
signed=$2
: "${KV_SIGN_CERT:?sign: KV_SIGN_CERT names no certificate file}"
: "${KV_SIGN_KEY:?sign: KV_SIGN_KEY names no key file}"
cafile=${KV_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}
for f in "$KV_SIGN_CERT" "$KV_SIGN_KEY" ${KV_SIGN_PASS_FILE:+"$KV_SIGN_PASS_FILE"} "$cafile"; do
  [ -r "$f" ] || { echo "sign: cannot read $f" >&2; exit 1; }
done

args=(sign -certs "$KV_SIGN_CERT" -key "$KV_SIGN_KEY" -h sha256 -n Smpl_Kelvane)
[ -n "${KV_SIGN_PASS_FILE:-}" ] && args+=(-readpass "$KV_SIGN_PASS_FILE")
if [ -n "${KV_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$KV_TIMESTAMP_URL")
else
  echo "sign: WARNING: no time-stamp server (KV_TIMESTAMP_URL): the signature stops validating when the certificate expires" >&2
fi

log=$(mktemp)
trap 'rm -f "$log" "$signed.unsigned"' EXIT
# A file that failed any step is removed, so that it cannot be shipped.
fail() { echo "sign: $1" >&2; cat "$log" >&2; rm -f "$signed"; exit 1; }
rm -f "$signed"
osslsigncode "${args[@]}" -in "$unsigned" -out "$signed" >"$log" 2>&1 || fail "signing $unsigned failed:"

verify=(verify -CAfile "$cafile" -in "$signed")
[ -n "${KV_TIMESTAMP_URL:-}" ] && verify+=(-TSA-CAfile "$cafile")
osslsigncode "${verify[@]}" >"$log" 2>&1 || fail "the signature of $signed does not verify:"

osslsigncode remove-signature -in "$signed" -out "$signed.unsigned" >"$log" 2>&1 ||
  fail "cannot remove the signature of $signed again:"
: >"$log"   # nothing of the removal's to show if the comparison fails
cmp -s "$signed.unsigned" "$unsigned" || fail "$signed without its signature is not $unsigned byte for byte"
echo "sign: $signed signed, verified, and is $unsigned once its signature is removed"
