# shellcheck shell=bash
# Sourced by the server benchmarks: the request lists they all use, and the
# steps of starting a server and logging the seeded user in.

# Writes the request paths into DIR: one.txt, two.txt and three.txt (searches
# for 1-, 2- and 3+-character keywords, pages 1-3), mix.txt (all of them
# shuffled, the same order every time) and pages.txt (entry pages of the 50
# notebooks).
bench_paths() { # DIR
  local dir=$1
  local one=(a x "的" "矩" q "学")
  local two=(in AI "函数" "学习" "py" "能量")
  local three=(the matrix integral "quantum mechanics" python "神经网络" "特征值" eigenvalue
    "gradient descent" theorem zebra "不存在的词")
  bench_search_paths "${one[@]}" >"$dir/one.txt"
  bench_search_paths "${two[@]}" >"$dir/two.txt"
  bench_search_paths "${three[@]}" >"$dir/three.txt"
  cat "$dir/one.txt" "$dir/two.txt" "$dir/three.txt" | shuf --random-source=<(yes) >"$dir/mix.txt"
  local nb p
  for nb in $(seq 1 50); do
    for p in 1 2 5 20; do echo "/api/notebooks/entries/$nb?page=$p&pageSize=6"; done
  done >"$dir/pages.txt"
}

bench_search_paths() { # keyword... -> paths over pages 1-3
  local k p enc
  for k in "$@"; do
    enc=$(python3 -c 'import sys,urllib.parse;print(urllib.parse.quote(sys.argv[1],safe=""))' "$k")
    for p in 1 2 3; do echo "/api/notebooks/users/1/search/$enc?page=$p&pageSize=6"; done
  done
}

# Waits until the server writing LOG says where it listens; prints the port.
bench_port() { # LOG
  local port=""
  for _ in $(seq 200); do
    port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { cat "$1" >&2; return 1; }
  echo "$port"
}

# Logs the seeded user in at BASE; prints the token.
bench_login() { # BASE
  local token
  token=$(curl -sf -X POST "$1/api/auth/login" -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"bench-password"}' |
    sed -n 's/.*"token":"\([^"]*\)".*/\1/p')
  [ -n "$token" ] || { echo "login at $1 failed" >&2; return 1; }
  echo "$token"
}
