#!/usr/bin/env bash
# Runs sigclkd as a user installs it. Boots a minimal Debian 12 with systemd as PID 1 in a
# systemd-nspawn container (without the right to set the clock, with loopback as its only
# network), installs the package built from this tree with apt-get and chrony from Debian as a
# service, chronyd's command line given only -x (and its unit's ConditionCapability=CAP_SYS_TIME
# cleared, as the container has none), and feeds chrony from the fake receiver through the unit
# as shipped: first with the man page's shared-memory lines, then with its socket lines, each
# copied from the man page as it stands. The one drop-in added puts the fake receiver into the
# service. Each time it checks that chrony selects DCF and tracks it within 1 ms of the
# receiver's offset, that chrony selects it again within 150 s of a restart of its service (as a
# package upgrade makes), that sigclkd runs on with no restart and no process killed, and that
# `systemctl stop` ends it with the receiver's supply switched off. Then, with the man page's
# drop-in for --metrics and Debian's prometheus-node-exporter, that the instance is activating,
# its status naming the missing device, until the device is there, active once it is,
# that `systemctl status` shows the lock, and that node_exporter serves sigclkd's figures on
# loopback. At the end, that installing
# the package again restarts a running instance, and that removing it stops the instance and
# reloads systemd. Prints a verdict; the logs stay in build/system-check/. Needs root and
# Debian's mirror; takes about 15 minutes. SIGCLK_JOBS caps the build's jobs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
mirror="${SIGCLK_MIRROR:-http://deb.debian.org/debian}"
page="$root/man/sigclkd.8"
device=ttyFAKE0             # the instance: sigclkd@ttyFAKE0 runs on /dev/ttyFAKE0
late=0.025                  # the fake receiver starts each pulse this many seconds late
lock_limit=420              # two telegrams that agree, and chrony's first selection
reselect_limit=150
offset_limit=0.001

if [ "$(id -u)" -ne 0 ]; then
  echo "system-check.sh: needs root (debootstrap, systemd-nspawn)" >&2
  exit 2
fi
source "$root/scripts/deps.sh"
need_packages debootstrap systemd-container libcap2-bin util-linux procps \
  cmake ninja-build g++ binutils googletest libgtest-dev libbenchmark-dev dpkg-dev file

logs="$root/build/system-check"
mkdir -p "$logs/cache"
rm -f "$logs"/*.log "$logs"/*.txt
work="$(mktemp -d -t sigclk-system.XXXXXX)"
target="$work/debian"
nspawn=0
leader=0

cleanup() {
  trap - EXIT INT TERM HUP
  if [ "$nspawn" -ne 0 ] && kill -0 "$nspawn" 2>/dev/null; then
    # nspawn passes SIGTERM on to the container's systemd as a request to power off.
    kill "$nspawn" 2>/dev/null || true
    for _ in $(seq 60); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.5; done
    kill -KILL "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  remove_scratch "$work" system-check.sh
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# What the check found, line by line, and whether all of it passed.
verdict=0
note() { echo "$*" | tee -a "$logs/summary.txt"; }
pass() { note "ok:     $*"; }
fail() {
  note "FAILED: $*"
  verdict=1
}

# The man page's lines as a user copies them, roff's escaped minus signs undone; $1 names the
# section.
section() { sed -n "/^\.SH $1\$/,/^\.SH /p" "$page" | sed 's/\\-/-/g'; }
shm_line="$(section CHRONY | grep '^refclock SHM ' || true)"
sock_line="$(section CHRONY | grep '^refclock SOCK ' || true)"
sock_options="$(section SYSTEMD | sed -n 's/^\.B \(SIGCLKD_OPTIONS=.*\)$/\1/p')"
# The [Service] block for `systemctl edit`, as it stands between .nf and .fi.
# The [Service] block of section $1 for `systemctl edit`, as it stands between .nf and .fi.
dropin() {
  section "$1" | sed 's/\\e/\\/g' | awk '/^\.nf$/ { block = ""; on = 1; next }
  /^\.fi$/ { if (block ~ /^\[Service\]\n/) printf "%s", block; on = 0 } on { block = block $0 "\n" }'
}
sock_dropin="$(dropin SYSTEMD)"
metrics_dropin="$(dropin PROMETHEUS)"
for what in shm_line sock_line sock_options sock_dropin metrics_dropin; do
  if [ -z "${!what}" ] || [ "$(printf '%s\n' "${!what}" | grep -c '^refclock ')" -gt 1 ]; then
    echo "system-check.sh: cannot find $what in man/sigclkd.8" >&2
    exit 2
  fi
done
# What chrony should report: the receiver's lateness less the offset it is told to add.
offset_of() { sed -n 's/.* offset \([0-9.]*\).*/\1/p' <<<"$1"; }

