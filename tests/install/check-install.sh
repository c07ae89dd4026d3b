#!/usr/bin/env bash
# Installs a built tree into a staging folder (DESTDIR) as a package would, and checks that
# everything is where desktops and plug-in hosts look for it; then packs the .deb.
#   check-install.sh BUILD_DIR
set -euo pipefail
build="$1"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

expected=(
    usr/bin/orvo-ltc-monitor
    usr/share/applications/orvo-ltc-monitor.desktop
    "usr/lib/lv2/Orvo LTC Monitor.lv2/manifest.ttl"
    "usr/lib/lv2/Orvo LTC Monitor.lv2/dsp.ttl"
    "usr/lib/lv2/Orvo LTC Monitor.lv2/libOrvo LTC Monitor.so"
    "usr/lib/vst3/Orvo LTC Monitor.vst3/Contents/x86_64-linux/Orvo LTC Monitor.so"
    usr/share/doc/orvo-ltc-monitor/LICENSE
    usr/share/doc/orvo-ltc-monitor/copyright
    usr/share/doc/orvo-ltc-monitor/changelog.gz
    usr/share/man/man1/orvo-ltc-monitor.1.gz
)
for size in 16 32 48 64 128 256 512; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/orvo-ltc-monitor.png")
done
for f in "${expected[@]}"; do
    [ -e "$stage/$f" ] || { echo "not installed: /$f"; exit 1; }
done

"$stage/usr/bin/orvo-ltc-monitor" --version | grep -qx "Orvo LTC Monitor 1.0.0" || { echo "the installed command does not run"; exit 1; }
desktop-file-validate "$stage/usr/share/applications/orvo-ltc-monitor.desktop"
LV2_PATH="$stage/usr/lib/lv2" lv2ls | grep -qx "https://orvo-software/plugins/ltc-monitor" || { echo "lv2ls does not find the plug-in"; exit 1; }

# The manual page names every option --help lists, and says where the files are and what the
# signals do.
manual=$(zcat "$stage/usr/share/man/man1/orvo-ltc-monitor.1.gz" | sed 's/\\-/-/g')
options=$("$stage/usr/bin/orvo-ltc-monitor" --help | grep -oE '^ +--[a-z-]+' | tr -d ' ')
[ -n "$options" ] || { echo "--help lists no options"; exit 1; }
for option in $options; do
    grep -qF -- "$option" <<<"$manual" || { echo "the manual page does not name $option"; exit 1; }
done
for word in SIGHUP SIGTERM "Orvo LTC Monitor.settings" "Orvo LTC Monitor.log" ".settings.lock" "/status"; do
    grep -qF -- "$word" <<<"$manual" || { echo "the manual page does not say $word"; exit 1; }
done

(cd "$build" && cpack -B "$stage/package" >/dev/null)
deb=$(ls "$stage"/package/orvo-ltc-monitor_*_amd64.deb)
# Debian's own checks: no error (its warnings are printed).
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error --tag-display-limit 0 "$deb" || { echo "lintian finds errors in the package"; exit 1; }
fi
for f in ./usr/bin/orvo-ltc-monitor "./usr/lib/lv2/Orvo LTC Monitor.lv2/libOrvo LTC Monitor.so"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$f" | file - | grep -q ", stripped" || { echo "not stripped in the package: $f"; exit 1; }
done
file "$build/OrvoLtcMonitor_artefacts/Release/Standalone/Orvo LTC Monitor" | grep -q "not stripped" ||
    { echo "the build's own program lost its symbols"; exit 1; }
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/orvo-ltc-monitor ./usr/share/applications/orvo-ltc-monitor.desktop "./usr/lib/lv2/Orvo LTC Monitor.lv2/dsp.ttl" \
    ./usr/share/doc/orvo-ltc-monitor/copyright ./usr/share/doc/orvo-ltc-monitor/changelog.gz ./usr/share/man/man1/orvo-ltc-monitor.1.gz; do
    grep -qF "$f" <<<"$contents" || { echo "not in the package: $f"; exit 1; }
done
echo "installed and packed: ${#expected[@]} files in place"
