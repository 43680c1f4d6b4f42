#!/usr/bin/env bash
# Cold keyword searches on SQLite and PostgreSQL: 100,000 seeded entries,
# the result cache off (--search-cache-mib 0), so every request looks its
# keyword up in the index; one connection, one request at a time, per class
# of keyword length (1, 2, 3 and 5+ characters, Latin and Chinese). Runs
# inside scripts/test-session for its PostgreSQL cluster
# (`scripts/bench server-cold-search`); without one, SQLite only.
# QUILLORA_BENCH_ENTRIES and QUILLORA_BENCH_SECONDS shorten a trial run;
# QUILLORA_BENCH_DB keeps the seeded SQLite file between runs, and
# QUILLORA_BENCH_PG_DATABASE names a PostgreSQL database of the cluster to
# seed once and keep (its server-side name; made when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/server/common.sh
. "$root/bench/server/common.sh"
bin=${QUILLORA_BIN_DIR:-$root/build/bin}
entries=${QUILLORA_BENCH_ENTRIES:-100000}
seconds=${QUILLORA_BENCH_SECONDS:-10}
work=$(mktemp -d /tmp/quillora-bench-cold.XXXXXX)
chmod 755 "$work"
server_pid=""
database=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$database" ] && [ -z "${QUILLORA_BENCH_PG_DATABASE:-}" ]; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

bench_search_paths a x "的" "矩" q "学" >"$work/1.txt"
bench_search_paths in AI "函数" "学习" py "能量" >"$work/2.txt"
bench_search_paths the ing ion "特征值" "神经网" "不存在" >"$work/3.txt"
bench_search_paths matrix integral "quantum mechanics" python eigenvalue "gradient descent" \
  theorem zebra "不存在的词" "机器学习算法" >"$work/5.txt"

measure() { # database-url label
  "$bin/quillora-server" --port 0 --database "$1" --data-dir "$work/data" --threads 2 \
    --search-cache-mib 0 --log-requests off 2>"$work/server.log" &
  server_pid=$!
  local base port
  port=$(bench_port "$work/server.log")
  base="http://127.0.0.1:$port"
  QUILLORA_BENCH_TOKEN=$(bench_login "$base")
  export QUILLORA_BENCH_TOKEN
  # A PostgreSQL database of an earlier schema is upgraded at start and its
  # index filled online; until it is complete the server searches without
  # the new part, so the measurement waits for it (a seeded one is new).
  case $1 in postgresql:*)
    local fill_start=$SECONDS
    until [ "$(psql -At "$1" -c "SELECT grams_complete AND texts_complete AND words_complete \
        AND conversations_complete FROM search_index_state")" = t ]; do sleep 2; done
    [ $((SECONDS - fill_start)) -lt 2 ] || echo "$2: index filled online in $((SECONDS - fill_start)) s"
    ;;
  esac
  for class in 1 2 3 5; do
    QUILLORA_BENCH_PATHS="$work/$class.txt" wrk -t1 -c1 -d2s -s "$root/bench/server/load.lua" "$base" >/dev/null
    out=$(QUILLORA_BENCH_PATHS="$work/$class.txt" wrk -t1 -c1 -d"${seconds}s" \
      -s "$root/bench/server/load.lua" "$base" | sed -n 's/^RESULT //p')
    printf '%-10s %s-character keywords, cache off, 1 connection: %s\n' "$2" "$class" "$out"
  done
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

echo "== cold searches, $entries entries; $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
db=${QUILLORA_BENCH_DB:-$work/bench.sqlite3}
if [ ! -s "$db" ]; then
  "$bin/quillora-bench-seed" --database "sqlite:$db" --entries "$entries" --notebooks 50 \
    --email bench@example.com --password bench-password >/dev/null
fi
measure "sqlite:$db" SQLite
if [ -n "${QUILLORA_TEST_POSTGRES_URL:-}" ]; then
  database=${QUILLORA_BENCH_PG_DATABASE:-quillora_cold_$$}
  db_url=$(printf '%s' "$QUILLORA_TEST_POSTGRES_URL" | sed "s|^\(postgresql://[^/]*/\)[^?]*|\1$database|")
  if ! psql -q "$db_url" -c "SELECT 1" >/dev/null 2>&1; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "CREATE DATABASE $database" >/dev/null
    start=$(date +%s)
    "$bin/quillora-bench-seed" --database "$db_url" --entries "$entries" --notebooks 50 \
      --email bench@example.com --password bench-password >/dev/null
    echo "PostgreSQL seeded in $(($(date +%s) - start)) s"
    psql -q "$db_url" -c "VACUUM ANALYZE" >/dev/null
  fi
  psql -q "$db_url" -c "CHECKPOINT" >/dev/null
  size() { psql -At "$db_url" -c "SELECT pg_size_pretty(pg_total_relation_size('$1'))"; }
  echo "PostgreSQL $(psql -At "$db_url" -c "SHOW server_version"): database $(psql -At "$db_url" -c "SELECT pg_size_pretty(pg_database_size(current_database()))"), index of sequences $(size entry_grams), folded texts $(size entry_texts)"
  measure "$db_url" PostgreSQL
else
  echo "PostgreSQL: skipped (no cluster; run inside scripts/test-session)"
fi
echo "   load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
