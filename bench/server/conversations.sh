#!/usr/bin/env bash
# Benchmark of the conversations kept by quillora-server, on SQLite and (inside
# scripts/test-session, `scripts/bench server-conversations`) on PostgreSQL:
# one user with 10,000 conversations of 2 turns with 5 answers each (100,000
# answers of realistic length and 20,000 prompts). wrk measures the list pages
# (20 per page, pages spread over the whole list) and the conversation search
# for 1-, 2-, 3- and 5+-character keywords (no result cache exists for it);
# a second user's one conversation of 100 turns with 13 answers each, read
# whole; and what storing an answer costs a chat request (the offline model's
# JSON answer with and without x-quillora-turn). Figures go to
# docs/performance.md. QUILLORA_BENCH_CONVERSATIONS and
# QUILLORA_BENCH_SECONDS shorten a trial run; QUILLORA_BENCH_DB keeps the
# seeded SQLite file between runs, and QUILLORA_BENCH_PG_DATABASE names a
# PostgreSQL database of the cluster to seed once and keep (made when
# missing). The searches run before anything is written, and the stored chat
# answers go to a user of their own: the searched user keeps exactly the
# seeded texts, run after run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=bench/server/common.sh
. "$root/bench/server/common.sh"
bin=${QUILLORA_BIN_DIR:-$root/build/bin}
conversations=${QUILLORA_BENCH_CONVERSATIONS:-10000}
seconds=${QUILLORA_BENCH_SECONDS:-15}
work=$(mktemp -d /tmp/quillora-bench-conversations.XXXXXX)
chmod 755 "$work"
server_pid=""
database=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  if [ -n "$database" ] && [ -z "${QUILLORA_BENCH_PG_DATABASE:-}" ]; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The request paths: list pages, and searches over pages 1-3 per keyword.
pages=$((conversations / 20))
for _ in $(seq 1 200); do
  echo "/api/conversations?page=$(((RANDOM * 32768 + RANDOM) % pages + 1))&pageSize=20"
done >"$work/list.txt"
conversation_search_paths() { # keyword...
  local k p enc
  for k in "$@"; do
    enc=$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1],safe=""))' "$k")
    for p in 1 2 3; do echo "/api/conversations/search/$enc?page=$p&pageSize=6"; done
  done
}
conversation_search_paths a x "的" "矩" q "学" >"$work/one.txt"
conversation_search_paths in AI "函数" "学习" py "能量" >"$work/two.txt"
conversation_search_paths the "特征值" "神经网" for sys >"$work/three.txt"
conversation_search_paths matrix integral "quantum mechanics" python eigenvalue \
  "gradient descent" theorem zebra "不存在的词" >"$work/five.txt"

json_member() { # name: of the JSON object on stdin
  python3 -c 'import json,sys;print(json.load(sys.stdin)[sys.argv[1]])' "$1"
}

