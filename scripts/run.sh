#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the toolkit.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
exe=build/default/bin/vantor_toolkit
if [ -x "$exe" ]; then
  exec "$exe" "$@"
fi
echo "Built the libraries; the vantor_toolkit program is not part of the tree yet."
