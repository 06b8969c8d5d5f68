#!/usr/bin/env bash
# Installs what building and testing need, only what is missing. Idempotent.
set -eu
SUDO=; [ "$(id -u)" -eq 0 ] || SUDO=sudo
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
updated=0
install_missing() {
  local need=() p
  for p in "$@"; do have "$p" || need+=("$p"); done
  [ ${#need[@]} -gt 0 ] || return 0
  if [ $updated = 0 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
    $SUDO apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
}
# The -posix compilers only (the toolchain files name them), not the win32 ones beside them.
install_missing g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine wine32:i386 wine64 xvfb xauth cmake ninja-build \
        googletest imagemagick x11-utils python3 osslsigncode openssl chromium poppler-utils fonts-dejavu-core tzdata
# The factory database's tests: a PostgreSQL of their own, reached through
# Wine's odbc32 (which hands the calls to the host's unixODBC) from 64-bit
# and 32-bit programs alike.
install_missing postgresql libodbc2 odbc-postgresql libodbc2:i386 odbc-postgresql:i386

# Some virtual machines cannot execute 32-bit x86 code natively (the 32-bit
# code segment is absent), so Wine's 32-bit loader cannot start there. Such a
# machine runs the 32-bit side of Wine through the user-mode emulator instead.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  install_missing qemu-user-static
  bfm=/proc/sys/fs/binfmt_misc
  [ -e $bfm/register ] || $SUDO mount -t binfmt_misc binfmt_misc $bfm
  if [ -e $bfm/qemu-i386 ]; then
    echo 1 | $SUDO tee $bfm/qemu-i386 >/dev/null   # a stopped prefix creation may have left it off
  else
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      | $SUDO tee $bfm/register >/dev/null
  fi
  /usr/lib/wine/wine --version >/dev/null 2>&1 || { echo "setup: cannot run 32-bit Wine on this machine" >&2; exit 1; }
fi
