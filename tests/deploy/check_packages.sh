#!/usr/bin/env bash
# The two Debian packages as scripts/package builds them (into a folder of this
# test), checked without installing them: names, dependencies, where every file
# lands and with which mode, the conffiles, lintian and appstreamcli, and that
# the server in the package runs with the settings file it ships.
#
#   check_packages.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail

src=$1
build=$2
version=$3
arch=$(dpkg --print-architecture)
work=$(mktemp -d /tmp/quillora-packages.XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "packages: $*" >&2; exit 1; }

QUILLORA_PACKAGE_NO_SETUP=1 "$src/scripts/package" --build-dir "$build" --output "$work/out" >"$work/package.log" 2>&1 || {
  cat "$work/package.log" >&2
  fail "scripts/package failed (lintian errors are listed above)"
}
client="$work/out/quillora_${version}_${arch}.deb"
server="$work/out/quillora-server_${version}_${arch}.deb"
[ -f "$client" ] && [ -f "$server" ] || { ls -l "$work/out" >&2; fail "package files not named as expected"; }

# Dependencies: from the binaries (shlibdeps) and what Qt loads at run time.
client_depends=$(dpkg-deb -f "$client" Depends)
server_depends=$(dpkg-deb -f "$server" Depends)
for dep in libqt6quick6 libqt6network6 qml6-module-qtquick-controls qt6-qpa-plugins fonts-lmodern; do
  grep -q "\b$dep\b" <<<"$client_depends" || fail "quillora does not depend on $dep: $client_depends"
done
for dep in libqt6sql6 libsodium23 libqt6sql6-psql libqt6sql6-sqlite; do
  grep -q "\b$dep\b" <<<"$server_depends" || fail "quillora-server does not depend on $dep: $server_depends"
done

