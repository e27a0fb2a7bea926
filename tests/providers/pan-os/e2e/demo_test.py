"""The main job's inner script (scripts/demo.py), run as scripts/run.sh runs
it: against the simulated device, and against a device that refuses the
connection (a closed port on 127.0.0.1), and ended early as a user ends it
(Ctrl-C from Python's start on, SIGTERM, a hangup, a reader of its output
that goes, Ctrl-D or Ctrl-C at the password prompt). Every way the provider
is shut down through the controller and nothing is left in the temporary
folder (the provider's socket, the host's callback sockets, the simulated
device's files). Also the options and settings run.sh refuses before it
installs or builds anything."""

import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import panos_host

BINARY = os.environ.get("VX_PANOS", "")
SIM = os.environ.get("VX_PANOS_SIM", "")
DESCRIPTORS = os.environ.get("VX_HOST_DESCRIPTORS", "")
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "scripts")
DEMO = os.path.join(SCRIPTS, "demo.py")
RUN = os.path.join(SCRIPTS, "run.sh")

SHUT_DOWN = "Provider shut down (exit code 0)"
STILL_CONNECTING = "demo: still connecting to "


def without_progress(stderr):
    """Standard error without the line that a Connect which takes long
    writes (a busy machine may take that long)."""
    return "".join(line for line in stderr.splitlines(True) if not line.startswith(STILL_CONNECTING))


