#!/usr/bin/env bash
# Sets the machine up, builds the plug-in, and lets it discover simulated cameras: a server
# namespace and sixteen camera namespaces joined by a bridge, the real libQuillonPI.so under the
# stand-in host in the server namespace. Everything is removed again at the end.
# Extra arguments go to quillon-host (--messages prints every document the plug-in sent).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target QuillonPI quillon-host quillon-camsim

prefix="qpid$$"
server="${prefix}-server"
lan="${prefix}-lan"
work=$(mktemp -d)
namespaces=()

cleanup() {
    local ns pid
    for pid in $(jobs -p); do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

add_ns() {
    ip netns add "$1"
    namespaces+=("$1")
    ip -n "$1" link set lo up
}

add_ns "$server"
add_ns "$lan"
ip -n "$lan" link add br0 type bridge
ip -n "$lan" link set br0 up
ip link add srv0 netns "$server" address 00:00:5e:00:53:01 type veth peer name p-srv netns "$lan"
ip -n "$lan" link set p-srv master br0 up
ip -n "$server" addr add 192.0.2.1/24 dev srv0
ip -n "$server" link set srv0 up

# vendor, camera address, MAC, name, model, firmware
cameras=(
    "acti    192.0.2.11/24   00:00:5e:00:53:11 lobby     KCM-5211 4.13"
    "arecont 192.0.2.12/24   00:00:5e:00:53:12 gate      2155     65175"
    "canon   192.0.2.13/24   00:00:5e:00:53:13 yard      VB-M40   1.2"
    "ganz    192.0.2.14/24   00:00:5e:00:53:14 dock      ZN-D2024 2.0"
    "ioimage 203.0.113.5/24  00:00:5e:00:53:15 loading   IOI-100  5.1"
    "ipx       192.0.2.16/24 00:00:5e:00:53:16 porch     0x5678   -"
    "iqeye     192.0.2.17/24 00:00:5e:00:53:17 hall      IQ042S   3.4"
    "panasonic 192.0.2.18/24 00:00:5e:00:53:18 stairs    WV-S1131 2.80"
    "sanyo     192.0.2.19/24 08:00:7b:00:53:19 roof      VCC-HD23 1.02"
    "vivotek   192.0.2.20/24 00:00:5e:00:53:20 side      IP8132   0100a"
    "sony      192.0.2.21/24 00:00:5e:00:53:21 garage    SNC-EB600 1.52"
    "stardot   192.0.2.22/24 00:00:5e:00:53:22 fence     NetCamSC 2.1"
    "samsung   192.0.2.23/24 00:00:5e:00:53:23 lift      SNB-6004 1.3"
    "hikvision 192.0.2.24/24 00:00:5e:00:53:24 corridor  DS-2CD2042 5.4"
    "onvif     192.0.2.25/24 00:00:5e:00:53:25 entrance  M3045    9.80"
    "upnp      192.0.2.26/24 00:04:7d:00:53:26 dome      IMP121   1.0"
)
# IPX cameras name their product by code; the Vivotek camera answers the plug-in's own id; the
# UPnP camera's answer names the description its web server serves.
declare -A extra=([vivotek]="--vivotek-id any"
                  [upnp]="--location http://192.0.2.26:8080/description.xml --usn uuid:2f402f80-da50-11e1-9b23-00047d005326::upnp:rootdevice")
n=0
for row in "${cameras[@]}"; do
    read -r vendor address mac name model firmware <<<"$row"
    n=$((n + 1))
    ns="${prefix}-cam${n}"
    add_ns "$ns"
    ip link add cam0 netns "$ns" address "$mac" type veth peer name "p-cam${n}" netns "$lan"
    ip -n "$lan" link set "p-cam${n}" master br0 up
    ip -n "$ns" addr add "$address" dev cam0
    ip -n "$ns" link set cam0 up
    # A camera at a factory address still has to reach the broadcast and multicast of the LAN.
    ip -n "$ns" route add default dev cam0
    if [ "$vendor" = upnp ]; then
        mkdir -p "$work/upnp"
        cat >"$work/upnp/description.xml" <<XML
<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device><friendlyName>${name}</friendlyName><manufacturer>Pelco</manufacturer><modelName>${model}</modelName><MAC>${mac}</MAC><UDN>uuid:2f402f80-da50-11e1-9b23-00047d005326</UDN></device></root>
XML
        ip netns exec "$ns" python3 -m http.server 8080 --bind "${address%/*}" \
            --directory "$work/upnp" >"$work/http${n}.log" 2>&1 &
    fi
    ip netns exec "$ns" ./build/tests/quillon-camsim --vendor "$vendor" --name "$name" --mac "$mac" \
        --model "$model" --firmware "$firmware" --device cam0 --reply-to broadcast ${extra[$vendor]:-} \
        >"$work/cam${n}.log" 2>&1 &
done

index=$(ip -n "$server" -o link show srv0 | cut -d: -f1)
cat >"$work/server.xml" <<XML
<Corvan><Servers><Server><Network><Adapter IPAddress="192.0.2.1" Connected="1" MACAddress="00-00-5E-00-53-01" Netmask="255.255.255.0" IsDHCP="0" Gateway="0.0.0.0" Index="${index}" DisplayName="srv0"/></Network></Server></Servers><IPAddressing ID="1" RescanDelay="20" AutoAdd="0"/></Corvan>
XML

# The UPnP camera's web server must be listening before the scan asks it for its description.
for _ in $(seq 100); do
    ip netns exec "$server" timeout 1 bash -c '</dev/tcp/192.0.2.26/8080' 2>/dev/null && break
    sleep 0.2
done
sleep 1
echo "=== discovering cameras on srv0 (192.0.2.1/24) in namespace ${server}"
(cd "$work" && ip netns exec "$server" env AVAHI_COMPAT_NOWARN=1 "$OLDPWD/build/tools/quillon-host" \
    --ioctl "$work/server.xml" --seconds "${DEMO_SECONDS:-90}" --until-last --quiet-logs "$@")
