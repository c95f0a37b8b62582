#!/usr/bin/env bash
# Makes a throw-away certificate authority and a certificate for the local
# test servers, signed by it, valid for localhost, 127.0.0.1 and ::1.
#
#   make_certs.sh FOLDER
#
# Writes into FOLDER (created when missing): ca.pem (the authority to trust),
# server.pem and server.key (the servers' certificate and key, PEM).
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 FOLDER" >&2
    exit 2
fi

out="$1"
mkdir -p "$out"
work="$(mktemp -d "$out/.make_certs.XXXXXX")"
trap 'rm -rf "$work"' EXIT
umask 077

curve=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${curve[@]}" -days 30 \
    -subj "/O=Quelm Ardeno tests/CN=Quelm Ardeno test authority" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null

openssl req -new "${curve[@]}" \
    -subj "/O=Quelm Ardeno tests/CN=localhost" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null

cat > "$work/server.ext" <<'EXT'
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1
EXT

openssl x509 -req -in "$work/server.csr" -days 30 \
    -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

openssl verify -CAfile "$work/ca.pem" "$work/server.pem" >/dev/null

# The authority's key is not kept: nothing else may be signed with it.
mv "$work/ca.pem" "$work/server.pem" "$work/server.key" "$out/"
chmod 644 "$out/ca.pem" "$out/server.pem"
chmod 600 "$out/server.key"
