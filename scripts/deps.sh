# What the scripts need of the machine, for a fresh Debian 12 as much as for a developer's own.
# Sourced by the other scripts; each script names every package its own steps use
# (scripts/fresh-check.sh shows whether the lists are complete).

# apt's and dpkg's output goes here, not onto the terminal.
apt_log="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/apt.log"

# Runs an apt command with its output in the log; on failure shows the log's last lines.
apt_quietly() {
  mkdir -p "$(dirname "$apt_log")"
  echo "\$ $*" >>"$apt_log"
  if ! DEBIAN_FRONTEND=noninteractive "$@" >>"$apt_log" 2>&1; then
    echo "failed: $*; the last lines of $apt_log:" >&2
    tail -n 15 "$apt_log" >&2
    return 1
  fi
}

# Installs the Debian packages named, when any of them is missing.
need_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]} (apt's output: build/apt.log) ..." >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo DEBIAN_FRONTEND=noninteractive)
  apt_quietly "${sudo[@]}" apt-get update -q
  apt_quietly "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Unpacks Debian packages into `dir` without installing them, for programs the tests run from
# the build tree but the machine must not run as services. Once unpacked, they stay.
unpack_packages() {
  local dir="$1" package deb
  shift
  mkdir -p "$dir"
  for package in "$@"; do
    [ -e "$dir/.unpacked-$package" ] && continue
    echo "Unpacking $package into ${dir#"$(dirname "$apt_log")/"} ..." >&2
    rm -f "$dir"/"${package}"_*.deb
    (cd "$dir" && apt_quietly apt-get download -q "$package") || return 1
    for deb in "$dir"/"${package}"_*.deb; do dpkg-deb -x "$deb" "$dir"; done
    rm -f "$dir"/"${package}"_*.deb
    touch "$dir/.unpacked-$package"
  done
}

# Configures and builds the tree `build` from `root`; further arguments go to cmake.
# SIGCLK_JOBS caps the parallel jobs (default: one per core).
build_tree() {
  local root="$1" build="$2"
  shift 2
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$build" -j "${SIGCLK_JOBS:-$(nproc)}"
}

# Removes a check's scratch folder `dir`, but never one with a mount left in it: that could reach
# the machine's own /dev. `who` names the script in the message.
remove_scratch() {
  local dir="$1" who="$2"
  if grep -q " $dir[/ ]" /proc/self/mountinfo; then
    echo "$who: $dir still has mounts; not removed" >&2
    return
  fi
  rm -rf --one-file-system "$dir"
}
