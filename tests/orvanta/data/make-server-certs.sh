#!/bin/sh
# Makes the two throwaway self-signed server identities the network service's
# tests use (two, so that a changed certificate can be shown). Run from this
# folder; the files are checked in, so tests need no openssl at run time.
set -eu
for name in server-a server-b; do
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$name.key" -out "$name.crt" -days 36500 -subj "/CN=localhost" 2>/dev/null
done
