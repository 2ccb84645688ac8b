#!/usr/bin/env bash
# Finishes a sign-in against the stand-ins (make standins) as the interface's sign-in form
# does. First send "account.login" from Pellar's page; it shows the push "account.loginStart"
# with an address. Then:
#
#   scripts/sign-in.sh '<that address>' [settings folder of make standins, default /tmp/standins]
#
# posts the stand-in user's e-mail and password to that address, follows the answer's
# "redirectUri" back to Pellar's callback, and prints the callback's status (302 when Pellar
# took the sign-in; the page then shows "account.loggedIn"). PELLAR_EMAIL and PELLAR_PASSWORD
# name another user.
set -euo pipefail
if [[ $# -lt 1 ]]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
address=$1
settings=${2:-/tmp/standins}
email=${PELLAR_EMAIL:-ann@example.com}
password=${PELLAR_PASSWORD:-correct horse}
form=$(python3 -c 'import json, sys; print(json.dumps({"email": sys.argv[1], "password": sys.argv[2]}))' \
  "$email" "$password")
answer=$(curl -sS --fail-with-body --cacert "$settings/ca.pem" \
  -H 'Content-Type: application/json' --data "$form" "$address")
redirect=$(python3 -c 'import json, sys; print(json.load(sys.stdin)["redirectUri"])' <<<"$answer")
curl -sS -o /dev/null -w '%{http_code}\n' -X POST "$redirect"
