# Sourced: copy_prefix SHARED COPY makes COPY a copy of the Wine prefix SHARED
# once (the tests that need a prefix of their own: another DPI, another PC),
# under a lock, so that parallel tests make it once. A copy, not a new prefix:
# making one switches the 32-bit emulation off for a while (wine-run.sh),
# which 32-bit tests running meanwhile would not survive.
copy_prefix() {
  local shared=$1 copy=$2
  [ -f "$copy/.kv-ready" ] && return 0
  exec 9>"$copy.lock"
  flock 9
  if [ ! -f "$copy/.kv-ready" ]; then
    rm -rf "$copy" "$copy.tmp"
    # Tests running meanwhile add and remove station folders in its Temp.
    cp -a "$shared" "$copy.tmp" 2>/dev/null
    rm -rf "$copy.tmp"/drive_c/users/*/Temp/*
    if [ -f "$copy.tmp/.kv-ready" ] && [ -f "$copy.tmp/user.reg" ] && [ -f "$copy.tmp/system.reg" ]; then
      mv "$copy.tmp" "$copy"
    fi
  fi
  flock -u 9
  exec 9>&-
  [ -f "$copy/.kv-ready" ]
}
