# Shared by scripts/run-local, scripts/test and the benchmark scripts.
# shellcheck shell=bash

AXL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
AXL_PG_BIN=/usr/lib/postgresql/15/bin

# Packages for building and running everything in the repository.
AXL_BUILD_PACKAGES=(build-essential cmake ninja-build ccache pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-psql libqt5charts5-dev libqt5svg5-dev libloki-dev
  postgresql-15 postgresql-client-15 libpq-dev openssl python3 curl procps util-linux
  qt5-style-plugins qttranslations5-l10n breeze-icon-theme python3-scipy python3-numpy libssl-dev libjemalloc2)
# Extra packages of the test run: clang for the fuzz targets, a browser for
# the one browser check.
AXL_TEST_PACKAGES=(clang libclang-rt-14-dev chromium xvfb xauth fonts-dejavu-core poppler-utils)
# Extra packages of the benchmarks: the peers, the load generator and
# iproute2 (network namespaces and tc for bench/server/shaped).
AXL_BENCH_PACKAGES=(nginx wrk postgresql-contrib linux-perf valgrind iproute2)

axl_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# axl_install_packages NAME... installs what is missing, with apt-get.
axl_install_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  axl_sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  axl_sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# axl_build DIR TYPE [cmake args...]
axl_build() {
  local dir=$1 type=$2
  shift 2
  cmake -S "$AXL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}

axl_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# The database processes never run as root: as root they run as the
# postgres system user.
axl_pg_user_cmd() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

# axl_pg_init DATADIR: a new cluster with trust on loopback only. The data
# folder is owned by the database user.
axl_pg_init() {
  local data=$1
  mkdir -p "$data"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$data"; fi
  chmod 700 "$data"
  axl_pg_user_cmd env TZ=UTC "$AXL_PG_BIN/initdb" -D "$data" -U postgres --auth=trust \
    --encoding=UTF8 --locale=C.UTF-8 >/dev/null
}

# axl_pg_start DATADIR PORT SOCKETDIR LOGFILE
axl_pg_start() {
  local data=$1 port=$2 sock=$3 log=$4
  mkdir -p "$sock"
  if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$sock"; touch "$log"; chown postgres:postgres "$log"; fi
  axl_pg_user_cmd env TZ=UTC "$AXL_PG_BIN/pg_ctl" -D "$data" -l "$log" -w -t 60 \
    -o "-p $port -k $sock -c listen_addresses=127.0.0.1 -c max_connections=300 -c fsync=off" start >/dev/null
}

axl_pg_stop() {
  local data=$1
  [ -f "$data/postmaster.pid" ] || return 0
  axl_pg_user_cmd "$AXL_PG_BIN/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
}