echo "Building the package in a Release tree (build/system-check/release) ..."
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "note: built from the working tree, uncommitted changes included" >&2
fi
release="$logs/release"
if ! build_tree "$root" "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSIGCLK_WERROR=ON \
  -DSIGCLK_SANITIZED_TESTS=OFF -DSIGCLK_WINDOWS=OFF -DSIGCLKD_LIVE_TESTS=OFF \
  >"$logs/build.log" 2>&1; then
  tail -n 15 "$logs/build.log"
  echo "FAILED: the build did not finish; see build/system-check/build.log"
  exit 1
fi
rm -f "$release"/sigclk_*.deb
(cd "$release" && cpack -G DEB) >"$logs/cpack.log" 2>&1 || {
  tail -n 15 "$logs/cpack.log"
  echo "FAILED: cpack made no package; see build/system-check/cpack.log"
  exit 1
}
deb="$(basename "$release"/sigclk_*.deb)"

started=$SECONDS
echo "Bootstrapping a minimal Debian 12 with systemd into $work ..."
# debootstrap mounts /proc and /sys in the target while it works: in a namespace of its own.
if ! unshare --mount --pid --fork --kill-child -- debootstrap --variant=minbase \
  --include=systemd,systemd-sysv --cache-dir="$logs/cache" bookworm "$target" "$mirror" \
  >"$logs/debootstrap.log" 2>&1; then
  tail -n 15 "$logs/debootstrap.log"
  echo "FAILED: debootstrap did not finish; see build/system-check/debootstrap.log"
  exit 1
fi
cat >"$target/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
echo sigclk-check >"$target/etc/hostname"

# Off a host run by systemd, nspawn cannot ask it for a scope: the container then stays in ours.
nspawn_options=(--quiet --directory="$target" --register=no)
[ -d /run/systemd/system ] || nspawn_options+=(--keep-unit)
# The one time the container sees the network: the packages are fetched, not installed.
echo "Fetching chrony's, node_exporter's and curl's packages ..."
if ! systemd-nspawn "${nspawn_options[@]}" --pipe -- /bin/sh -c \
  'apt-get -q update && apt-get install -q -y --download-only chrony prometheus-node-exporter curl' \
  </dev/null >"$logs/fetch.log" 2>&1; then
  tail -n 15 "$logs/fetch.log"
  echo "FAILED: chrony's packages could not be fetched; see build/system-check/fetch.log"
  exit 1
fi
cp "$release/$deb" "$target/root/"
install -m 644 "$release/libsigclk_fake_device.so" "$target/usr/local/lib/sigclk-fake-device.so"

echo "Booting it with systemd-nspawn (loopback only) ..."
systemd-nspawn "${nspawn_options[@]}" --boot --private-network --machine=sigclk-check \
  </dev/null >"$logs/console.log" 2>&1 &
nspawn=$!
for _ in $(seq 100); do
  leader="$(pgrep -P "$nspawn" -x systemd || true)"
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$leader" ]; then
  tail -n 15 "$logs/console.log"
  echo "FAILED: systemd-nspawn booted no systemd; see build/system-check/console.log"
  exit 1
fi
# CAP_SYS_TIME is bit 25: the container's bounding set must lack it, or nothing runs there.
bounding="$(sed -n 's/^CapBnd:\s*//p' "/proc/$leader/status")"
if (((0x$bounding >> 25) & 1)); then
  echo "FAILED: the container may set the clock (CapBnd $bounding); stopped before chrony runs"
  exit 1
fi

# Runs a command in the container, as `machinectl shell` would, but without the right to set
# the clock and without depending on machined; its output goes to the log too.
inside() {
  echo "# $*" >>"$logs/commands.log"
  capsh --drop=cap_sys_time -- -c 'exec "$@"' inside nsenter --target "$leader" --all -- \
    /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive SYSTEMD_PAGER= "$@" \
    2> >(tee -a "$logs/commands.log" >&2) | tee -a "$logs/commands.log"
}
quietly() { inside "$@" >/dev/null 2>&1; }
# How often systemd has reloaded its units since the boot.
reloads() { inside journalctl -b -q _PID=1 -o cat | grep -c '^Reloading' || true; }

state="$(inside timeout 120 systemctl is-system-running --wait 2>/dev/null || true)"
note "booted: systemd is $state after $((SECONDS - started)) s"
[ "$state" = running ] || [ "$state" = degraded ] || {
  fail "systemd did not finish booting"
  exit 1
}

