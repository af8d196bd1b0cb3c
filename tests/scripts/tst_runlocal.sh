#!/usr/bin/env bash
# scripts/run-local with the server of this build (AXLEON_SKIP_BUILD=1), in a
# copy of the checkout's scripts, schema and spline stand-in under a
# temporary folder, so it never meets the checkout's own var/:
# - the first run stores admin's password in the salted form, and admin logs
#   in with the password over HTTP;
# - SIGKILL to the whole run (server, watcher, stand-in) leaves the cluster
#   running, yet frees the run's lock, and a second run starts, takes the
#   leftover cluster over and serves; its --reset-admin-password stores the
#   new password salted too. SIGTERM ends it and its cluster.
# - as root, in a checkout the postgres user can enter, the cluster is var/pg
#   itself, owned by postgres, and var/ stays closed to other users; in one
#   it cannot enter, var/pg links to /var/lib/axleon-local/<id>;
# - with --demo, the demo loader, once it has ended, is reaped: no zombie
#   left behind for the rest of the run (a stand-in gen-measurements makes a
#   FIFO for a part, so the loader waits until the test lets it go on).
#
#   tst_runlocal.sh SOURCE_DIR SERVER_PROGRAM
set -euo pipefail
src=$1
server_program=$2
source "$src/scripts/lib/common.sh"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root=$(mktemp -d /tmp/axleon-runlocal.XXXXXX)
# A checkout every user may enter, as most are.
chmod 755 "$root"
runs=()
cleanup() {
  local pid pg
  for pid in "${runs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null || true; done
  if [ -e "$root/var/pg" ]; then
    pg=$(readlink -f "$root/var/pg")
    (cd / && axl_pg_stop "$pg/data")
    case $pg in "$root"/* | /var/lib/axleon-local/*) rm -rf "$pg" ;; esac
  fi
  rm -rf "$root"
}
trap cleanup EXIT

mkdir -p "$root/build/bin/modules" "$root/tools"
cp -a "$src/scripts" "$src/db" "$root/"
cp -a "$src/tools/spline-service" "$root/tools/"
cp "$server_program" "$root/build/bin/axleon-server"
# The demo generator's stand-in: the load session's arguments part is a FIFO,
# so the loader blocks on it until the test writes to it.
cat >"$root/build/bin/gen-measurements" <<'GEN'
#!/bin/sh
while [ $# -gt 0 ]; do
  [ "$1" = -o ] && out=$2
  shift
done
mkdir -p "$out" && mkfifo "$out/arguments.json"
GEN
chmod 755 "$root/build/bin/gen-measurements"

http_port=$(axl_free_port)
export AXLEON_SKIP_BUILD=1 AXLEON_PORT=$http_port
# The spline stand-in on a free port rather than 8000, which a local run may hold.
mkdir -p "$root/var"
axl_free_port >"$root/var/spline.port"
lock="$root/var/run-local.lock"

alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}

# start_run LOG [ARGS...]: scripts/run-local in a session of its own (its
# process group is the whole run); its process id in $run.
start_run() {
  local log=$1
  shift
  setsid "$root/scripts/run-local" "$@" </dev/null >"$log" 2>&1 &
  run=$!
  runs+=("$run")
}

# wait_ready LOG: until the run's server answers.
wait_ready() {
  local log=$1
  for _ in $(seq 1 1800); do
    if ! alive "$run"; then
      cat "$log" >&2
      fail "scripts/run-local ended before its server answered"
    fi
    curl -s -o /dev/null --max-time 5 "http://127.0.0.1:$http_port/api/version" && return 0
    sleep 0.1
  done
  cat "$log" >&2
  fail "the server of scripts/run-local did not answer"
}

cluster_running() {
  (cd / && axl_pg_user_cmd "$AXL_PG_BIN/pg_ctl" -D "$(readlink -f "$root/var/pg")/data" status >/dev/null 2>&1)
}

stored_hash() {
  psql -X -q -t -A -h "$(readlink -f "$root/var/pg")/sock" -p "$(cat "$root/var/postgres.port")" -U axleon -d axleon \
    -c "select usr_hash from axl.users where usr_login = 'admin'"
}

# check_salted VALUE: the server's salted form (600,000 rounds, 16-byte salt,
# 32-byte key), never the plain hash a client sends.
check_salted() {
  [[ $1 =~ ^pbkdf2-sha256\$600000\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=$ ]] ||
    fail "admin's stored password is not the salted form (starts '${1:0:16}', ${#1} characters)"
}

# logs_in PASSWORD: admin's login over HTTP answers an Auth-Token.
logs_in() {
  local hash
  hash=$(printf '%s' "admin$1" | sha256sum | cut -d' ' -f1)
  curl -s -D - -o /dev/null --max-time 60 -X PUT "http://127.0.0.1:$http_port/api/login" \
    -d '{"arguments": {"login": "admin", "hash": "'"$hash"'"}}' | grep -qi '^Auth-Token: .'
}

first_password='Первый пароль 1'
second_password='second-Пароль-2'

# A new cluster and admin, and the demo loader.
AXLEON_ADMIN_PASSWORD=$first_password start_run "$root/run1.log" --demo
wait_ready "$root/run1.log"
grep -q 'Created the user admin' "$root/run1.log" || fail "the first run did not create admin: $(cat "$root/run1.log")"

if [ "$(id -u)" -eq 0 ]; then
  [ -d "$root/var/pg" ] && [ ! -L "$root/var/pg" ] ||
    fail "in a checkout the postgres user can enter, the cluster is not var/pg but $(readlink -f "$root/var/pg")"
  [ "$(stat -c %U "$root/var/pg")" = postgres ] || fail "var/pg is owned by $(stat -c %U "$root/var/pg"), not postgres"
  mode=$(stat -c %a "$root/var")
  [ $((8#$mode & 8#007)) -eq 0 ] || fail "var/ is open to every user (mode $mode)"
fi

# The loader has logged in and waits on its FIFO; let it go on: it finds no
# other part, reports the failure and ends.
loader=
for _ in $(seq 1 600); do
  python_pid=$(pgrep -s "$run" -f 'scripts/lib/demo\.py' | head -n 1 || true)
  if [ -n "$python_pid" ]; then
    loader=$(ps -o ppid= -p "$python_pid" | tr -d ' ')
    break
  fi
  sleep 0.1
done
[ -n "$loader" ] || fail "the demo loader did not start: $(cat "$root/run1.log")"
timeout 60 bash -c ': >"$1"' _ "$root/var/demo/arguments.json" || fail "the demo loader does not read its parts"
for _ in $(seq 1 300); do
  [ -e "/proc/$loader" ] || break
  sleep 0.1
done
if [ -e "/proc/$loader" ]; then
  fail "the ended demo loader is left unreaped: $(ps -o pid=,ppid=,stat=,args= -p "$loader")"
fi
grep -q -- '--demo: loading the demo data failed' "$root/run1.log" ||
  fail "the demo loader did not report its end: $(cat "$root/run1.log")"
stored=$(stored_hash)
check_salted "$stored"
logs_in "$first_password" || fail "admin does not log in with the password of the first run"
[ "$(stored_hash)" = "$stored" ] || fail "the login replaced the stored form: it was not the final one"

# The whole run killed: its cluster stays behind, its lock does not.
kill -KILL -- "-$run"
wait "$run" 2>/dev/null || true
cluster_running || fail "the cluster did not outlive the killed run (nothing left to take over)"
flock -w 60 "$lock" true || fail "the lock of the killed run is still held, by a process the run left behind"

# The next run starts, takes the leftover cluster over and resets the password.
AXLEON_ADMIN_PASSWORD=$second_password start_run "$root/run2.log" --reset-admin-password
wait_ready "$root/run2.log"
grep -q 'The password of admin is now' "$root/run2.log" || fail "the second run did not reset the password: $(cat "$root/run2.log")"
stored2=$(stored_hash)
check_salted "$stored2"
[ "$stored2" != "$stored" ] || fail "the reset kept the old stored form"
logs_in "$second_password" || fail "admin does not log in with the reset password"
! logs_in "$first_password" || fail "admin still logs in with the old password"

# SIGTERM ends the server with 0; the run's lock is free once its cluster has stopped.
kill -TERM "$run"
status=0
wait "$run" || status=$?
[ "$status" = 0 ] || fail "the server of the second run ended with $status: $(tail -n 20 "$root/run2.log")"
flock -w 120 "$lock" true || fail "the lock is still held after the run ended"
! cluster_running || fail "the cluster still runs after the run ended"

# A checkout the postgres user cannot enter: a new cluster lives outside it.
if [ "$(id -u)" -eq 0 ]; then
  rm -rf "$(readlink -f "$root/var/pg")"
  chmod 700 "$root"
  start_run "$root/run3.log"
  wait_ready "$root/run3.log"
  [ -L "$root/var/pg" ] && [[ $(readlink "$root/var/pg") == /var/lib/axleon-local/* ]] ||
    fail "in a checkout the postgres user cannot enter, var/pg does not link to /var/lib/axleon-local"
  kill -TERM "$run"
  wait "$run" || fail "the server of the third run ended with $?"
  flock -w 120 "$lock" true || fail "the lock is still held after the third run ended"
fi
echo "PASS"
