"""The main job's inner script (scripts/demo.py), run as scripts/run.sh runs
it: against the simulated device, and against a device that refuses the
connection (a closed port on 127.0.0.1). Either way the provider is shut
down through the controller and nothing is left in the temporary folder
(the provider's socket folder, the host's callback sockets, the simulated
device's files)."""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

BINARY = os.environ.get("VX_PANOS", "")
SIM = os.environ.get("VX_PANOS_SIM", "")
DESCRIPTORS = os.environ.get("VX_HOST_DESCRIPTORS", "")
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts", "demo.py")

SHUT_DOWN = "Provider shut down (exit code 0)"


def closed_port():
    """A port of 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="panos-demo-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_demo(self, env):
        e = {k: v for k, v in os.environ.items() if not k.startswith("PANOS_")}
        e.update(env)
        # Everything the demo and the provider make goes here.
        e["TMPDIR"] = self.tmp
        proc = subprocess.run([sys.executable, DEMO, "--provider", BINARY, "--sim", SIM, "--descriptors", DESCRIPTORS],
                              env=e, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
        return proc

    def test_runs(self):
        cases = [
            # name, environment, exit code, the error line, what stdout shows
            ("simulated firewall", {}, 0, None, ["asset.purl", "pkg:platform/pan-os@10.1.3"]),
            ("refused connection", {"PANOS_HOST": "127.0.0.1:%d" % closed_port(), "PANOS_PASSWORD": "x"}, 1,
             "demo: Connect failed: could not create PAN-OS API client: ", ["ParseCLI: one connection"]),
        ]
        for name, env, code, error, shown in cases:
            with self.subTest(name):
                proc = self.run_demo(env)
                what = "stdout:\n%s\nstderr:\n%s" % (proc.stdout, proc.stderr)
                self.assertEqual(proc.returncode, code, what)
                if error is None:
                    self.assertEqual(proc.stderr, "", what)
                else:
                    lines = proc.stderr.splitlines()
                    self.assertEqual(len(lines), 1, what)
                    self.assertTrue(lines[0].startswith(error), what)
                    self.assertIn(env["PANOS_HOST"], lines[0], what)
                    # The one line says it: the failure is not repeated on
                    # standard output.
                    self.assertNotIn("failed", proc.stdout, what)
                for text in shown:
                    self.assertIn(text, proc.stdout, what)
                self.assertIn(SHUT_DOWN, proc.stdout.splitlines(), what)
                self.assertEqual(os.listdir(self.tmp), [], what)


if __name__ == "__main__":
    unittest.main()