echo "Installing chrony and $deb with apt-get ..."
reloads_before="$(reloads)"
quietly apt-get install -q -y --no-install-recommends chrony || {
  fail "apt-get could not install chrony"
  exit 1
}
quietly sh -c "cd /root && apt-get install -q -y ./$deb" || {
  fail "apt-get install ./$deb failed"
  exit 1
}
reloads_after="$(reloads)"
if [ "$reloads_after" -gt "$reloads_before" ]; then
  pass "installing $deb reloaded systemd"
else
  fail "installing $deb did not reload systemd"
fi

# chronyd as the package has it, with -x added: the clock is never set. Debian's unit runs only
# where CAP_SYS_TIME is; this container has none, and -x needs none.
inside sed -i 's/^DAEMON_OPTS="\(.*\)"$/DAEMON_OPTS="\1 -x"/' /etc/default/chrony
inside mkdir -p /etc/systemd/system/chrony.service.d
inside sh -c 'printf "[Unit]\nConditionCapability=\n" >/etc/systemd/system/chrony.service.d/container.conf'
# The fake receiver in the service: the library, its settings, and the pseudo-terminal it
# hands the daemon for the device.
inside mkdir -p "/etc/systemd/system/sigclkd@$device.service.d"
inside sh -c "cat >/etc/systemd/system/sigclkd@$device.service.d/fake-device.conf" <<EOF
[Service]
Environment=LD_PRELOAD=/usr/local/lib/sigclk-fake-device.so
Environment=SIGCLK_FAKE_DEVICE=/dev/$device
Environment=SIGCLK_FAKE_AHEAD=-$late
Environment=SIGCLK_FAKE_LOG=/var/lib/sigclkd/fake.log
Environment=SIGCLK_FAKE_UNPLUGGED=/var/lib/sigclkd/unplugged
DeviceAllow=/dev/ptmx rw
DeviceAllow=char-pts rw
EOF
quietly systemctl daemon-reload
note "chrony $(inside dpkg-query -W -f '${Version}' chrony): its unit's ConditionCapability cleared"

# Debian's chrony.conf with the man page's line added; its pool is left out, as the container
# has no network to reach it.
configure_chrony() {
  inside sh -c "sed -i '/^pool /s/^/#/; /^refclock /d' /etc/chrony/chrony.conf &&
    echo '$1' >>/etc/chrony/chrony.conf"
  quietly systemctl restart chrony
}

# chronyc, as the chrony package installs it.
chronyc() { inside chronyc -n "$@" 2>&1; }
selected() { chronyc sources | grep '^#\* DCF ' >/dev/null; }
# The "System time" of chronyc tracking, in seconds, positive when the system clock is slow.
slow() {
  chronyc tracking | awk '/^System time/ { print ($6 == "slow" ? $4 : -$4) }'
}
# Waits until `condition` holds, at most `limit` seconds; sets `waited`.
wait_for() {
  local limit="$1" from=$SECONDS
  shift
  while ! "$@"; do
    if [ $((SECONDS - from)) -ge "$limit" ]; then
      waited=$((SECONDS - from))
      return 1
    fi
    sleep 1
  done
  waited=$((SECONDS - from))
}
near() {
  local value
  value="$(slow)"
  [ -n "$value" ] && awk -v v="$value" -v e="$expected" -v l="$offset_limit" \
    'BEGIN { d = v - e; exit !(d < l && d > -l) }'
}
show() { inside systemctl show -p "$1" --value "sigclkd@$device"; }
# The receiver's supply from the fake device's log: every line that switches it, from line $1 on.
supply_off() {
  inside cat /var/lib/sigclkd/fake.log | tail -n "+$1" | awk '
    /^break on/ { brk = 1 } /^break off/ { brk = 0 } /^dtr on/ { dtr = 1 } /^dtr off/ { dtr = 0 }
    /^rts on/ { rts = 1 } /^rts off/ { rts = 0 } /^(break|dtr|rts) / { seen = 1 }
    END { exit !(seen && !brk && !dtr && !rts) }'
}
fake_lines() { inside sh -c 'cat /var/lib/sigclkd/fake.log 2>/dev/null | wc -l'; }

