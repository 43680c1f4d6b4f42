#!/usr/bin/env bash
# Load benchmark of quillora-server on PostgreSQL, with one and with two
# servers on the same database: the entry pages and the keyword mix of
# run.sh, driven by wrk straight at the server(s) and through nginx (the
# example site of the server package: TLS, balancing over the servers).
# Two servers measured directly get one wrk each, at the same time, with half
# the connections; their latencies are combined into one distribution and
# their requests per second added. Figures go to docs/performance.md.
#
# Runs inside scripts/test-session, whose throw-away cluster it seeds
# (`scripts/bench server-postgres`). QUILLORA_BENCH_ENTRIES and
# QUILLORA_BENCH_SECONDS shorten a trial run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/server/common.sh
. "$root/bench/server/common.sh"
bin=${QUILLORA_BIN_DIR:-$root/build/bin}
entries=${QUILLORA_BENCH_ENTRIES:-100000}
seconds=${QUILLORA_BENCH_SECONDS:-15}
if [ -z "${QUILLORA_TEST_POSTGRES_URL:-}" ]; then
  echo "postgres bench: no PostgreSQL cluster; run it as scripts/bench server-postgres" >&2
  exit 1
fi

work=$(mktemp -d /tmp/quillora-bench-postgres.XXXXXX)
chmod 755 "$work"
pids=()
nginx_pid=""
database=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$database" ]; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# --- The database: seeded, then analysed as autovacuum would do after a while.
database="quillora_bench_$$"
psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "CREATE DATABASE $database" >/dev/null
db_url=$(printf '%s' "$QUILLORA_TEST_POSTGRES_URL" | sed "s|^\(postgresql://[^/]*/\)[^?]*|\1$database|")
echo "postgres bench: seeding $entries entries"
"$bin/quillora-bench-seed" --database "$db_url" --entries "$entries" --notebooks 50 \
  --email bench@example.com --password bench-password >"$work/seed.out"
cat "$work/seed.out"
psql -q "$db_url" -c "VACUUM ANALYZE" >/dev/null
# The seeding's writes go to disk now rather than in a checkpoint during the runs.
psql -q "$db_url" -c "CHECKPOINT" >/dev/null
echo "database size: $(psql -At "$db_url" -c "SELECT pg_size_pretty(pg_database_size(current_database()))")"
echo "PostgreSQL $(psql -At "$db_url" -c "SHOW server_version"), shared_buffers $(psql -At "$db_url" -c "SHOW shared_buffers")"

# --- Two servers on it with one signing secret, as docs/server.md deploys them.
head -c 32 /dev/urandom | base64 >"$work/jwt-secret"
chmod 600 "$work/jwt-secret"
declare -A port
for name in a b; do
  mkdir -p "$work/server-$name"
  "$bin/quillora-server" --port 0 --database "$db_url" --data-dir "$work/server-$name" \
    --jwt-secret-file "$work/jwt-secret" --trust-forwarded-for on --log-requests off \
    --login-max-failures-per-address 0 2>"$work/server-$name.log" &
  pids+=($!)
done
for name in a b; do port[$name]=$(bench_port "$work/server-$name.log"); done
direct_a="http://127.0.0.1:${port[a]}"
direct_b="http://127.0.0.1:${port[b]}"
QUILLORA_BENCH_TOKEN=$(bench_login "$direct_a")
export QUILLORA_BENCH_TOKEN
bench_paths "$work"

# --- nginx: one site before server a, one before both (self-signed certificate; wrk does not check it).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=localhost" -keyout "$work/site.key" -out "$work/site.pem" 2>/dev/null
site_port=$("$root/scripts/free-port")
export QUILLORA_NGINX_WORKERS=auto QUILLORA_NGINX_ACCESS_LOG=off
"$root/scripts/loopback-nginx" "$work/nginx-one" "$site_port" "$work/site.pem" "$work/site.key" "${port[a]}"
"$root/scripts/loopback-nginx" "$work/nginx-two" "$site_port" "$work/site.pem" "$work/site.key" \
  "${port[a]}" "${port[b]}"
nginx_url="https://localhost:$site_port"
start_nginx() { # one|two
  nginx -p "$work/nginx-$1" -c "$work/nginx-$1/nginx.conf" -e "$work/nginx-$1/logs/error.log" &
  nginx_pid=$!
  for _ in $(seq 200); do
    curl -sfk "$nginx_url/healthz" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  cat "$work/nginx-$1/logs/error.log" >&2
  return 1
}
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}

