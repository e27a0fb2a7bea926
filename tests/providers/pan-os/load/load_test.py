"""The pan-os binary under load: 32 clients, each on its own connection to
the provider's socket, read fields of several device connections at once,
mixed with heartbeats and with connections that come and go. Every reply
must be right, no call may be lost, and the provider's resident size must
not grow from one round to the next, equal one, once warmed up.

VX_LOAD_CALLS sets the number of GetData calls of the two measured rounds
together (default 20000; a warm-up round of half that comes first)."""

import os
import threading
import unittest

from load_host import Call, Clients, ca_bundle, resident_kib
from panos_host import connect_request, get_data
from support import PROTOS, ProviderCase, USER, PASSWORD

CLIENTS = 32
CALLS = int(os.environ.get("VX_LOAD_CALLS", "20000"))
# A heartbeat every this many calls of a client; its interval is long
# enough never to end the provider during the test.
HEARTBEAT_EVERY = 25
HEARTBEAT_NS = 300 * 10**9
# Clients that also connect and disconnect a connection of their own, every
# this many calls.
CHURNING = 4
CHURN_EVERY = 100
# What the resident size may grow by from one measured round to the next.
# The sanitizer's allocator keeps taking fresh pages for a while when the
# heap stays the same size (0.5 to 2 MiB a round here, more on a busy
# machine; without the sanitizer the size levels off after a few rounds),
# so this catches what grows by a kilobyte or so with every call, such as
# a table that keeps an entry per call. Memory the process loses for good
# is the leak check's business, when the provider ends.
GROWTH_KIB = 8192


class Load(ProviderCase):
    def test_clients_connections_and_fields(self):
        firewall = self.simulator()
        panorama = self.simulator(persona="panorama", version="10.2.4-h2")
        p = self.started(env={"SSL_CERT_FILE": ca_bundle([firewall, panorama], os.path.join(self.tmp, "ca.pem"))},
                         reuse_freed_memory=True)
        devices = {1: firewall, 2: firewall, 3: panorama, 4: panorama}
        for conn_id, sim in devices.items():
            self.connect(p, sim, conn_id)

        # The answers every later read must match, read once per connection.
        fields = [("panos", "pan-os", "systemInfo"), ("asset", "", "purl")]
        expected = {}
        for conn_id in devices:
            get_data(p, conn_id, "panos")
            get_data(p, conn_id, "asset")
            for f in fields:
                expected[(conn_id, f)] = get_data(p, conn_id, *f)
        self.assertEqual(expected[(1, fields[1])].data.value,
                         b"pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm")
        self.assertEqual(expected[(3, fields[1])].data.value, b"pkg:platform/pan-os@10.2.4-h2?family=panorama")
        self.assertNotEqual(expected[(1, fields[0])], expected[(3, fields[0])])

        def same_as(want):
            return lambda reply: None if reply == want else "reply %r, expected %r" % (reply, want)

        # Every broker id is handed out once and waits only a few seconds for
        # its dial: a churning connect makes its callback server just before.
        announce = threading.Lock()

        def callback():
            with announce:
                return self.callback(p)

        def plan(client, n):
            conn_id = 1 + (client + n) % len(devices)
            f = fields[n % len(fields)]
            calls = [Call("GetData", PROTOS.plugin("DataReq", connection=conn_id, resource=f[0], resource_id=f[1],
                                                    field=f[2]), check=same_as(expected[(conn_id, f)]))]
            if n % HEARTBEAT_EVERY == 0:
                calls.append(Call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=HEARTBEAT_NS)))
            if client < CHURNING and n % CHURN_EVERY == CHURN_EVERY // 2:
                own = 100 + client
                sim = devices[conn_id]
                purl = PROTOS.plugin("DataReq", connection=own, resource="asset", field="purl")
                calls += [
                    Call("Connect", connect_request(PROTOS, sim.host, USER, PASSWORD, own, callback()),
                         check=lambda reply, own=own: None if reply.id == own else "connected as %d" % reply.id),
                    Call("GetData", PROTOS.plugin("DataReq", connection=own, resource="asset")),
                    Call("GetData", purl, check=same_as(expected[(conn_id, fields[1])])),
                    Call("Disconnect", PROTOS.plugin("DisconnectReq", connection=own)),
                    Call("GetData", purl, fails_with="connection %d not found" % own),
                ]
            return calls

        # A first round brings the allocator and gRPC's pools to their
        # working size; the two rounds after it are the measured ones.
        per_client = max(1, CALLS // (2 * CLIENTS))
        sizes = []
        connects = 0
        with Clients(p, CLIENTS) as clients:
            for _ in range(3):
                outcome = clients.run(plan, per_client)
                self.assertEqual(outcome.failures[:5], [])
                self.assertEqual(outcome.calls, sum(outcome.by_method.values()))
                self.assertGreaterEqual(outcome.by_method["GetData"], per_client * CLIENTS)
                self.assertGreater(outcome.by_method["Connect"], 0)
                self.assertEqual(outcome.by_method["Connect"], outcome.by_method["Disconnect"])
                connects += outcome.by_method["Connect"]
                sizes.append(resident_kib(p.proc.pid)["VmRSS"])
                print("round: %d calls %s in %.1f s, VmRSS %d KiB" % (outcome.calls, outcome.by_method,
                                                                      outcome.seconds, sizes[-1]))
        self.assertLessEqual(sizes[2] - sizes[1], GROWTH_KIB, "resident size after each round: %s KiB" % sizes)

        # The connections that stayed are all there, the others are gone.
        for conn_id in devices:
            self.assertEqual(get_data(p, conn_id, *fields[1]), expected[(conn_id, fields[1])])
        for client in range(CHURNING):
            self.assertRpcError("connection %d not found" % (100 + client), get_data, p, 100 + client, "asset")
        self.assertShutsDown(p)
        self.assertEqual(self.logins(firewall) + self.logins(panorama),
                         len(devices) + connects)


if __name__ == "__main__":
    unittest.main()