# One set-up from start to stop: $1 names it, $2 is its refclock line.
check_setup() {
  local name="$1" line="$2" since from pid restarts result
  note "== $name: $line"
  expected="$(awk -v o="$(offset_of "$line")" -v l="$late" 'BEGIN { printf "%.6f", o - l }')"
  configure_chrony "$line"
  note "   chronyd runs as: $(inside sh -c 'tr "\0" " " </proc/$(pidof -s chronyd)/cmdline')"
  since="$(inside date +%s)"
  from="$(fake_lines)"
  quietly systemctl enable --now "sigclkd@$device" || fail "$name: systemctl enable --now failed"
  if wait_for "$lock_limit" selected; then
    pass "$name: chrony selects DCF $waited s after sigclkd's start"
  else
    fail "$name: chrony did not select DCF within $lock_limit s"
    chronyc sources
    inside journalctl -b -q -u "sigclkd@$device" --since "@$since" | tail -n 20
  fi
  pid="$(show MainPID)"
  if wait_for 90 near; then
    pass "$name: chrony has the system clock $(slow) s slow; the receiver says $expected"
  else
    fail "$name: chrony has the system clock $(slow) s slow, not $expected within $offset_limit s"
  fi
  chronyc sources | tee -a "$logs/summary.txt"
  chronyc sourcestats | tee -a "$logs/summary.txt"
  note "restarting chrony.service ..."
  quietly systemctl restart chrony
  if wait_for "$reselect_limit" selected; then
    pass "$name: chrony selects DCF again $waited s after its restart"
  else
    fail "$name: chrony did not select DCF again within $reselect_limit s of its restart"
  fi
  if wait_for 60 near; then
    pass "$name: after the restart chrony has the system clock $(slow) s slow"
  else
    fail "$name: after the restart chrony has the system clock $(slow) s slow, not $expected"
  fi
  chronyc tracking >>"$logs/summary.txt"
  restarts="$(show NRestarts)"
  if [ "$restarts" = 0 ] && [ "$(show MainPID)" = "$pid" ] && [ "$(show SubState)" = running ]; then
    pass "$name: sigclkd ran throughout as one process (pid $pid), NRestarts=$restarts"
  else
    fail "$name: sigclkd did not run throughout: NRestarts=$restarts, pid $pid then $(show MainPID), $(show SubState)"
  fi
  note "   sigclkd runs as uid $(inside awk '/^Uid:/ { print $2 }' "/proc/$pid/status"), capabilities $(inside awk '/^CapEff:/ { print $2 }' "/proc/$pid/status")"
  from_stop=$SECONDS
  quietly systemctl stop "sigclkd@$device"
  result="$(show Result) $(show ExecMainCode) $(show ExecMainStatus)"
  # Result=success, and the process exited (code 1) with status 0.
  if [ "$result" = "success 1 0" ]; then
    pass "$name: systemctl stop ended sigclkd with status 0 in $((SECONDS - from_stop)) s"
  else
    fail "$name: after systemctl stop: Result, ExecMainCode, ExecMainStatus = $result"
  fi
  if supply_off "$((from + 1))"; then
    pass "$name: the receiver's supply is off"
  else
    fail "$name: the receiver's supply was left on"
  fi
  inside journalctl -b -q -u "sigclkd@$device" --since "@$since" >"$logs/$name-journal.log"
  if grep -E 'code=(killed|dumped)|status=[0-9]+/[A-Z]|Failed with result|Killing process|Scheduled restart|SIGKILL' \
    "$logs/$name-journal.log"; then
    fail "$name: the journal shows a process killed or failing"
  else
    pass "$name: the journal shows no process killed and no failure"
  fi
  sed 's/^/   /' "$logs/$name-journal.log" | grep -v -E ' (Started|Stopping|Stopped|Deactivated) ' |
    tail -n 8 | tee -a "$logs/summary.txt"
}

check_setup shm "$shm_line"

# The socket set-up, copied from the man page: chrony's line, the options and the drop-in as
# `systemctl edit` makes it.
inside sh -c "echo '$sock_options' >/etc/default/sigclkd"
printf '%s' "$sock_dropin" >"$target/root/sock-dropin.conf"
# systemctl edit wants a terminal; script(1) lends it one.
quietly script -qec "SYSTEMD_EDITOR='cp /root/sock-dropin.conf' systemctl edit sigclkd@$device" \
  /dev/null ||
  fail "sock: systemctl edit did not take the man page's drop-in"
check_setup sock "$sock_line"
note "   the socket: $(inside stat -c '%A %U:%G %n' "$(awk '{ print $3 }' <<<"$sock_line")" 2>&1)"

# What an operator sees: readiness and the status line through the notify socket, and the
# figures through Debian's node_exporter, here on loopback alone, with the man page's drop-in.
note "== status and metrics"
quietly apt-get install -q -y --no-install-recommends prometheus-node-exporter curl ||
  fail "apt-get could not install prometheus-node-exporter"
