"""A host that the host-loss test kills: it starts the pan-os binary, keeps
its heartbeats coming (interval 1 s) and keeps calls running (reads, a
connect to a stalled device, a read that waits for the host's recording),
then says so and waits to be killed.

    host_process.py <pan-os binary> <device host> <stalled device host>

Writes "provider <pid>" once the provider is up and "calls running" once
every kind of call is under way."""

import os
import sys
import threading
import time

import grpc

import plugin_host as host
from panos_host import connect_request, get_data
from support import PASSWORD, PROTOS, USER

HEARTBEAT_NS = 10**9


class StuckRecording(host.Callback):
    """A host whose recording never comes."""

    def __init__(self, protos):
        super().__init__(protos)
        self.asked = threading.Event()

    def get_recording(self, req):
        self.asked.set()
        threading.Event().wait()


def forever(fn, *args):
    def run():
        while True:
            try:
                fn(*args)
            except grpc.RpcError:
                time.sleep(0.01)
    threading.Thread(target=run, daemon=True).start()


def main():
    binary, device, stalled = sys.argv[1:4]
    p = host.Provider(binary, PROTOS, socket_dir=os.environ.get("VX_SOCKET_DIR"))
    if p.start() is None:
        sys.exit("no handshake line:\n" + p.stderr())
    p.connect()
    print("provider %d" % p.proc.pid, flush=True)

    p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=HEARTBEAT_NS))
    forever(lambda: (p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=HEARTBEAT_NS)), time.sleep(0.2)))

    p.call("Connect", connect_request(PROTOS, device, USER, PASSWORD, 1, p.serve_callback(host.Callback(PROTOS))))
    stuck = StuckRecording(PROTOS)
    p.call("Connect", connect_request(PROTOS, device, USER, PASSWORD, 2, p.serve_callback(stuck),
                                      has_recording=True))
    get_data(p, 1, "panos")
    get_data(p, 1, "asset")
    for _ in range(8):
        forever(get_data, p, 1, "panos", "pan-os", "systemInfo")
        forever(get_data, p, 1, "asset", "", "purl")
    cb = p.serve_callback(host.Callback(PROTOS))
    threading.Thread(target=lambda: p.call("Connect", connect_request(PROTOS, stalled, USER, PASSWORD, 3, cb)),
                     daemon=True).start()
    threading.Thread(target=lambda: get_data(p, 2, "panos"), daemon=True).start()
    if not stuck.asked.wait(20):
        sys.exit("the provider never asked for the recording")
    time.sleep(0.3)
    print("calls running", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