# --- First searches: every keyword once per server, one request at a time.
# These look the keyword up in the index (nothing is remembered yet); later
# requests in the runs below find its list remembered.
echo "== first search of each keyword (the index look-up), one request at a time, ms"
first_searches() { # base file
  local path
  while read -r path; do
    case "$path" in *page=1\&*) ;; *) continue ;; esac
    curl -sf -o /dev/null -w '%{time_total}\n' -H "x-auth-token: $QUILLORA_BENCH_TOKEN" "$1$path"
  done <"$2"
}
for kind in one two three; do
  times=$(first_searches "$direct_a" "$work/$kind.txt")
  first_searches "$direct_b" "$work/$kind.txt" >/dev/null
  echo "  keywords '$kind': $(sort -n <<<"$times" | awk '{ v[NR] = $1 * 1000 }
    END { printf "median %.1f, max %.1f over %d keywords", v[int((NR + 1) / 2)], v[NR], NR }')"
done
# Then a warm-up pass per server brings the entries into the caches.
for base in "$direct_a" "$direct_b"; do
  for list in mix pages; do
    QUILLORA_BENCH_PATHS="$work/$list.txt" wrk -t1 -c4 -d3s -s "$root/bench/server/load.lua" "$base" >/dev/null
  done
done

run_one() { # name file connections url
  local out
  out=$(QUILLORA_BENCH_PATHS="$2" wrk -t1 -c"$3" -d"${seconds}s" -s "$root/bench/server/load.lua" "$4")
  echo "$1 ($3 connections): $(grep RESULT <<<"$out" | sed 's/RESULT //')"
}
run_two() { # name file connections url_a url_b: one wrk per server, half the connections each
  local half=$(($3 / 2))
  QUILLORA_BENCH_LATENCIES="$work/lat-a" QUILLORA_BENCH_PATHS="$2" \
    wrk -t1 -c"$half" -d"${seconds}s" -s "$root/bench/server/load.lua" "$4" >"$work/out-a" &
  local wrk_a=$!
  QUILLORA_BENCH_LATENCIES="$work/lat-b" QUILLORA_BENCH_PATHS="$2" \
    wrk -t1 -c"$half" -d"${seconds}s" -s "$root/bench/server/load.lua" "$5" >"$work/out-b"
  wait "$wrk_a"
  echo "$1 ($3 connections): $(python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
counts = {}
rps = requests = errors = 0
for side in "ab":
    for line in open(f"{work}/lat-{side}"):
        value, count = map(int, line.split())
        counts[value] = counts.get(value, 0) + count
    result = re.search(r"RESULT (.*)", open(f"{work}/out-{side}").read()).group(1)
    fields = dict(f.split("=") for f in result.split())
    rps += float(fields["rps"])
    requests += int(fields["requests"])
    errors += int(fields["errors"])
total = sum(counts.values())
def percentile(p):
    # The smallest latency that p per cent of the requests did not exceed, as wrk reports it.
    seen = 0
    for value in sorted(counts):
        seen += counts[value]
        if seen >= total * p / 100:
            return value / 1000
print(f"p50_ms={percentile(50):.2f} p95_ms={percentile(95):.2f} p99_ms={percentile(99):.2f} "
      f"rps={rps:.0f} requests={requests} errors={errors}")
PY
)"
}

echo "== wrk, ${seconds}s per run; $(nproc) cores shared by PostgreSQL, the servers (2 worker threads each), nginx and wrk"
echo "   load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== one server, direct"
for c in 2 8; do
  run_one "search, keyword mix" "$work/mix.txt" $c "$direct_a"
  run_one "entry pages" "$work/pages.txt" $c "$direct_a"
done
echo "== one server, through nginx (TLS)"
start_nginx one
for c in 2 8; do
  run_one "search, keyword mix" "$work/mix.txt" $c "$nginx_url"
  run_one "entry pages" "$work/pages.txt" $c "$nginx_url"
done
stop_nginx
echo "== two servers, direct (one wrk per server at the same time, figures combined)"
for c in 2 8; do
  run_two "search, keyword mix" "$work/mix.txt" $c "$direct_a" "$direct_b"
  run_two "entry pages" "$work/pages.txt" $c "$direct_a" "$direct_b"
done
echo "== two servers, through nginx (TLS, balancing)"
start_nginx two
for c in 2 8; do
  run_one "search, keyword mix" "$work/mix.txt" $c "$nginx_url"
  run_one "entry pages" "$work/pages.txt" $c "$nginx_url"
done
stop_nginx
echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
# Anything the servers had to say besides starting (failed requests show here).
for name in a b; do
  if grep -v "listening on" "$work/server-$name.log" | grep -q .; then
    echo "== server $name's log"
    tail -n 20 "$work/server-$name.log"
  fi
done
