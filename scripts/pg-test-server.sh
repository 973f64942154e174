#!/usr/bin/env bash
# Starts a throwaway PostgreSQL 15 cluster for the tests: a temporary folder, a free loopback
# port, TLS with a test CA, a role that logs in with SCRAM-SHA-256 and one with MD5, and a test
# database. It prints the WENDRIFT_TEST_PG_* variables as shell exports.
#
#   scripts/pg-test-server.sh COMMAND [ARGS...]   run COMMAND with the variables set; the exit
#                                                 status is COMMAND's
#   scripts/pg-test-server.sh                     keep the server up until Ctrl-C
#
# Either way the cluster is stopped and its folder removed on exit.
set -euo pipefail

pgbin=$(ls -d /usr/lib/postgresql/15/bin 2>/dev/null || true)
if [ -z "$pgbin" ] || [ ! -x "$pgbin/initdb" ]; then
  echo "pg-test-server: PostgreSQL 15 is not installed; run scripts/install-deps.sh" >&2
  exit 2
fi

# initdb refuses to run as root, so root runs the server as the postgres user.
as_server() { "$@"; }
server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  server_user=postgres
  as_server() { runuser -u postgres -- "$@"; }
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/wendrift-pg-XXXXXX")
chmod 755 "$dir"
started=0
cleanup() {
  local status=$?
  if [ "$started" -eq 1 ]; then
    as_server "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Test CA and a server certificate for localhost and 127.0.0.1. The server also listens on
# 127.0.0.2, which the certificate does not name, for host-name checks.
tls="$dir/tls"
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Wendrift Test CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.crt" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$tls/server.key" -out "$tls/server.csr" >/dev/null 2>&1
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$tls/ext.cnf"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/ext.cnf" -out "$tls/server.crt" >/dev/null 2>&1
chmod 600 "$tls/server.key"
chmod 644 "$tls/ca.crt" "$tls/server.crt"
rm -f "$tls/ca.key" "$tls/server.csr"
[ "$server_user" = postgres ] && chown -R postgres "$dir"

# Fresh random passwords each run; nothing is built in.
rand() { openssl rand -hex 16; }
scram_password=$(rand)
md5_password=$(rand)
superuser_password=$(rand)
echo "$superuser_password" > "$dir/su.pw"
[ "$server_user" = postgres ] && chown postgres "$dir/su.pw"
chmod 600 "$dir/su.pw"

as_server "$pgbin/initdb" -D "$dir/data" -U wendrift_admin --pwfile="$dir/su.pw" \
  --auth-local=trust --auth-host=reject -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}

cat > "$dir/hba.conf" <<HBA
local all wendrift_admin trust
hostssl all wendrift_scram 127.0.0.1/32 scram-sha-256
hostssl all wendrift_md5 127.0.0.1/32 md5
host all wendrift_scram 127.0.0.1/32 scram-sha-256
host all wendrift_md5 127.0.0.1/32 md5
hostssl all wendrift_scram 127.0.0.2/32 scram-sha-256
hostssl all wendrift_md5 127.0.0.2/32 md5
HBA
[ "$server_user" = postgres ] && chown postgres "$dir/hba.conf"

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for attempt in $(seq 1 20); do
  port=$((20000 + RANDOM % 40000))
  port_free "$port" || continue
  if as_server "$pgbin/pg_ctl" -D "$dir/data" -w -t 30 -l "$dir/server.log" -o "\
    -c listen_addresses=127.0.0.1,127.0.0.2 -c port=$port -c unix_socket_directories=$dir \
    -c hba_file=$dir/hba.conf -c ssl=on -c ssl_cert_file=$tls/server.crt \
    -c ssl_key_file=$tls/server.key -c ssl_ca_file=$tls/ca.crt -c fsync=off \
    -c max_connections=200 -c password_encryption=scram-sha-256" start >/dev/null 2>&1; then
    started=1
    break
  fi
done
if [ "$started" -ne 1 ]; then
  echo "pg-test-server: the server did not start" >&2
  cat "$dir/server.log" >&2 || true
  exit 1
fi

psql_admin() { as_server "$pgbin/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U wendrift_admin -d postgres "$@"; }
psql_admin >/dev/null <<SQL
SET password_encryption = 'scram-sha-256';
CREATE ROLE wendrift_scram LOGIN CREATEDB PASSWORD '$scram_password';
SET password_encryption = 'md5';
CREATE ROLE wendrift_md5 LOGIN PASSWORD '$md5_password';
CREATE DATABASE wendrift_test OWNER wendrift_scram;
GRANT ALL ON DATABASE wendrift_test TO wendrift_md5;
SQL
psql_admin -d wendrift_test >/dev/null <<SQL
GRANT ALL ON SCHEMA public TO wendrift_md5;
SQL

export WENDRIFT_TEST_PG_HOST=127.0.0.1
export WENDRIFT_TEST_PG_PORT=$port
export WENDRIFT_TEST_PG_DATABASE=wendrift_test
export WENDRIFT_TEST_PG_SCRAM_USER=wendrift_scram
export WENDRIFT_TEST_PG_SCRAM_PASSWORD=$scram_password
export WENDRIFT_TEST_PG_MD5_USER=wendrift_md5
export WENDRIFT_TEST_PG_MD5_PASSWORD=$md5_password
export WENDRIFT_TEST_PG_CA_FILE=$tls/ca.crt
export WENDRIFT_TEST_PG_UNNAMED_HOST=127.0.0.2

env | grep '^WENDRIFT_TEST_PG_' | sort | sed 's/^/export /' >&2

if [ $# -gt 0 ]; then
  set +e
  "$@"
  exit $?
fi
echo "pg-test-server: running on 127.0.0.1:$port; Ctrl-C stops it" >&2
while true; do sleep 3600; done