measure() { # database-url label
  : >"$work/server.log"
  "$bin/quillora-server" --data-dir "$work" --database "$1" --port 0 --threads 2 \
    --log-requests off --login-max-failures-per-address 0 2>"$work/server.log" &
  server_pid=$!
  local port base out
  port=$(bench_port "$work/server.log")
  base="http://127.0.0.1:$port"
  QUILLORA_BENCH_TOKEN=$(bench_login "$base")
  export QUILLORA_BENCH_TOKEN
  # A warm-up pass brings the database into the page cache, as in service.
  for f in list one two three five; do
    QUILLORA_BENCH_PATHS="$work/$f.txt" wrk -t1 -c2 -d2s -s "$root/bench/server/load.lua" "$base" >/dev/null
  done
  echo "== $2: wrk, ${seconds}s per run, 2 connections; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  for run in "list pages:list" "search, 1-character keywords:one" "search, 2-character keywords:two" \
    "search, 3-character keywords:three" "search, 5+-character keywords:five"; do
    out=$(QUILLORA_BENCH_PATHS="$work/${run##*:}.txt" wrk -t1 -c2 -d"${seconds}s" \
      -s "$root/bench/server/load.lua" "$base")
    echo "$2, ${run%%:*}: $(grep RESULT <<<"$out" | sed 's/RESULT //')"
  done
  # The second user's long conversation.
  local big_token big_id chat_token turn
  big_token=$(curl -sf -X POST "$base/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"email":"long@example.com","password":"bench-password"}' | json_member token)
  big_id=$(curl -sf "$base/api/conversations" -H "x-auth-token: $big_token" |
    python3 -c 'import json,sys;print(json.load(sys.stdin)["results"][0]["id"])')
  echo "/api/conversations/$big_id" >"$work/long.txt"
  echo "$2: the conversation of 100 turns x 13 answers is $(curl -sf "$base/api/conversations/$big_id" \
    -H "x-auth-token: $big_token" | wc -c) bytes of JSON"
  out=$(QUILLORA_BENCH_TOKEN=$big_token QUILLORA_BENCH_PATHS="$work/long.txt" wrk -t1 -c2 \
    -d"${seconds}s" -s "$root/bench/server/load.lua" "$base")
  echo "$2, the long conversation read whole: $(grep RESULT <<<"$out" | sed 's/RESULT //')"
  # A third user's turn to record the chat answers in (registered on the first run).
  local chat_user='{"email":"chat@example.com","password":"bench-password"}'
  curl -s -o /dev/null -X POST "$base/api/auth/register" -H 'Content-Type: application/json' \
    -d "$chat_user"
  chat_token=$(curl -sf -X POST "$base/api/auth/login" -H 'Content-Type: application/json' \
    -d "$chat_user" | json_member token)
  turn=$(curl -sf -X POST "$base/api/conversations" -H "x-auth-token: $chat_token" \
    -H 'Content-Type: application/json' -d '{"mode":"new","models":["qwen-max"]}' | json_member id)
  turn=$(curl -sf -X POST "$base/api/conversations/$turn/turns" -H "x-auth-token: $chat_token" \
    -H 'Content-Type: application/json' \
    -d '{"prompt":"What is a matrix?","messages":[{"role":"user","content":"What is a matrix?"}]}' |
    json_member id)
  for with in "" "$turn"; do
    out=$(QUILLORA_BENCH_TOKEN=$chat_token QUILLORA_BENCH_TURN=$with wrk -t1 -c2 -d"${seconds}s" \
      -s "$root/bench/server/chat.lua" "$base")
    echo "$2, offline chat (JSON)${with:+, answer stored}: $(grep RESULT <<<"$out" | sed 's/RESULT //')"
  done
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

seed() { # database-url
  "$bin/quillora-bench-seed" --database "$1" --entries 0 --notebooks 1 \
    --conversations "$conversations" --turns 2 --answers 5 \
    --email bench@example.com --password bench-password >/dev/null 2>"$work/seed.err"
  tr '\r' '\n' <"$work/seed.err" | grep "conversations,"
  "$bin/quillora-bench-seed" --database "$1" --entries 0 --notebooks 1 \
    --conversations 1 --turns 100 --answers 13 --answer-chars 4000 \
    --email long@example.com --password bench-password >/dev/null 2>"$work/seed.err"
  tr '\r' '\n' <"$work/seed.err" | grep "conversations,"
}

db=${QUILLORA_BENCH_DB:-$work/db.sqlite3}
if [ ! -s "$db" ]; then
  echo "conversations bench: seeding SQLite"
  seed "sqlite:$db"
fi
echo "database size: $(du -h "$db" | cut -f1)"
measure "sqlite:$db" SQLite
rm -f "$work"/db.sqlite3*

if [ -n "${QUILLORA_TEST_POSTGRES_URL:-}" ]; then
  database=${QUILLORA_BENCH_PG_DATABASE:-quillora_bench_conv_$$}
  db_url=$(printf '%s' "$QUILLORA_TEST_POSTGRES_URL" | sed "s|^\(postgresql://[^/]*/\)[^?]*|\1$database|")
  if ! psql -q "$db_url" -c "SELECT 1" >/dev/null 2>&1; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "CREATE DATABASE $database" >/dev/null
    echo "conversations bench: seeding PostgreSQL"
    seed "$db_url"
    psql -q "$db_url" -c "VACUUM ANALYZE" >/dev/null
  fi
  psql -q "$db_url" -c "CHECKPOINT" >/dev/null
  size() { psql -At "$db_url" -c "SELECT pg_size_pretty(pg_total_relation_size('$1'))"; }
  echo "database size: $(psql -At "$db_url" -c "SELECT pg_size_pretty(pg_database_size(current_database()))"), index of sequences $(size conversation_grams), folded texts $(size conversation_texts)"
  measure "$db_url" PostgreSQL
else
  echo "conversations bench: no PostgreSQL cluster; run it as scripts/bench server-conversations"
fi
