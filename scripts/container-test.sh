#!/usr/bin/env bash
# Runs the package where users run it: boots Debian 12 and 13 (or the
# releases named) in systemd-nspawn containers, systemd as PID 1, installs
# the package with apt-get, and lets the shipped timers run zarv for real,
# a user's (a lingering user manager) and a service user's (the system
# templates), against the local test service on this machine's loopback,
# which the containers share. Each release, in a container of its own:
#   install    the timers fire, each service stores the service's lists and
#              runs the example hooks; no unit failed, none stale;
#   upgrade    to a copy of the package with a higher version and changed
#              units: no manager keeps an old unit, the timers run on and
#              store the newer lists the service has by then;
#   removal    every zarv timer and service stops, no unit failed or stale,
#              none fires afterwards;
#   reinstall  the enabled timers run again;
#   purge      the service user's enabling links go, no zarv unit is left.
# The timers get a drop-in for the test alone: every 15 s, no random delay
# (the shipped schedule would take an hour), and the services one naming the
# test service. Needs root. The root file systems are made once with
# debootstrap under /var/tmp/zarv-nspawn-RELEASE and left as they are: each
# container runs on a copy (systemd-nspawn --ephemeral) that goes with it.
#   bash scripts/container-test.sh [--deb FILE] [RELEASE...]
# FILE is the package (default: the one in build/package, which
# scripts/package.sh makes); RELEASE is a Debian code name (default:
# bookworm trixie).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

deb=
if [ "${1:-}" = --deb ]; then
  deb=$(realpath "$2")
  shift 2
