# Shared by the scripts: paths and the compiler cache.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_BASEDIR=$(dirname "$root")
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
jobs=${KORVANE_JOBS:-$(nproc)}

# configure <build-dir> <cmake args...>: configures once, again only when the args change.
configure() {
  local dir=$1; shift
  local stamp="$dir/.korvane-args"
  local args="$*"
  if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$args" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; return 1; }
    mkdir -p "$dir" && printf '%s' "$args" >"$stamp"
  fi
}
