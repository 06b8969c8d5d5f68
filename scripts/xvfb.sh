# Sourced: start_xvfb starts an X server of its own, exports DISPLAY and sets
# xvfb_pid; fails when none starts. The server picks a free display itself
# (-displayfd): it takes the first display whose socket it can bind, which
# only one server can, and writes the number once it accepts connections.
# Two scripts starting one at the same moment can never end up on the same
# display, as they could by checking lock files and then starting a server.
start_xvfb() {
  local numfile n i
  numfile=$(mktemp) || return 1
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  n=
  for i in $(seq 1 200); do
    n=$(head -1 "$numfile" 2>/dev/null | tr -dc 0-9)
    [ -n "$n" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  rm -f "$numfile"
  if [ -n "$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=:$n
    return 0
  fi
  kill "$xvfb_pid" 2>/dev/null
  xvfb_pid=
  return 1
}
