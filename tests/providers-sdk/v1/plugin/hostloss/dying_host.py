"""A host that the host-loss tests kill: it starts the test provider with
its socket in the given folder, checks its health, with "heartbeat" sends
one heartbeat of a long interval (ten minutes, so that no missed heartbeat
can be what ends the provider), then writes "provider <pid>" and waits to
be killed.

    dying_host.py <provider binary> <socket folder> [heartbeat]
"""

import sys
import threading

import plugin_host as host
from plugin_host import Protos

PROTOS = Protos()
TEN_MINUTES_NS = 600 * 10**9


def main():
    binary, sockets = sys.argv[1:3]
    p = host.Provider(binary, PROTOS, socket_dir=sockets)
    if p.start() is None:
        sys.exit("no handshake line:\n" + p.stderr())
    p.connect()
    if p.health() != 1:
        sys.exit("the provider is not serving")
    if sys.argv[3:] == ["heartbeat"]:
        p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=TEN_MINUTES_NS), timeout=10)
    print("provider %d" % p.proc.pid, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
