#!/usr/bin/env bash
# Makes the README's pictures of the three viewers, and so proves that the README's viewer commands work:
# each viewer is started with the command that README.md gives for it, under a private X server (Xvfb,
# where GL is Mesa's software renderer), the keys that the README lists are pressed (xdotool), and the frame
# is saved with the viewer's own screenshot key ('i', then the file name and Enter). The screenshot is then
# compressed without changing a pixel (scripts/compress-png.py).
#
# Usage: scripts/make-viewer-pictures.sh [--out DIR] [VIEWER...]
#   VIEWER is Vorlesk, Quarrow or Brannic (default: all three); DIR defaults to docs/. The viewers are taken
#   from BUILD_DIR (default build/), where `cmake --build build --target KorrinViewers --parallel 3` builds
#   them.
# Writes DIR/<viewer in lower case>.png and prints one line per picture: the file, then the window's size as
# X reports it ("docs/vorlesk.png 768 512"). Any failure (no command in the README, no window, no picture,
# the viewer ending on its own) stops the script with status 1 and the viewer's messages.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="$root/docs"
viewers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="${2:?--out needs a folder}"; shift 2 ;;
    Vorlesk | Quarrow | Brannic) viewers+=("$1"); shift ;;
    *) echo "usage: $0 [--out DIR] [Vorlesk|Quarrow|Brannic...]" >&2; exit 1 ;;
  esac
done
[ ${#viewers[@]} -gt 0 ] || viewers=(Vorlesk Quarrow Brannic)
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"

# The keys each picture is made with, as X key names, in the order of the README's list for that viewer.
plus30=$(printf 'plus %.0s' {1..30})
z12=$(printf 'z %.0s' {1..12})
declare -A keys=(
  # H hides the key help; A turns the view by 45 degrees; v, 4, Enter picks the source vertex 4; [ twice
  # widens the stripes; Up moves the camera closer.
  [Vorlesk]="H A v 4 Return bracketleft bracketleft Up Up Up Up Up Up"
  # H; W turns the view by 45 degrees (the locked face z = 0 on the left) and z, 12 times, tips it to look
  # from a little above; + steps the solid, 30 times.
  [Quarrow]="H W $z12 $plus30"
  # H; + steps the solid, 30 times.
  [Brannic]="H $plus30"
)
# The beginning of each viewer's window title.
declare -A titles=([Vorlesk]="Vorlesk: " [Quarrow]="Deformable Polyhedral Mesh Viewer: "
  [Brannic]="Deformable Polygon Mesh Viewer: ")

work="$(mktemp -d "${TMPDIR:-/tmp}/viewer-pictures.XXXXXX")"
server=""
viewer=""
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null && wait "$viewer" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "$1" >&2
  for f in "$work"/stdout.txt "$work"/stderr.txt; do
    [ -s "$f" ] && { echo "--- viewer's ${f##*/}:" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}

# Waits up to $2 seconds for the shell condition $1.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

# Sets `window` to the viewer's window once it is mapped; true then, or when the viewer has ended.
find_window() {
  window="$(xdotool search --onlyvisible --name "^${titles[$name]}" 2>/dev/null | head -n1 || true)"
  [ -n "$window" ] || ! kill -0 "$viewer" 2>/dev/null
}

for name in "${viewers[@]}"; do
  # The README's command: the indented line that starts with build/<name>/<name>.
  line="$(grep -m1 -E "^    build/$name/$name( |\$)" "$root/README.md" || true)"
  [ -n "$line" ] || fail "README.md gives no command for $name (an indented line \"build/$name/$name ...\")"
  read -r -a command <<<"$line"
  command[0]="$build/$name/$name"
  [ -x "${command[0]}" ] ||
    fail "${command[0]} is not built (cmake --build build --target KorrinViewers --parallel 3)"

  # A private X server; it writes its display number to fd 3 once it accepts connections.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
  server=$!
  wait_for '[ "$(wc -l <"$work/display")" -ge 1 ]' 20 ||
    fail "Xvfb gave no display: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"

  # The viewer runs in the tree's root, so that the README's data/ paths hold.
  (cd "$root" && exec "${command[@]}") >"$work/stdout.txt" 2>"$work/stderr.txt" &
  viewer=$!
  window=""
  wait_for find_window 60 && [ -n "$window" ] || fail "$name opened no window: ${line#    }"
  # Without a window manager, keys reach the window once it is moved and focused.
  xdotool windowmove --sync "$window" 0 0
  xdotool windowfocus --sync "$window"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # shellcheck disable=SC2086 # the key list is words
  xdotool key --delay 20 ${keys[$name]}
  picture="$work/${name,,}.png"
  xdotool key i
  xdotool type --delay 5 "$picture"
  xdotool key Return
  # The frame is written to a temporary and renamed into place: once it exists it is complete.
  wait_for '[ -s "$picture" ] || ! kill -0 $viewer 2>/dev/null' 60 && [ -s "$picture" ] ||
    fail "$name saved no picture"
  kill -0 $viewer 2>/dev/null || fail "$name ended before its picture was taken"
  xdotool key Escape
  wait_for '! kill -0 $viewer 2>/dev/null' 20 || fail "$name did not end on Escape"
  wait "$viewer" || fail "$name ended with status $? on Escape"
  viewer=""
  kill "$server" && wait "$server" 2>/dev/null || true
  server=""

  python3 "$root/scripts/compress-png.py" "$picture"
  mv "$picture" "$out/"
  echo "$out/${name,,}.png $WIDTH $HEIGHT"
done
