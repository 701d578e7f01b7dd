#!/usr/bin/env bash
# Installs what is missing, builds the client and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DMARLUNE_TESTS=OFF
exec "$root/build/app/MarluneClient" "$@"
