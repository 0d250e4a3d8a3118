#!/usr/bin/env python3
"""Debian's GeoClue daemon on a private system bus, for the location component's tests.

Starts a dbus-daemon of type system on a socket in FOLDER, GeoClue inside a private mount
namespace whose /etc carries our geoclue.conf (GeoClue reads no other file), GeoClue's demo agent
(GeoClue hands out clients only once an agent serves the caller's user), and an NMEA source that
repeats one fix every second. Prints "READY <bus address>" when a client can be had, or
"SKIP <reason>" when this machine cannot run it; then runs until standard input closes.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

GEOCLUE = "/usr/libexec/geoclue"
AGENT = "/usr/libexec/geoclue-2.0/demos/agent"

# 52.520008 N, 13.404954 E, 34.5 m; NMEA gives minutes.
GGA = "GPGGA,120000.00,5231.20048,N,01324.29724,E,1,08,0.9,34.5,M,0.0,M,,"
RMC = "GPRMC,120000.00,A,5231.20048,N,01324.29724,E,0.0,0.0,151226,,,A"


def sentence(body):
    check = 0
    for c in body.encode():
        check ^= c
    return "$%s*%02X\r\n" % (body, check)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
"""

GEOCLUE_CONFIG = """[agent]
whitelist=geoclue-demo-agent

[network-nmea]
enable=true
nmea-socket={nmea}

[3g]
enable=false

[cdma]
enable=false

[modem-gps]
enable=false

[wifi]
enable=false
url=http://127.0.0.1:9/v1/geolocate?key=none
submit-data=false

[compass]
enable=false

[vavederezo]
allowed=true
system=true
users=
"""


def skip(reason):
    print("SKIP " + reason, flush=True)
    sys.exit(0)


def serve_nmea(path, stop):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)
    server.settimeout(0.2)
    clients = []
    while not stop.is_set():
        try:
            client, _ = server.accept()
            clients.append(client)
        except socket.timeout:
            pass
        for client in list(clients):
            try:
                client.sendall((sentence(GGA) + sentence(RMC)).encode())
            except OSError:
                clients.remove(client)
        time.sleep(0.8)


def main():
    if not os.path.exists(GEOCLUE) or not os.path.exists(AGENT):
        skip("Debian's geoclue-2.0 is not installed")
    if not shutil.which("unshare") or not shutil.which("dbus-daemon"):
        skip("unshare or dbus-daemon is missing")
    folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="vz-real-geoclue-")
    os.makedirs(folder, exist_ok=True)
    bus_socket = os.path.join(folder, "system_bus")
    nmea_socket = os.path.join(folder, "nmea")
    for path in (bus_socket, nmea_socket):
        if os.path.exists(path):
            os.unlink(path)
    with open(os.path.join(folder, "bus.conf"), "w") as f:
        f.write(BUS_CONFIG.format(socket=bus_socket))
    # The overlay's upper layer carries geoclue.conf over the machine's own /etc.
    upper = os.path.join(folder, "etc-upper")
    work = os.path.join(folder, "etc-work")
    merged = os.path.join(folder, "etc-merged")
    for d in (upper, work, merged):
        shutil.rmtree(d, ignore_errors=True)
    os.makedirs(os.path.join(upper, "geoclue"))
    os.makedirs(work)
    os.makedirs(merged)
    with open(os.path.join(upper, "geoclue", "geoclue.conf"), "w") as f:
        f.write(GEOCLUE_CONFIG.format(nmea=nmea_socket))

    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        skip("private mount namespaces are not permitted here (unshare -m: %s)" % probe.stderr.decode().strip())

    stop = threading.Event()
    threading.Thread(target=serve_nmea, args=(nmea_socket, stop), daemon=True).start()

    address = "unix:path=" + bus_socket
    env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    log = open(os.path.join(folder, "daemons.log"), "w")
    processes = []

    def end(code=0):
        stop.set()
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        sys.exit(code)

    signal.signal(signal.SIGTERM, lambda *_: end())
    processes.append(subprocess.Popen(["dbus-daemon", "--nofork", "--config-file", os.path.join(folder, "bus.conf")],
                                      stdout=log, stderr=log))
    deadline = time.time() + 10
    while not os.path.exists(bus_socket):
        if time.time() > deadline or processes[0].poll() is not None:
            print("SKIP the private system bus did not start", flush=True)
            end()
        time.sleep(0.05)

    mount = "mount -t overlay overlay -o lowerdir=/etc,upperdir={u},workdir={w} {m} && mount --bind {m} /etc && exec {g} -t 0".format(
        u=upper, w=work, m=merged, g=GEOCLUE)
    processes.append(subprocess.Popen(["unshare", "-m", "--propagation", "private", "sh", "-c", mount],
                                      env=env, stdout=log, stderr=log))
    # GeoClue owns its name once it is ready.
    deadline = time.time() + 15
    while True:
        owned = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.GeoClue2"], capture_output=True, env=env)
        if b"boolean true" in owned.stdout:
            break
        if time.time() > deadline or processes[1].poll() is not None:
            log.flush()
            print("SKIP GeoClue did not start (see %s)" % os.path.join(folder, "daemons.log"), flush=True)
            end()
        time.sleep(0.1)
    processes.append(subprocess.Popen([AGENT], env=env, stdout=log, stderr=log))
    time.sleep(0.5)  # the agent registers with GeoClue
    print("READY " + address, flush=True)
    sys.stdin.read()
    end()


if __name__ == "__main__":
    main()
