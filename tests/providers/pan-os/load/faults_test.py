"""The pan-os binary against devices that misbehave, and hosts that vanish.

A device that stalls, resets the connection in the middle of an answer,
answers with garbage or closes the connection during the TLS handshake:
each Connect to it fails with a clear error within the provider's time-out
(10 s per request), while the provider keeps serving its other
connections. A host that disappears while calls are running (its end of
the socket and its callback server gone with it) does not crash the
provider, and the heartbeats that stop end it with exit code 4."""

import os
import subprocess
import sys
import threading
import time
import unittest

import grpc

from load_host import Call, Clients, become_subreaper, ca_bundle, kill_pid, wait_pid
from panos_host import connect_request, get_data, read_field
from support import BINARY, PASSWORD, PROTOS, USER, ProviderCase

# The provider's time-out of one device request.
DEVICE_TIMEOUT = 10.0
HERE = os.path.dirname(os.path.abspath(__file__))

FIREWALL_PURL = "pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm"
CLIENT_ERROR = "could not create PAN-OS API client: "

# Fault name, panos-sim options, what the error says after the device's
# address, and whether the time-out is what ends it. (The time-out's text
# goes on with the milliseconds that had passed: 10000 and however many more
# a busy machine took to notice; the time taken is checked below.)
FAULTS = [
    ("stall", ["--stall-ms", "600000"], "Operation timed out after ", True),
    ("reset during the key answer", ["--fault", "reset"], "Recv failure: Connection reset by peer", False),
    ("reset during the system answer", ["--fault", "reset", "--fault-on", "system-info"],
     "Recv failure: Connection reset by peer", False),
    ("garbage in HTTP", ["--fault", "garbage"], None, False),
    ("garbage that is not HTTP", ["--fault", "raw-garbage"], "Received HTTP/0.9 when not allowed", False),
    ("close during TLS", ["--close-during-tls"], "SSL_ERROR_SYSCALL", False),
]


class DeviceFaults(ProviderCase):
    def test_each_connect_fails_clearly_and_the_rest_is_served(self):
        good = self.simulator()
        faulty = [(name, self.simulator(args=args), want, timed) for name, args, want, timed in FAULTS]
        bundle = ca_bundle([good] + [f[1] for f in faulty], os.path.join(self.tmp, "ca.pem"))
        p = self.started(env={"SSL_CERT_FILE": bundle})
        self.connect(p, good, 1)
        self.assertEqual(read_field(p, 1, "asset", "", "purl"), (FIREWALL_PURL, ""))

        results = {}

        def connect(name, sim, conn_id, cb):
            began = time.monotonic()
            try:
                p.call("Connect", connect_request(PROTOS, sim.host, USER, PASSWORD, conn_id, cb), timeout=60)
                results[name] = (time.monotonic() - began, None)
            except grpc.RpcError as e:
                results[name] = (time.monotonic() - began, e)

        threads = []
        for n, (name, sim, _, _) in enumerate(faulty):
            t = threading.Thread(target=connect, args=(name, sim, 10 + n, self.callback(p)))
            t.start()
            threads.append(t)

        # While the stalled connect waits for its device, everything else
        # goes on: reads of the connection there, a new connection, a
        # heartbeat.
        time.sleep(0.5)
        began = time.monotonic()
        with Clients(p, 4) as clients:
            outcome = clients.run(lambda c, n: [
                Call("GetData", PROTOS.plugin("DataReq", connection=1, resource="asset", field="purl"),
                     check=lambda r: None if r.data.value == FIREWALL_PURL.encode() else "wrong purl %r" % r),
                Call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=300 * 10**9))], 25)
        self.assertEqual(outcome.failures, [])
        self.assertEqual(self.connect(p, good, 2).id, 2)
        self.assertEqual(read_field(p, 2, "panos", "pan-os", "systemInfo")[0]["model"], "PA-VM")
        served_in = time.monotonic() - began
        self.assertIn("stall", [n for n, _, _, _ in faulty])
        self.assertNotIn("stall", results, "the stalled connect returned before the others were served")
        self.assertLess(served_in, DEVICE_TIMEOUT / 2)

        for t in threads:
            t.join(DEVICE_TIMEOUT + 20)
        for n, (name, sim, want, timed) in enumerate(faulty):
            with self.subTest(fault=name):
                took, err = results[name]
                self.assertIsNotNone(err, "connect succeeded")
                self.assertEqual(err.code(), grpc.StatusCode.UNKNOWN, err.details())
                details = err.details()
                self.assertTrue(details.startswith(CLIENT_ERROR), details)
                if want is None:
                    self.assertIn("answer with HTTP status 200: could not decode the XML answer", details)
                else:
                    self.assertIn('POST "https://%s/api": ' % sim.host, details)
                    self.assertIn(want, details)
                self.assertLess(took, DEVICE_TIMEOUT + 5)
                if timed:
                    self.assertGreaterEqual(took, DEVICE_TIMEOUT - 0.5)
                self.assertRpcError("connection %d not found" % (10 + n), get_data, p, 10 + n, "panos")

        self.assertEqual(read_field(p, 1, "panos", "pan-os", "systemInfo")[0]["model"], "PA-VM")
        self.assertShutsDown(p)


class HostLoss(ProviderCase):
    """The host is a process of its own (host_process.py) that is killed
    while its calls run; this test process adopts the orphaned provider and
    sees how it ends."""

    def setUp(self):
        super().setUp()
        become_subreaper()
        self.pids = []

    def tearDown(self):
        for pid in self.pids:
            kill_pid(pid)
        super().tearDown()

    def run_host(self, good, stalled):
        env = dict(os.environ)
        env.update(self.sanitizer_env())
        env["SSL_CERT_FILE"] = ca_bundle([good, stalled], os.path.join(self.tmp, "ca.pem"))
        env["VX_SOCKET_DIR"] = self.sockets
        # The host is killed before it can remove its callback sockets: they
        # go in this test's folder, which it removes.
        env["TMPDIR"] = self.tmp
        host = subprocess.Popen([sys.executable, os.path.join(HERE, "host_process.py"), BINARY, good.host,
                                 stalled.host], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        line = host.stdout.readline().decode()
        if not line.startswith("provider "):
            host.kill()
            self.fail("the host did not get going: %r\n%s" % (line, host.communicate(timeout=10)[1].decode()))
        pid = int(line.split()[1])
        self.pids.append(pid)
        return host, pid

    def test_killed_host_ends_the_provider_with_code_4(self):
        good = self.simulator()
        stalled = self.simulator(args=["--stall-ms", "600000"])
        host, pid = self.run_host(good, stalled)
        # The host's calls are running: reads, a connect waiting for the
        # stalled device, a read waiting for the host's recording.
        self.assertEqual(host.stdout.readline().decode().strip(), "calls running")
        time.sleep(0.5)
        killed = time.monotonic()
        host.kill()
        host.wait()
        host.stdout.close()
        host.stderr.close()
        ended = wait_pid(pid, 30)
        self.assertEqual(ended, ("exit", 4))
        # The last heartbeat's interval is 1 s; the stalled connect may not
        # hold the exit up.
        self.assertLess(time.monotonic() - killed, 5)
        self.pids.remove(pid)


if __name__ == "__main__":
    unittest.main()