fi
releases=("$@")
[ ${#releases[@]} -gt 0 ] || releases=(bookworm trixie)
[ "$(id -u)" -eq 0 ] || { echo "container-test.sh: needs root (systemd-nspawn)" >&2; exit 1; }
mirror=${ZARV_DEBIAN_MIRROR:-http://deb.debian.org/debian}

bash scripts/install-deps.sh --build systemd-container debootstrap
if [ -z "$deb" ]; then
  [ -n "$(ls build/package/zarv_*.deb 2>/dev/null)" ] || bash scripts/package.sh
  deb=$(realpath build/package/zarv_*.deb)
fi
build=build/demo
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARV_BUILD_TESTS=OFF \
  -DZARV_BUILD_TEST_SERVICE=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target zarv_test_service >/dev/null

work=$(mktemp -d /var/tmp/zarv-container-test.XXXXXX)
nspawn_pid=
service_pid=
cgroups=()
remove_cgroups() {
  local dir
  for dir in "${cgroups[@]}"; do
    [ ! -d "$dir" ] || find "$dir" -depth -type d -exec rmdir {} \; 2>/dev/null || true
  done
  cgroups=()
}
stop_all() {
  if [ -n "$nspawn_pid" ]; then
    kill "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  remove_cgroups
  rm -rf "$work"
}
trap stop_all EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The upgrade: the same package with a higher version and every unit's
# description changed, so that a manager that was not reloaded shows the
# old one.
version=$(dpkg-deb --field "$deb" Version)
mkdir -p -m 0755 "$work/share"
mkdir "$work/upgrade"
cp "$deb" "$work/share/zarv.deb"
dpkg-deb -R "$deb" "$work/upgrade"
sed -i "s/^Version: .*/Version: $version.1/" "$work/upgrade/DEBIAN/control"
for unit in "$work"/upgrade/usr/lib/systemd/*/zarv-*; do
  sed -i 's/^Description=.*/& (the upgrade)/' "$unit"
done
(cd "$work/upgrade" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$work/upgrade" "$work/share/zarv-upgrade.deb" >/dev/null

# A hook that starts a daemon both ways: in the background, and as a unit
# of its own in the user's manager.
cat >"$work/share/daemon.action" <<'EOF'
#!/bin/sh
set -e
sleep 600 3>&- &
echo $! >"$ZARV_HOOK_DATA_DIR/background.pid"
unit=recorder-daemon-$$
systemd-run --user --quiet --collect --unit="$unit" sleep 600
echo "$unit" >"$ZARV_HOOK_DATA_DIR/daemon.unit"
EOF

failures=0
release=
check() {  # WHAT COMMAND...: passes when COMMAND does
  if "${@:2}"; then
    echo "  ok: $1"
  else
    echo "  FAILED: $1"
    failures=$((failures + 1))
  fi
}

# The container's init, once it runs.
leader=
# Runs COMMAND in the container as a transient service of its systemd, so
# that it is where a command typed there would be (logind knows its unit),
# with its output here and its exit status.
in_container() {  # [systemd-run OPTION...] -- COMMAND...
  nsenter -t "$leader" -a systemd-run -q --wait --pipe --collect "$@" </dev/null
}
as_tester() {  # COMMAND...: as the user whose manager lingers
  in_container --uid=tester -E XDG_RUNTIME_DIR=/run/user/"$tester_uid" -- "$@"
}
# Waits up to SECONDS for COMMAND to succeed.
wait_for() {  # SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 1
  done
}

boot() {
  local base=/var/tmp/zarv-nspawn-$release
  if [ ! -x "$base/usr/bin/apt-get" ]; then
    echo "making $base with debootstrap"
    rm -rf "$base.partial"
    debootstrap --variant=minbase \
      --include=systemd,systemd-sysv,dbus,libpam-systemd,adduser,ca-certificates \
      "$release" "$base.partial" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
    mv "$base.partial" "$base"
  fi
  local args=(-q --ephemeral -D "$base" --machine="zarv-test-$release" --register=no
    --console=passive --bind-ro="$work/share:/zarv-test")
  if [ -d /run/systemd/system ]; then
    # systemd here: systemd-nspawn runs the container in a scope of its own.
    systemd-nspawn "${args[@]}" --boot >"$work/console-$release.log" 2>&1 &
  else
    # No systemd here: the container runs in cgroups made for it, in the
    # unified hierarchy, and in the named one of a hybrid set-up.
    if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
      cgroups=("/sys/fs/cgroup/zarv-container-test-$$")
    else
      cgroups=("/sys/fs/cgroup/unified/zarv-container-test-$$" "/sys/fs/cgroup/systemd/zarv-container-test-$$")
    fi
    (
      for dir in "${cgroups[@]}"; do
        mkdir -p "$dir"
        echo "$BASHPID" >"$dir/cgroup.procs"
      done
      exec systemd-nspawn "${args[@]}" --keep-unit --boot
    ) >"$work/console-$release.log" 2>&1 &
  fi
  nspawn_pid=$!
  local deadline=$((SECONDS + 60))
  leader=
  while [ -z "$leader" ]; do
    leader=$(ps -o pid= --ppid "$nspawn_pid" | tr -d ' ' | head -n 1 || true)
    if [ -n "$leader" ] && [ "$(cat "/proc/$leader/comm" 2>/dev/null)" != systemd ]; then
      leader=
    fi
    [ $SECONDS -lt $deadline ] || { cat "$work/console-$release.log" >&2; exit 1; }
    kill -0 "$nspawn_pid" 2>/dev/null || { cat "$work/console-$release.log" >&2; exit 1; }
    sleep 0.5
  done
  # nsenter reaches the container's systemd before the bus is up.
  wait_for 60 nsenter -t "$leader" -a systemctl is-system-running --wait ||
    { nsenter -t "$leader" -a systemctl --failed --no-pager >&2; exit 1; }
  # Every check below trusts the exit statuses that come out of it.
  ! in_container -- false || { echo "systemd-run passes on no exit status" >&2; exit 1; }
  echo "  booted $(nsenter -t "$leader" -a sh -c '. /etc/os-release; echo "$PRETTY_NAME"'), $(nsenter -t "$leader" -a systemctl --version | head -n 1)"
}

halt() {
  nsenter -t "$leader" -a systemctl poweroff >/dev/null 2>&1 || kill "$nspawn_pid"
  local deadline=$((SECONDS + 60))
  while kill -0 "$nspawn_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
  kill "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
  remove_cgroups
  # What systemd-nspawn leaves under a /run that is no tmpfs.
  rmdir "/run/systemd/nspawn/propagate/zarv-test-$release" 2>/dev/null || true
}

apt_get() {  # ARGUMENT...
  # Without apt-utils, debconf says so for every package.
  in_container -E DEBIAN_FRONTEND=noninteractive -- apt-get -qq -o Dpkg::Use-Pty=0 "$@" \
    2> >(grep -v '^debconf: delaying package configuration' >&2)
}

# The zarv units each manager has loaded, as "NAME LOAD ACTIVE SUB" lines.
system_units() { nsenter -t "$leader" -a systemctl list-units --all --plain --no-legend 'zarv-*'; }
user_units() { as_tester systemctl --user list-units --all --plain --no-legend 'zarv-*'; }
# Passes when no loaded zarv unit's file changed since its manager loaded it.
none_stale() {  # "system" or "user"
  local show=(nsenter -t "$leader" -a systemctl show) units
  [ "$1" = system ] || show=(as_tester systemctl --user show)
  units=$("${1}_units" | awk '{print $1}')
  [ -z "$units" ] || [ -z "$("${show[@]}" -p NeedDaemonReload --value $units | grep -x yes)" ]
}
none_failed() {
  [ -z "$(nsenter -t "$leader" -a systemctl list-units --failed --plain --no-legend)" ] &&
    [ -z "$(as_tester systemctl --user list-units --failed --plain --no-legend)" ]
}
no_zarv_unit_runs() {
  [ -z "$(system_units | awk '$3 != "inactive"')" ] && [ -z "$(user_units | awk '$3 != "inactive"')" ]
}

sets=(targets channels jobs)
declare -A files=([targets]=zarvTargets.csv [channels]=zarvChannels.csv [jobs]=zarvJobs.csv)
# Passes when every data set in DIR (in the container) is what the service
# sends now.
lists_stored() {  # DIR
  local set
  for set in "${sets[@]}"; do
    nsenter -t "$leader" -a cat "$1/${files[$set]}" 2>/dev/null | cmp -s - "$service/$set.body" ||
      return 1
  done
}
# Each of the services that run for DIR's data sets succeeded and ran its hook.
services_succeeded() {  # "system" or "user"
  local set unit show
  for set in "${sets[@]}"; do
    if [ "$1" = user ]; then
      unit=zarv-$set.service
      show=(as_tester systemctl --user show)
    else
      unit=zarv-$set@pvr.service
      show=(nsenter -t "$leader" -a systemctl show)
    fi
    [ "$("${show[@]}" -p Result --value "$unit")" = success ] || return 1
    [ "$("${show[@]}" -p LastTriggerUSecMonotonic --value "${unit%.service}.timer")" != 0 ] ||
      return 1
  done
}
every_service_succeeded() { services_succeeded user && services_succeeded system; }
# The hooks of the job lists ran, the user's and the service user's.
hooks_ran() {
  [ "$(nsenter -t "$leader" -a journalctl -q --no-pager -o cat |
    grep -c 'calling JOBS.action returned 0')" -ge 2 ]
}
# What the user's hook left in the background ended with the service; the
# daemon that it handed to systemd runs on.
daemons_as_readme_says() {
  local pid unit
  pid=$(nsenter -t "$leader" -a cat /home/tester/.zarv/background.pid) &&
    unit=$(nsenter -t "$leader" -a cat /home/tester/.zarv/daemon.unit) &&
    ! nsenter -t "$leader" -a kill -0 "$pid" 2>/dev/null &&
    as_tester systemctl --user is-active --quiet "$unit"
}
# The service user's failing hook: the service succeeded (the lists were
# stored), and the journal has zarv's warning at priority warning.
failed_hook_shows() {
  [ "$(nsenter -t "$leader" -a systemctl show -p Result --value zarv-channels@pvr.service)" = success ] &&
    nsenter -t "$leader" -a journalctl -q --no-pager -o cat -p warning -u 'zarv-channels@pvr.service' |
    grep -c '^Warning: CHANNELS.action ended with exit status 3' >/dev/null
}
upgraded_units_loaded() {
  [[ $(nsenter -t "$leader" -a systemctl show -p Description --value zarv-jobs@pvr.timer) == *"(the upgrade)" ]] &&
    [[ $(as_tester systemctl --user show -p Description --value zarv-jobs.timer) == *"(the upgrade)" ]]
}
no_system_zarv_unit() { [ -z "$(system_units)" ]; }
# The service's lists become newer ones, and each data set in the data
# directories is made due again (lastSync long ago), under the data
# directory's lock, as zarv's own runs take it.
newer_lists() {
  local set
  for set in "${sets[@]}"; do
    awk -F, 'NR == 1 { $2 += 1000 } 1' OFS=, "$service/$set.body" >"$service/$set.body.new"
    mv "$service/$set.body.new" "$service/$set.body"
  done
  local due='flock "$1/zarv.lock" sed -i "s/^lastSync=[0-9]*;/lastSync=1;/" "$1/zarv.conf"'
  as_tester sh -c "$due" sh /home/tester/.zarv
  in_container --uid=pvr -- sh -c "$due" sh /var/lib/zarv/pvr/zarv
}

drop_ins() {
  local set url=http://127.0.0.1:$port/pvr
  local timer='[Timer]\nOnCalendar=\nOnCalendar=*:*:0/15\nRandomizedDelaySec=0\n'
  for set in "${sets[@]}"; do
    in_container -- sh -c "mkdir -p /etc/systemd/system/zarv-$set@.timer.d /etc/systemd/system/zarv-$set@.service.d &&
      printf '$timer' >/etc/systemd/system/zarv-$set@.timer.d/test.conf &&
      printf '[Service]\nEnvironment=ZARV_SERVICE_URL=$url\n' >/etc/systemd/system/zarv-$set@.service.d/test.conf"
    as_tester sh -c "mkdir -p ~/.config/systemd/user/zarv-$set.timer.d ~/.config/systemd/user/zarv-$set.service.d &&
      printf '$timer' >~/.config/systemd/user/zarv-$set.timer.d/test.conf &&
      printf '[Service]\nEnvironment=ZARV_SERVICE_URL=$url\n' >~/.config/systemd/user/zarv-$set.service.d/test.conf"
  done
}

for release in "${releases[@]}"; do
  echo "$release:"
  service=$work/service-$release
  mkdir -p "$service"
  cp tests/demo/*.body "$service/"
  rm -f "$work/port"
  "$build/tests/zarv_test_service" --dir "$service" --port-file "$work/port" --exit-with-parent &
  service_pid=$!
  wait_for 10 test -s "$work/port" || { echo "the test service did not start" >&2; exit 1; }
  port=$(cat "$work/port")
  boot

  apt_get update
  apt_get install adduser >/dev/null
  apt_get install /zarv-test/zarv.deb >/dev/null
  echo "  installed zarv $version"
  # The two ways of README: a user's timers in a manager that lingers, and
  # a service user's.
  in_container -- adduser --quiet --disabled-password --gecos "" tester >/dev/null
  tester_uid=$(nsenter -t "$leader" -a id -u tester)
  in_container -- loginctl enable-linger tester
  wait_for 30 nsenter -t "$leader" -a test -S "/run/user/$tester_uid/systemd/private"
  in_container -- adduser --quiet --system --group pvr >/dev/null
  in_container -- install -d -o pvr -g pvr /var/lib/zarv/pvr
  register=(zarv -s --login demo --passwd demo-password --target www.zarv.example)
  as_tester env ZARV_SERVICE_URL="http://127.0.0.1:$port/pvr" "${register[@]}" >/dev/null
  in_container --uid=pvr -- env ZARV_SERVICE_URL="http://127.0.0.1:$port/pvr" \
    "${register[@]}" -p /var/lib/zarv/pvr >/dev/null
  # The example hooks, but for the user's job list, whose hook starts a
  # daemon both ways README names, and the service user's channels, whose
  # hook fails.
  for set in TARGETS CHANNELS JOBS; do
    as_tester install -m 0755 /usr/share/doc/zarv/examples/action.sh "/home/tester/.zarv/$set.action"
    in_container --uid=pvr -- install -m 0755 /usr/share/doc/zarv/examples/action.sh \
      "/var/lib/zarv/pvr/zarv/$set.action"
  done
  as_tester install -m 0755 /zarv-test/daemon.action /home/tester/.zarv/JOBS.action
  in_container --uid=pvr -- sh -c 'printf "#!/bin/sh\necho no recorder here >&2\nexit 3\n" \
    >/var/lib/zarv/pvr/zarv/CHANNELS.action'
  drop_ins
  in_container -- systemctl daemon-reload
  as_tester systemctl --user daemon-reload
  as_tester systemctl --user enable --now --quiet zarv-targets.timer zarv-channels.timer zarv-jobs.timer
  in_container -- systemctl enable --now --quiet zarv-targets@pvr.timer zarv-channels@pvr.timer \
    zarv-jobs@pvr.timer

  check "the user timers fire and store the lists" wait_for 60 lists_stored /home/tester/.zarv
  check "the system timers fire and store the lists" wait_for 60 lists_stored /var/lib/zarv/pvr/zarv
  check "every service succeeded, started by its timer" wait_for 30 every_service_succeeded
  check "the hooks ran" hooks_ran
  check "a hook's background child ends with the service, a daemon started with systemd-run does not" \
    daemons_as_readme_says
  check "a failed hook leaves the service a success, with a warning in the journal" failed_hook_shows
  check "no unit failed" none_failed
  check "no system unit stale" none_stale system
  check "no user unit stale" none_stale user

  apt_get install /zarv-test/zarv-upgrade.deb >/dev/null
  echo "  upgraded to zarv $version.1"
  check "no system unit stale after the upgrade" none_stale system
  check "no user unit stale after the upgrade" none_stale user
  check "the managers load the upgrade's units" upgraded_units_loaded
  newer_lists
  check "the user timers fire and store the newer lists" wait_for 60 lists_stored /home/tester/.zarv
  check "the system timers fire and store the newer lists" wait_for 60 lists_stored /var/lib/zarv/pvr/zarv
  check "no unit failed" none_failed

  apt_get remove zarv >/dev/null
  echo "  removed zarv"
  check "no zarv timer or service runs" no_zarv_unit_runs
  check "no unit failed" none_failed
  check "no system unit stale" none_stale system
  check "no user unit stale" none_stale user
  sleep 20
  check "no unit failed a timer's period later" none_failed
  echo "  left loaded: $(system_units | awk '{print $1 " (" $2 ", " $3 ")"}' | tr '\n' ' ')$(user_units | awk '{print "user " $1 " (" $2 ", " $3 ")"}' | tr '\n' ' ')"

  apt_get install /zarv-test/zarv-upgrade.deb >/dev/null
  echo "  installed zarv $version.1 again"
  check "the service user's enabled timers run again" nsenter -t "$leader" -a systemctl is-active --quiet \
    zarv-targets@pvr.timer zarv-channels@pvr.timer zarv-jobs@pvr.timer
  check "the user's enabled timers run again" as_tester systemctl --user is-active --quiet \
    zarv-targets.timer zarv-channels.timer zarv-jobs.timer
  check "no unit failed" none_failed

  apt_get purge zarv >/dev/null
  echo "  purged zarv"
  check "no unit failed" none_failed
  check "no system zarv unit is left" no_system_zarv_unit
  check "no user unit stale" none_stale user

  halt
  kill "$service_pid" 2>/dev/null || true
  wait "$service_pid" 2>/dev/null || true
  service_pid=
done

if [ $failures -ne 0 ]; then
  echo "container-test.sh: $failures checks failed"
  exit 1
fi
echo "container-test.sh: every check passed on ${releases[*]}"
