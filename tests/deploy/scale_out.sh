#!/usr/bin/env bash
# A team's deployment, run for real on loopback: nginx terminates TLS (HTTP/2,
# a certificate from a throw-away CA) and balances two quillora-server
# processes on one PostgreSQL database (the test session's cluster); the real
# client (tst_deploy_client, in-process) goes through it, trusting the test CA
# for itself only, then once more through tinyproxy. Afterwards the logs must
# show that both servers served, that the client spoke HTTP/2 to nginx and
# that the proxy carried the tunnel.
#
#   scale_out.sh BIN_DIR SOURCE_DIR
# Exit 77 (skipped) when no PostgreSQL cluster runs here.
set -euo pipefail

bin=$1
src=$2
if [ -z "${QUILLORA_TEST_POSTGRES_URL:-}" ]; then
  echo "scale-out: no PostgreSQL cluster (run inside scripts/test-session); skipped"
  exit 77
fi

work=$(mktemp -d /tmp/quillora-deploy.XXXXXX)
chmod 755 "$work"
pids=()
database=""
cleanup() {
  local status=$?
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if [ -n "$database" ]; then
    psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "DROP DATABASE IF EXISTS $database" >/dev/null 2>&1 || true
  fi
  if [ "$status" != 0 ] && [ "$status" != 77 ]; then
    for log in "$work"/*.log "$work"/nginx/logs/*.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; }
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "scale-out: $*" >&2; exit 1; }

# A port nothing listens on now (the proxies cannot pick one themselves).
free_port() { "$src/scripts/free-port" || fail "no free port found"; }

# Waits until the file holds a line matching the pattern (at most ~20 s).
wait_for_line() {
  for _ in $(seq 400); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "timed out waiting for \"$2\" in $1"
}

# --- A throw-away CA and the certificate of "localhost" it signs.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Quillora test CA" -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=localhost" -keyout "$work/site.key" -out "$work/site.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >"$work/site.ext"
openssl x509 -req -in "$work/site.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/site.ext" -out "$work/site.pem" 2>/dev/null

# --- One database on the session's cluster, two servers sharing it and one signing secret.
database="quillora_deploy_$$_$RANDOM"
psql -q "$QUILLORA_TEST_POSTGRES_URL" -c "CREATE DATABASE $database" >/dev/null
db_url=$(printf '%s' "$QUILLORA_TEST_POSTGRES_URL" | sed "s|^\(postgresql://[^/]*/\)[^?]*|\1$database|")
head -c 32 /dev/urandom | base64 >"$work/jwt-secret"
chmod 600 "$work/jwt-secret"
for name in a b; do
  mkdir -p "$work/server-$name"
  "$bin/quillora-server" --host 127.0.0.1 --port 0 --database "$db_url" \
    --data-dir "$work/server-$name" --jwt-secret-file "$work/jwt-secret" \
    --trust-forwarded-for on --threads 2 --password-ops-limit 1 --password-mem-kib 8192 \
    2>"$work/server-$name.log" &
  pids+=($!)
done
for name in a b; do wait_for_line "$work/server-$name.log" "listening on"; done
port_a=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/server-a.log")
port_b=$(sed -n 's/.*listening on http:\/\/127.0.0.1:\([0-9]*\).*/\1/p' "$work/server-b.log")

# --- nginx with the example site the server package ships, pointed at this machine's pieces.
site_port=$(free_port)
"$src/scripts/loopback-nginx" "$work/nginx" "$site_port" "$work/site.pem" "$work/site.key" \
  "$port_a" "$port_b" || fail "the nginx site could not be written"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
pids+=($!)

# --- tinyproxy, a forward proxy on loopback that logs every CONNECT.
proxy_port=$(free_port)
touch "$work/tinyproxy.log"
proxy_user=""
if [ "$(id -u)" = 0 ]; then
  proxy_user=$'User nobody\nGroup nogroup'
  chown nobody:nogroup "$work/tinyproxy.log"
fi
cat >"$work/tinyproxy.conf" <<CONF
$proxy_user
Port $proxy_port
Listen 127.0.0.1
Timeout 120
LogFile "$work/tinyproxy.log"
LogLevel Connect
MaxClients 50
Allow 127.0.0.1
ConnectPort $site_port
CONF
tinyproxy -d -c "$work/tinyproxy.conf" &
pids+=($!)

# Both front doors answer before the client starts.
for _ in $(seq 200); do
  curl -sf --cacert "$work/ca.pem" "https://localhost:$site_port/healthz" >/dev/null 2>&1 && break
  sleep 0.05
done
curl -sf --http2 --cacert "$work/ca.pem" "https://localhost:$site_port/healthz" >/dev/null ||
  fail "nginx does not answer on https://localhost:$site_port"
for _ in $(seq 200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$proxy_port") 2>/dev/null && break
  sleep 0.05
done
requests_before=$(wc -l <"$work/nginx/logs/access.log")

# --- The client.
QUILLORA_DEPLOY_URL="https://localhost:$site_port" \
QUILLORA_DEPLOY_CA="$work/ca.pem" \
QUILLORA_DEPLOY_PROXY="http://127.0.0.1:$proxy_port" \
  "$bin/tst_deploy_client"

# --- What the logs show.
client_lines=$(tail -n +"$((requests_before + 1))" "$work/nginx/logs/access.log")
[ -n "$client_lines" ] || fail "nginx logged no request of the client"
if grep -v ' HTTP/2.0 ' <<<"$client_lines" | grep -q .; then
  grep -v ' HTTP/2.0 ' <<<"$client_lines" | head -n 5 >&2
  fail "the client reached nginx with something else than HTTP/2"
fi
for name in a b; do
  served=$(grep -c 'request method=' "$work/server-$name.log" || true)
  echo "scale-out: server $name served $served requests"
  [ "$served" -gt 1 ] || fail "server $name served no request of the client"
done
grep -q "CONNECT localhost:$site_port" "$work/tinyproxy.log" ||
  fail "tinyproxy's log shows no tunnel to localhost:$site_port"
echo "scale-out: $(wc -l <<<"$client_lines") requests over HTTP/2, both servers served, the proxy tunnelled"