# The QML modules the client loads come with its dependencies: every QML file of the client,
# and the file dialog it opens, load with only the modules of the qml6-module-* packages that
# installing it brings (its Depends and theirs).
qml_root=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/qml
declare -A seen=()
queue=($(tr ',|' '\n\n' <<<"$client_depends" | sed 's/(.*//; s/:.*//; s/ //g' | grep '^qml6-module-' || true))
while ((${#queue[@]})); do
  pkg=${queue[0]}
  queue=("${queue[@]:1}")
  [ -n "${seen[$pkg]:-}" ] && continue
  seen[$pkg]=1
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
    fail "$pkg, a dependency of quillora, is not installed here (run scripts/setup)"
  while read -r file; do
    [ -f "$file" ] || continue
    mkdir -p "$work/qml/$(dirname "${file#"$qml_root"/}")"
    ln -sf "$file" "$work/qml/${file#"$qml_root"/}"
  done < <(dpkg -L "$pkg" | grep "^$qml_root/")
  queue+=($(dpkg-query -W -f='${Depends}' "$pkg" | tr ',|' '\n\n' | sed 's/(.*//; s/:.*//; s/ //g' | grep '^qml6-module-' || true))
done
"$build/bin/quillora-qml-check" -platform offscreen "$work/qml" 2>"$work/qml-check.log" || {
  cat "$work/qml-check.log" >&2
  fail "the client's QML does not load with the QML modules its package depends on"
}

# Contents: path and mode of the files that matter; nothing of one package in the other.
dpkg-deb -c "$client" | awk '{print $1, $6}' >"$work/client.list"
dpkg-deb -c "$server" | awk '{print $1, $6}' >"$work/server.list"
expect() { # LIST MODE PATH
  grep -qx -- "$2 $3" "$1" || fail "$(basename "$1" .list) lacks $3 with mode $2"
}
expect "$work/client.list" -rwxr-xr-x ./usr/bin/quillora
expect "$work/client.list" -rwxr-xr-x ./usr/bin/quillora-export
expect "$work/client.list" -rwxr-xr-x ./usr/libexec/quillora/quillora-gl-probe
expect "$work/client.list" -rw-r--r-- ./usr/share/doc/quillora/manual/index.html
expect "$work/client.list" -rw-r--r-- ./usr/share/applications/app.quillora.Quillora.desktop
expect "$work/client.list" -rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/app.quillora.Quillora.svg
expect "$work/client.list" -rw-r--r-- ./usr/share/metainfo/app.quillora.Quillora.metainfo.xml
expect "$work/client.list" -rw-r--r-- ./usr/share/man/man1/quillora.1.gz
expect "$work/client.list" -rw-r--r-- ./usr/share/doc/quillora/copyright
expect "$work/server.list" -rwxr-xr-x ./usr/bin/quillora-server
expect "$work/server.list" -rw-r--r-- ./lib/systemd/system/quillora-server.service
expect "$work/server.list" -rw-r----- ./etc/quillora/server.ini
expect "$work/server.list" -rw------- ./etc/quillora/server.env
expect "$work/server.list" -rw-r--r-- ./usr/share/doc/quillora-server/examples/nginx-quillora.conf
expect "$work/server.list" -rw-r--r-- ./usr/share/doc/quillora-server/examples/server.ini
expect "$work/server.list" -rw-r--r-- ./usr/share/man/man8/quillora-server.8.gz
expect "$work/server.list" -rw-r--r-- ./usr/share/doc/quillora-server/copyright
grep -q 'quillora-server' "$work/client.list" && fail "the client package holds server files"
grep -qE '/usr/bin/quillora$|/metainfo/' "$work/server.list" && fail "the server package holds client files"

# Maintainer files: conffiles name both files in /etc.
mkdir -p "$work/control"
dpkg-deb -e "$server" "$work/control"
diff <(sort "$work/control/conffiles") <(printf '/etc/quillora/server.env\n/etc/quillora/server.ini\n') ||
  fail "conffiles of quillora-server are not the two files in /etc/quillora"

# The AppStream file as installed.
dpkg-deb -x "$client" "$work/client"
appstreamcli validate --no-net "$work/client/usr/share/metainfo/app.quillora.Quillora.metainfo.xml" ||
  fail "appstreamcli refuses the metainfo file"

# The unit runs the server hardened, with its state, settings and keys where they belong.
dpkg-deb -x "$server" "$work/server"
unit="$work/server/lib/systemd/system/quillora-server.service"
for line in DynamicUser=yes StateDirectory=quillora ProtectSystem=strict NoNewPrivileges=yes \
            Restart=on-failure EnvironmentFile=-/etc/quillora/server.env \
            LoadCredential=server.ini:/etc/quillora/server.ini; do
  grep -qx -- "$line" "$unit" || fail "the unit lacks $line"
done

# Every option of the packaged server is in server.ini, commented (vendor keys go to
# server.env instead of the file, the model map is its [models] section); the file parses,
# and with every line uncommented the server starts on those values.
ini="$work/server/etc/quillora/server.ini"
"$work/server/usr/bin/quillora-server" --help >"$work/help.txt"
options=$(grep -oE '^ +--[a-z0-9-]+' "$work/help.txt" | sed 's/^ *--//' |
          grep -vxE 'help|version|config|model-map|[a-z]+-api-key')
for option in $options; do
  grep -qE "^;$option=" "$ini" || fail "server.ini does not show the option $option"
done
grep -qx '\[models\]' "$ini" || fail "server.ini has no [models] section"
grep -vx '\[models\]' "$ini" | grep -qE '^[^;[:space:]]' &&
  fail "server.ini sets something instead of showing it commented"
sed 's/^;\([a-z0-9-]*=.\)/\1/' "$ini" >"$work/active.ini"
mkdir -p "$work/data"
"$work/server/usr/bin/quillora-server" --config "$work/active.ini" --port 0 \
  --data-dir "$work/data" --database "sqlite:$work/data/q.sqlite3" \
  --jwt-secret-file "$work/data/jwt-secret" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 200); do
  grep -q "listening on" "$work/server.log" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q "listening on" "$work/server.log" || { cat "$work/server.log" >&2; fail "the packaged server did not start on server.ini's values"; }
echo "packages: $(basename "$client") and $(basename "$server") are as they should be"