def closed_port():
    """A port of 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def demo_env(tmp, env):
    e = {k: v for k, v in os.environ.items() if not k.startswith("PANOS_")}
    e.update(env)
    # Everything the demo and the provider make goes here.
    e["TMPDIR"] = tmp
    return e


DEMO_ARGS = [sys.executable, DEMO, "--provider", BINARY, "--sim", SIM, "--descriptors", DESCRIPTORS]


class Demo(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="panos-demo-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run_demo(self, env, args=()):
        return subprocess.run(DEMO_ARGS + list(args), env=demo_env(self.tmp, env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120)

    def test_runs(self):
        port = closed_port()
        refused = "demo: Connect failed: could not create PAN-OS API client: "
        cases = [
            # name, environment, options, exit code, the error line and the
            # device it names, what stdout shows
            ("simulated firewall", {}, [], 0, None, None, ["asset.purl", "pkg:platform/pan-os@10.1.3"]),
            # A boolean setting in any case.
            ("refused connection", {"PANOS_HOST": "127.0.0.1:%d" % port, "PANOS_PASSWORD": "x",
                                    "PANOS_INSECURE": "YES"}, [], 1, refused,
             "127.0.0.1:%d" % port, ["ParseCLI: one connection", "certificate not verified"]),
            # As a browser shows it: the scheme and the "/" are read off.
            ("refused connection named by its https:// address", {"PANOS_PASSWORD": "x"},
             ["--host", "https://127.0.0.1:%d/" % port], 1, refused, '"https://127.0.0.1:%d/api"' % port,
             ["ParseCLI: one connection of type pan-os to 127.0.0.1:%d," % port]),
        ]
        for name, env, args, code, error, device, shown in cases:
            with self.subTest(name):
                proc = self.run_demo(env, args)
                what = "stdout:\n%s\nstderr:\n%s" % (proc.stdout, proc.stderr)
                self.assertEqual(proc.returncode, code, what)
                stderr = without_progress(proc.stderr)
                if error is None:
                    self.assertEqual(stderr, "", what)
                else:
                    lines = stderr.splitlines()
                    self.assertEqual(len(lines), 1, what)
                    self.assertTrue(lines[0].startswith(error), what)
                    self.assertIn(device, lines[0], what)
                    # The one line says it: the failure is not repeated on
                    # standard output.
                    self.assertNotIn("failed", proc.stdout, what)
                for text in shown:
                    self.assertIn(text, proc.stdout, what)
                self.assertIn(SHUT_DOWN, proc.stdout.splitlines(), what)
                self.assertEqual(os.listdir(self.tmp), [], what)

    def test_devices_refused_before_anything_starts(self):
        # The error line of demo.py (through argparse) and of run.sh, which
        # refuses before it installs or builds.
        how = "is host[:port] or https://host[:port], not "
        cases = [
            # options, environment, the error
            (["--host", ""], {}, "--host needs a value"),
            (["--host="], {}, "--host needs a value"),
            ([], {"PANOS_HOST": ""}, "PANOS_HOST needs a value; unset it for the simulated device"),
            (["--host", "http://fw.example.net"], {}, "--host " + how + "http://fw.example.net"),
            (["--host=ftp://fw.example.net/"], {}, "--host " + how + "ftp://fw.example.net/"),
            (["--host", "https://fw.example.net/api"], {}, "--host " + how + "https://fw.example.net/api"),
            ([], {"PANOS_HOST": "https://"}, "PANOS_HOST " + how + "https://"),
            # Only the usual spellings of a boolean are taken.
            ([], {"PANOS_INSECURE": "TRUEISH"},
             "PANOS_INSECURE is 1/0, true/false, yes/no or on/off, not TRUEISH"),
        ]
        for args, env, error in cases:
            for script in ("demo.py", "run.sh"):
                with self.subTest(script=script, args=args, env=env):
                    if script == "demo.py":
                        proc = self.run_demo(env, args)
                    else:
                        proc = subprocess.run([RUN] + args, env=demo_env(self.tmp, env), stdin=subprocess.DEVNULL,
                                              capture_output=True, text=True, timeout=60)
                    what = "stdout:\n%s\nstderr:\n%s" % (proc.stdout, proc.stderr)
                    self.assertEqual(proc.returncode, 2, what)
                    self.assertIn("run.sh: " if script == "run.sh" else "run.sh: error: ", proc.stderr, what)
                    self.assertIn(error + "\n", proc.stderr, what)
                    self.assertEqual(proc.stdout, "", what)
                    self.assertEqual(os.listdir(self.tmp), [], what)


class Output:
    """The lines a running demo wrote to one of its pipes, read as they come."""

    def __init__(self, pipe):
        self.lines = []
        self._cv = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        with pipe:
            for line in pipe:
                with self._cv:
                    self.lines.append(line)
                    self._cv.notify_all()
        with self._cv:
            self.lines.append(None)
            self._cv.notify_all()

    def wait_for(self, text, timeout=60):
        """Whether a line holding `text` came (False once the pipe ended)."""
        with self._cv:
            return self._cv.wait_for(lambda: any(line is None or text in line for line in self.lines), timeout) and \
                any(line is not None and text in line for line in self.lines)

    def text(self):
        self._thread.join(30)
        with self._cv:
            return "".join(line for line in self.lines if line is not None)


def terminal_until(master, text, timeout=60):
    """What a terminal's other end shows until `text` (None: until the
    last process that holds it has closed it)."""
    shown = b""
    deadline = time.monotonic() + timeout
    while text is None or text not in shown:
        if time.monotonic() > deadline:
            raise AssertionError("the terminal showed only %r" % shown)
        if not select.select([master], [], [], max(0, deadline - time.monotonic()))[0]:
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # EIO: the other end is closed
            chunk = b""
        if not chunk:
            if text is None:
                return shown
            raise AssertionError("the terminal closed after %r" % shown)
        shown += chunk
    return shown


class Interrupts(unittest.TestCase):
    """The demo ended early, each way in the middle of its work: its exit
    code, no traceback, the provider shut down and nothing left behind. It
    runs in a session of its own, as in a terminal, and the signals of a
    terminal go to its whole process group."""

    STALL_PASSWORD = "the stalled device's password"

    @classmethod
    def setUpClass(cls):
        # Every answer of this device comes 3 s late: a Connect in progress
        # is easy to catch.
        cls.stalled = panos_host.Simulator(SIM, cls.STALL_PASSWORD, args=["--stall-ms", "3000"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.stalled.close()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="panos-demo-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_demo(self, stalled):
        env = {}
        if stalled:
            env = {"PANOS_HOST": self.stalled.host, "PANOS_PASSWORD": self.STALL_PASSWORD,
                   "SSL_CERT_FILE": self.stalled.ca_file}
        # As run.sh starts it: SIGINT blocked until the handlers are there.
        proc = subprocess.Popen(["env", "--block-signal=INT"] + DEMO_ARGS, env=demo_env(self.tmp, env),
                                stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc

    def left_behind(self):
        """What the demo left: the files in its temporary folder and the
        processes that still run with it as their temporary folder."""
        files = sorted(os.path.relpath(os.path.join(d, n), self.tmp)
                       for d, dirs, names in os.walk(self.tmp) for n in dirs + names)
        mark = ("TMPDIR=" + self.tmp).encode()
        procs = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if mark in f.read().split(b"\0"):
                        procs.append(pid)
            except OSError:
                pass
        return files, procs

    def test_signals(self):
        cases = [
            # name, against the stalled device, the line (on stdout or
            # stderr) to wait for, the signal, sent to the process group,
            # the exit code
            ("Ctrl-C during a slow Connect", True, STILL_CONNECTING, signal.SIGINT, True, 130),
            ("SIGTERM during a slow Connect", True, STILL_CONNECTING, signal.SIGTERM, False, 143),
            ("hangup during a slow Connect", True, STILL_CONNECTING, signal.SIGHUP, True, 129),
            ("SIGTERM as the simulated device starts", False, "Simulated PAN-OS", signal.SIGTERM, False, 143),
            ("Ctrl-C as the provider starts", False, "Simulated PAN-OS", signal.SIGINT, True, 130),
        ]
        for name, stalled, line, sig, group, code in cases:
            with self.subTest(name):
                proc = self.start_demo(stalled)
                out, err = Output(proc.stdout), Output(proc.stderr)
                if not (err if line == STILL_CONNECTING else out).wait_for(line):
                    self.fail("no %r; stdout:\n%s\nstderr:\n%s" % (line, out.text(), err.text()))
                if group:
                    os.killpg(proc.pid, sig)
                else:
                    proc.send_signal(sig)
                proc.wait(60)
                what = "stdout:\n%s\nstderr:\n%s" % (out.text(), err.text())
                self.assertEqual(proc.returncode, code, what)
                self.assertNotIn("Traceback", err.text(), what)
                if stalled:
                    # The provider had started: it was shut down as after a
                    # session, and the slow Connect was said once.
                    self.assertIn(SHUT_DOWN, out.text().splitlines(), what)
                    self.assertEqual(err.text().count(STILL_CONNECTING), 1, what)
                self.assertEqual(self.left_behind(), ([], []), what)

    def test_ctrl_c_at_the_start(self):
        # From Python's start on, through the imports and the simulated
        # device's start. A warm demo against its own device can be done in
        # 0.3 s, so the last case connects to the stalled one: it is still
        # running when the signal comes.
        for delay in (0, 0.05, 0.15, 0.3):
            with self.subTest(delay=delay):
                proc = self.start_demo(stalled=delay >= 0.3)
                time.sleep(delay)
                os.killpg(proc.pid, signal.SIGINT)
                out, err = proc.communicate(timeout=60)
                what = "stdout:\n%s\nstderr:\n%s" % (out, err)
                # Before env blocked SIGINT, the signal ended it as quietly.
                self.assertIn(proc.returncode, (130, -signal.SIGINT), what)
                self.assertEqual(without_progress(err), "", what)
                self.assertEqual(self.left_behind(), ([], []), what)

    def test_the_password_prompt(self):
        # On a terminal of its own: Ctrl-D gives no password, Ctrl-C ends
        # the demo. Each ends quietly, before any provider started.
        for key, code, said in ((b"\x04", 1, "demo: no password given"), (b"\x03", 130, None)):
            with self.subTest(key=key):
                master, slave = pty.openpty()
                env = demo_env(self.tmp, {"PANOS_HOST": "127.0.0.1:%d" % closed_port()})
                proc = subprocess.Popen(DEMO_ARGS, env=env, stdin=slave, stdout=slave, stderr=slave,
                                        start_new_session=True,
                                        preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
                self.addCleanup(lambda: proc.poll() is None and proc.kill())
                os.close(slave)
                shown = terminal_until(master, b"Password of admin on ")
                os.write(master, key)
                shown += terminal_until(master, None)
                os.close(master)
                proc.wait(60)
                text = shown.decode(errors="replace")
                self.assertEqual(proc.returncode, code, text)
                self.assertNotIn("Traceback", text)
                lines = [line for line in text.replace("\r", "").split("\n") if line.strip()]
                self.assertTrue(lines[0].startswith("Password of admin on "), text)
                # What follows the prompt starts on a line of its own.
                self.assertEqual(lines[1:], [said] if said else [], text)
                self.assertEqual(self.left_behind(), ([], []), text)

    def test_reader_of_the_output_goes(self):
        # As `run.sh | head -3`: the demo notices at its next line and ends
        # quietly, as a program killed by SIGPIPE, with the provider shut
        # down and the simulated device stopped.
        proc = self.start_demo(stalled=False)
        err = Output(proc.stderr)
        lines = [proc.stdout.readline() for _ in range(3)]
        proc.stdout.close()
        proc.wait(60)
        what = "stdout:\n%s\nstderr:\n%s" % ("".join(lines), err.text())
        self.assertTrue(lines[2].startswith("ParseCLI: "), what)
        self.assertEqual(proc.returncode, 128 + signal.SIGPIPE, what)
        self.assertEqual(without_progress(err.text()), "", what)
        self.assertEqual(self.left_behind(), ([], []), what)


if __name__ == "__main__":
    unittest.main()
