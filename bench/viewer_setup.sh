# Shared by the benchmarks that run the viewer on a screen of their own (viewer_compare.sh,
# viewer_memory.sh): sourced after they set root, build and work. Gives the checks of the tools,
# the viewer's Release build, the test pictures, fresh settings and the Xvfb screen; the screen
# and the work folder go when the script ends.
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Stops the benchmark when one of the named tools is missing.
require_tools() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "$(basename "$0"): $tool is missing (bash scripts/setup.sh installs it)" >&2
      exit 1
    fi
  done
  if ! /usr/bin/python3 -c 'import Xlib' 2>/dev/null; then
    echo "$(basename "$0"): python3-xlib is missing (bash scripts/setup.sh installs it)" >&2
    exit 1
  fi
}

# Builds the viewer of the tree SOURCE in the Release folder BUILD and prints its path.
build_viewer() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_BUILD_BENCH=ON \
        -DSV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$2" --target solvaneview -j 3 >/dev/null
  find "$2" -name solvaneview -type f -perm -u+x | head -n 1
}

# A 24-megapixel JPEG (quality 92) at FILE: a grey ramp with noise (so that decoding does real
# work, SEED making it differ) around a solid marker of COLOUR in the middle 60 % of the picture.
make_picture() {
  convert -size 6000x4000 gradient:gray25-gray75 -seed "$3" -attenuate 0.4 +noise Gaussian \
          -type TrueColor -fill "$2" -draw "rectangle 1200,800 4800,3200" -quality 92 "$1"
}

# The viewer's fresh settings in the configuration folder CONFIG, with the thumbnail strip off:
# UTF-16 with a byte-order mark as the viewer writes them; every other key keeps the default a
# missing file gives.
fresh_settings() {
  mkdir -p "$1/Solvaneview"
  { printf '\xff\xfe'; printf 'showthumbs=0\r\n' | iconv -f UTF-8 -t UTF-16LE; } \
    > "$1/Solvaneview/solvaneview.ini"
}

# Starts an Xvfb screen of 1920 x 1080 without a window manager and points DISPLAY at it; Xvfb
# picks a free display number and writes it to a file.
start_screen() {
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$work/display" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 600); do
    grep -q . "$work/display" 2>/dev/null && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$work/display")"
}
