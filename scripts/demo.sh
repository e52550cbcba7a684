#!/usr/bin/env bash
# Sets the machine up, builds the plug-in, and lets it discover simulated cameras: a server
# namespace and sixteen camera namespaces joined by a bridge, the real libQuillonPI.so under the
# stand-in host in the server namespace. Then a second server whose adapter feeds a PoE port
# with "AutoAdd" on moves a camera from its factory address into the adapter's subnet, and
# the request's statuses and the camera at its new address are printed. Everything is removed
# again at the end. Extra arguments go to the first quillon-host (--messages prints every
# document the plug-in sent). DEMO_SKIP_DISCOVERY=1 runs only the re-addressing.
set -euo pipefail

# Network namespaces need root; a user who may use sudo gets it here.
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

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
if [ "${DEMO_SKIP_DISCOVERY:-0}" != 1 ]; then
    echo "=== discovering cameras on srv0 (192.0.2.1/24) in namespace ${server}"
    (cd "$work" && ip netns exec "$server" env AVAHI_COMPAT_NOWARN=1 "$OLDPWD/build/tools/quillon-host" \
        --ioctl "$work/server.xml" --seconds "${DEMO_SECONDS:-90}" --until-last --quiet-logs "$@")
fi

# --- Re-addressing: an Arecont camera at its factory address on PoE port 1:2.
poe="${prefix}-poe"
factory="${prefix}-factory"
add_ns "$poe"
add_ns "$factory"
ip link add srv1 netns "$poe" address 00:00:5e:00:53:02 type veth peer name cam0 netns "$factory" \
    address 00:1a:07:00:53:21
ip -n "$poe" addr add 192.0.2.1/24 dev srv1
ip -n "$poe" link set srv1 up
ip -n "$factory" addr add 203.0.113.7/24 dev cam0
ip -n "$factory" link set cam0 up
# The camera answers the server on the link; the server reaches the factory address only
# through the ARP entry and host route the plug-in sets.
ip -n "$factory" route add 192.0.2.0/24 dev cam0
ip netns exec "$factory" ./build/tests/quillon-camsim --vendor arecont --name dock \
    --mac 00:1a:07:00:53:21 --device cam0 >"$work/factory-camsim.log" 2>&1 &
# The camera's HTTP interface: it answers every step and takes the new address it is given.
cat >"$work/camera_http.py" <<'PY'
import http.server
import subprocess
import sys


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        body = b"netopt=4\r\n" if self.path.startswith("/get?netopt") else b""
        new = self.path.split("=", 1)[1] if self.path.startswith("/set?ip=") else None
        if new:
            subprocess.run(["ip", "addr", "add", new + "/24", "dev", "cam0"], check=False)
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()
        print("camera: GET " + self.path, flush=True)
        if new:
            subprocess.run(["ip", "addr", "del", "203.0.113.7/24", "dev", "cam0"], check=False)

    def log_message(self, *args):
        pass


http.server.HTTPServer(("0.0.0.0", 80), Camera).serve_forever()
PY
ip netns exec "$factory" python3 "$work/camera_http.py" >"$work/camera_http.log" 2>&1 &

index1=$(ip -n "$poe" -o link show srv1 | cut -d: -f1)
cat >"$work/poe.xml" <<XML
<Corvan><Servers><Server><Network><Adapter IPAddress="192.0.2.1" Connected="1" MACAddress="00-00-5E-00-53-02" Netmask="255.255.255.0" IsDHCP="0" Gateway="0.0.0.0" Index="${index1}" DisplayName="srv1"/></Network></Server></Servers><IPAddressing ID="1" RescanDelay="5" AutoAdd="1"/><Devices ID="1572864" Description="Arecont" MaxDevices="16" DefaultPort="80" DefaultUsername="admin" DefaultPassword="admin"/><Devices ID="4653056" Description="PoE switch" MaxDevices="4"><Device Number="1" Enabled="1"><PoE><Port Number="2" MACAddress="00-00-5E-00-53-02"/></PoE></Device></Devices></Corvan>
XML
# The switch reports port 1:2 powered: the port is pending for the first scan's analysis.
cat >"$work/power.xml" <<XML
<Corvan><Devices><Device Number="1"><PoE><Port Number="2" Powered="1"/></PoE></Device></Devices></Corvan>
XML

sleep 1
echo
echo "=== re-addressing the camera at 203.0.113.7 on PoE port 1:2 of srv1 (192.0.2.1/24) in namespace ${poe}"
mkdir -p "$work/poe"
(cd "$work/poe" && ip netns exec "$poe" env AVAHI_COMPAT_NOWARN=1 "$OLDPWD/build/tools/quillon-host" \
    --ioctl "$work/poe.xml" --write "$work/power.xml" --seconds "${DEMO_READDRESS_SECONDS:-75}" \
    --messages) >"$work/poe-host.log" 2>&1 || true
echo "--- what the camera was asked:"
cat "$work/camera_http.log"
echo "--- status reports of the IP change request (3 running, 1 accepted, 0 verified):"
grep -o '<IPAddressing ID="1507328"><Devices ID="[0-9]*"><Device MAC="[^"]*" Status="[^"]*"[^>]*>' \
    "$work/poe-host.log" | sed 's/.*<Device /  /; s/ *\/*>$//' || echo "  (none)"
echo "--- the camera added to the host's configuration:"
grep -o '<Devices ID="1572864"><Device Number="[^>]*>' "$work/poe-host.log" |
    sed 's/.*<Device /  /; s/ *\/*>$//' || echo "  (none)"
echo "--- the camera at its new address (last detection document):"
sed -n '/^Cameras in the last detection document:/,$p' "$work/poe-host.log" | tail -n +2
echo "--- ARP entries and routes left in ${poe}:"
ip -n "$poe" neigh show | grep 203.0.113.7 || echo "  none for 203.0.113.7"
ip -n "$poe" route show | grep 203.0.113.7 || echo "  no route to 203.0.113.7"
