"""A provider whose host is gone. One host stopped reading: the stdio
stream is gone, so the pipe behind standard output fills up and a field
that writes to it blocks there, holding the stream's lock; when the
heartbeats stop as well, the provider still ends, with exit code 4. Another
host is killed, before or after the first heartbeat: the provider ends as
after a missed heartbeat all the same, with its socket folder."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import grpc

import plugin_host as host
from load_host import become_subreaper, kill_pid, wait_pid
from plugin_host import Callback, Protos

BINARY = os.environ.get("VX_TESTPROVIDER", "")
PROTOS = Protos()
HEARTBEAT_NS = 10**9
DYING_HOST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dying_host.py")


def sanitizer_env(logs):
    return {
        "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1") + ":log_path=" + logs,
        "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1") + ":log_path=" + logs,
    }


class HostLossCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plugin-hostloss-")
        self.logs = os.path.join(self.tmp, "sanitizer")

    def tearDown(self):
        text = "".join(open(f, errors="replace").read() for f in glob.glob(self.logs + "*"))
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(text, "", "sanitizer report from the provider")


class FullStandardOutput(HostLossCase):
    def setUp(self):
        super().setUp()
        self.p = host.Provider(BINARY, PROTOS, env=sanitizer_env(self.logs), socket_dir=self.tmp)

    def tearDown(self):
        self.p.close()
        super().tearDown()

    def call(self, method, **fields):
        req, _ = host.PLUGIN_METHODS[method]
        return self.p.call(method, PROTOS.plugin(req, **fields), timeout=10)

    def test_heartbeats_stop_while_a_write_to_stdout_blocks(self):
        p = self.p
        self.assertIsNotNone(p.start(), p.stderr())
        p.connect()
        conf = PROTOS.plugin("Config", id=1, host="h", type="testprovider")
        self.call("Connect", asset=PROTOS.plugin("Asset", connections=[conf]),
                  callback_server=p.serve_callback(Callback(PROTOS)))
        self.call("GetData", connection=1, resource="counter")

        # The host's connection goes, and with it the stdio stream; what is
        # left is a channel of its own that carries the heartbeats.
        p.close_channel()
        p.channel = p.dial()
        grpc.channel_ready_future(p.channel).result(timeout=10)
        self.call("Heartbeat", interval=HEARTBEAT_NS)
        beating = threading.Event()
        beating.set()

        def heartbeats():
            while beating.is_set():
                self.call("Heartbeat", interval=HEARTBEAT_NS)
                time.sleep(0.2)
        beats = threading.Thread(target=heartbeats, daemon=True)
        beats.start()

        flood = []
        t = threading.Thread(target=lambda: flood.append(
            self.call("GetData", connection=1, resource="counter", resource_id="default", field="flood")),
            daemon=True)
        t.start()
        t.join(1.5)
        self.assertTrue(t.is_alive(), "the write to standard output did not block: %r" % flood)

        # No more heartbeats: the last one's interval runs out.
        beating.clear()
        beats.join()
        stopped = time.monotonic()
        code = p.wait(15)
        self.assertEqual(code, 4, "stderr:\n" + p.stderr())
        self.assertLess(time.monotonic() - stopped, 5)



class KilledHost(HostLossCase):
    """The host is a process of its own (dying_host.py), killed with
    SIGKILL; this test process adopts the orphaned provider and sees how it
    ends."""

    def setUp(self):
        super().setUp()
        self.sockets = os.path.join(self.tmp, "sockets")
        os.mkdir(self.sockets)
        become_subreaper()

    def test_provider_ends_with_four_and_takes_its_socket(self):
        for name, args in (("before the first heartbeat", []), ("after the first heartbeat", ["heartbeat"])):
            with self.subTest(name):
                env = dict(os.environ)
                env.update(sanitizer_env(self.logs))
                dying = subprocess.Popen([sys.executable, DYING_HOST, BINARY, self.sockets] + args, env=env,
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                line = dying.stdout.readline().decode()
                if not line.startswith("provider "):
                    dying.kill()
                    self.fail("the host did not get going: %r\n%s" % (line, dying.communicate(timeout=10)[1].decode()))
                pid = int(line.split()[1])
                self.addCleanup(kill_pid, pid)
                self.assertEqual(len(os.listdir(self.sockets)), 1)
                killed = time.monotonic()
                dying.kill()
                dying.communicate(timeout=10)
                self.assertEqual(wait_pid(pid, 30), ("exit", 4))
                self.assertLess(time.monotonic() - killed, 5)
                self.assertEqual(os.listdir(self.sockets), [], "socket left behind")


if __name__ == "__main__":
    unittest.main()
