#!/usr/bin/env bash
# The README as a reader and systemd meet it: every code fence closed, and the service unit
# it shows complete (verified by systemd-analyze where present, with the built app in place
# of its example path; else its sections and keys).
#   check-readme.sh README.md APP
set -euo pipefail
readme="$1"
app="$2"

fences=$(grep -c '^```' "$readme" || true)
if (( fences % 2 != 0 )); then
    echo "README: $fences code fence lines: one is never closed"
    exit 1
fi

unit=$(awk '/^```ini$/ { f = 1; next } /^```$/ { if (f) exit } f' "$readme")
[ -n "$unit" ] || { echo "README: no service unit (an ini block)"; exit 1; }
for key in '^\[Unit\]$' '^Description=' '^\[Service\]$' '^ExecStart=' '^ExecReload=' '^\[Install\]$' '^WantedBy='; do
    grep -q "$key" <<<"$unit" || { echo "README unit: nothing matches $key"; exit 1; }
done

if command -v systemd-analyze >/dev/null 2>&1; then
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"' EXIT
    sed "s|^ExecStart=.*|ExecStart=\"$app\"|" <<<"$unit" >"$dir/orvo-ltc-monitor.service"
    if ! out=$(systemd-analyze verify "$dir/orvo-ltc-monitor.service" 2>&1) || [ -n "$out" ]; then
        echo "systemd-analyze verify refuses the README's unit:"
        echo "$out"
        exit 1
    fi
    echo "README: $((fences / 2)) code blocks closed; the unit verified by systemd-analyze"
else
    echo "README: $((fences / 2)) code blocks closed; the unit's sections and keys present (no systemd-analyze here)"
fi