inside sh -c 'echo "ARGS=\"--web.listen-address=127.0.0.1:9100\"" >/etc/default/prometheus-node-exporter'
quietly systemctl restart prometheus-node-exporter
printf '%s' "$metrics_dropin" >"$target/etc/systemd/system/sigclkd@$device.service.d/metrics.conf"
quietly systemctl daemon-reload
status_text() { show StatusText; }
active_state() { inside systemctl is-active "sigclkd@$device" || true; }
names_missing() { status_text | grep -q "^DCF77 no device: nothing sent (cannot open /dev/$device"; }
inside sh -c 'mkdir -p /var/lib/sigclkd && touch /var/lib/sigclkd/unplugged'
quietly systemctl start --no-block "sigclkd@$device"
if wait_for 15 names_missing && [ "$(active_state)" = activating ]; then
  pass "metrics: with the device missing sigclkd@$device is activating: $(status_text)"
else
  fail "metrics: with the device missing: $(active_state), status '$(status_text)'"
fi
inside rm -f /var/lib/sigclkd/unplugged
is_active() { [ "$(active_state)" = active ]; }
if wait_for 10 is_active; then
  pass "metrics: active $waited s after the device came, once it was open: $(status_text)"
else
  fail "metrics: not active within 10 s of the device's coming: $(active_state)"
fi
status_locked() { status_text | grep -q '^DCF77 locked: [0-9]* samples\? a minute, quality'; }
if wait_for "$lock_limit" status_locked &&
  inside systemctl status --no-pager -l "sigclkd@$device" | grep -q 'Status: "DCF77 locked: '; then
  pass "metrics: systemctl status shows the lock $waited s later"
  inside systemctl status --no-pager -l "sigclkd@$device" | grep -E '^● |^ *(Active|Status):' |
    tee -a "$logs/summary.txt"
else
  fail "metrics: systemctl status shows no lock within $lock_limit s: '$(status_text)'"
fi
served() {
  inside curl -s http://127.0.0.1:9100/metrics >"$logs/node-exporter.txt" 2>&1 &&
    grep -q "^sigclkd_samples_sent_total{device=\"/dev/$device\",station=\"DCF77\"} [1-9]" \
      "$logs/node-exporter.txt"
}
if wait_for 90 served; then
  pass "metrics: node_exporter serves sigclkd's figures on loopback"
  grep '^sigclkd_' "$logs/node-exporter.txt" | sed 's/^/   /' | tee -a "$logs/summary.txt"
else
  fail "metrics: node_exporter serves no sigclkd_samples_sent_total; see node-exporter.txt"
fi
quietly systemctl stop "sigclkd@$device"

# Upgrading the package restarts a running instance on the new program; removing it stops the
# instance first, and systemd forgets the unit.
note "== upgrading and removing the package"
from="$(fake_lines)"
quietly systemctl start "sigclkd@$device"
sleep 3
pid="$(show MainPID)"
quietly sh -c "cd /root && apt-get install -q -y --reinstall ./$deb" ||
  fail "apt-get install --reinstall ./$deb failed"
if [ "$(show SubState)" = running ] && [ "$(show MainPID)" != "$pid" ]; then
  pass "installing the package again restarted the running sigclkd@$device"
else
  fail "installing the package again left sigclkd@$device $(show SubState) as pid $(show MainPID)"
fi
sleep 3
reloads_before="$(reloads)"
quietly apt-get remove -q -y sigclk || fail "apt-get remove sigclk failed"
reloads_after="$(reloads)"
if [ "$(show ActiveState)" = inactive ] && supply_off "$((from + 1))"; then
  pass "removing the package stopped sigclkd@$device, its receiver switched off"
else
  fail "removing the package left sigclkd@$device $(show ActiveState)"
fi
if [ "$reloads_after" -gt "$reloads_before" ] && [ "$(show LoadState)" = not-found ]; then
  pass "removing the package reloaded systemd, which no longer knows the unit"
else
  fail "after the removal systemd still has the unit ($(show LoadState))"
fi

inside journalctl -b -q --no-pager -o short-precise >"$logs/journal.log" 2>&1 || true
inside cat /var/lib/sigclkd/fake.log >"$logs/fake-device.log" 2>&1 || true
quietly systemctl poweroff || true
for _ in $(seq 60); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.5; done

note "done in $((SECONDS - started)) s"
if [ "$verdict" -eq 0 ]; then
  echo "PASSED: installed from the package on a booted Debian 12, sigclkd feeds chrony's service" \
    "through the unit as shipped, for shared memory and for the socket, as the man page says;" \
    "systemctl shows its state, and node_exporter serves its figures."
else
  echo "FAILED: see build/system-check/summary.txt and the logs beside it"
fi
exit "$verdict"
