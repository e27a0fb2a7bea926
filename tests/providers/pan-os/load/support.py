"""What the load and fault tests share: the binaries, the simulated devices
they start, and a provider started the way a host starts it, whose
sanitizer reports fail the test."""

import glob
import os
import shutil
import tempfile
import unittest

import plugin_host as host
from panos_host import ProviderAssertions, Simulator, connect_request
from plugin_host import Callback, Protos

BINARY = os.environ.get("VX_PANOS", "")
SIM = os.environ.get("VX_PANOS_SIM", "")
PROTOS = Protos()
USER = "admin"
PASSWORD = "s3cr3t p&ss=w+rd%21"

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


class ProviderCase(ProviderAssertions, unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="panos-load-")
        self.sockets = os.path.join(self.tmp, "sockets")
        os.mkdir(self.sockets)
        self.sanitizer_logs = os.path.join(self.tmp, "sanitizer")
        self.providers = []
        self.sims = []

    def tearDown(self):
        for p in self.providers:
            p.close()
        for s in self.sims:
            s.close()
        text = "".join(open(f, errors="replace").read() for f in glob.glob(self.sanitizer_logs + "*"))
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(text, "", "sanitizer report from the provider")

    def simulator(self, persona="firewall", version=None, args=()):
        sim = Simulator(SIM, PASSWORD, persona=persona, user=USER, version=version, args=args)
        self.sims.append(sim)
        return sim.start()

    def sanitizer_env(self, reuse_freed_memory=False):
        asan = os.environ.get("ASAN_OPTIONS", "detect_leaks=1") + ":log_path=" + self.sanitizer_logs
        if reuse_freed_memory:
            # No quarantine: freed memory is reused at once, as without the
            # sanitizer, so that the resident size follows what the process
            # keeps (at the price of catching fewer uses after a free).
            asan += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
        return {
            "ASAN_OPTIONS": asan,
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1") + ":log_path=" +
                             self.sanitizer_logs,
        }

    def provider(self, binary=None, env=None, args=(), reuse_freed_memory=False):
        """A provider process, not started yet."""
        e = self.sanitizer_env(reuse_freed_memory)
        e.update(env or {})
        p = host.Provider(binary or BINARY, PROTOS, args=args, env=e, socket_dir=self.sockets)
        for name in PROXY_VARIABLES:
            p.env.pop(name, None)
        self.providers.append(p)
        return p

    def started(self, binary=None, env=None, reuse_freed_memory=False):
        p = self.provider(binary, env, reuse_freed_memory=reuse_freed_memory)
        self.assertIsNotNone(p.start(), "no handshake line; stderr:\n" + p.stderr())
        p.connect()
        return p

    @staticmethod
    def callback(p, impl=None):
        """A fresh callback server: the broker hands each id out once."""
        return p.serve_callback(impl or Callback(PROTOS))

    def connect(self, p, sim, conn_id, **kw):
        return p.call("Connect", connect_request(PROTOS, sim.host, USER, PASSWORD, conn_id, self.callback(p), **kw))

    @staticmethod
    def logins(sim):
        """The number of logins a device saw (it is stopped for this)."""
        sim.stop()
        return len(sim.keys())
