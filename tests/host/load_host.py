"""Host-side helpers for load and fault tests: many clients calling one
provider at once, the provider's resident size, and processes that outlive
the host that started them.

    from load_host import Clients, resident_kib

    with Clients(provider, 32) as clients:
        outcome = clients.run(plan)      # plan(client index, call index) -> Call
    outcome.failures                     # [] when every reply was as expected
    resident_kib(provider.proc.pid)      # {"VmRSS": ..., "RssAnon": ...}
"""

import ctypes
import os
import signal
import threading
import time

import grpc

import plugin_host

PR_SET_CHILD_SUBREAPER = 36


def resident_kib(pid):
    """VmRSS, RssAnon and RssFile of a process, in KiB, from /proc."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                out[name] = int(rest.split()[0])
    return out


def ca_bundle(simulators, path):
    """One file holding the certificates of every simulated device, for
    SSL_CERT_FILE."""
    with open(path, "w") as out:
        for sim in simulators:
            with open(sim.ca_file) as f:
                out.write(f.read())
    return path


def become_subreaper():
    """Orphaned descendants of this process become its children (so that
    it can wait for a provider whose host was killed)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def wait_pid(pid, timeout):
    """How a child ended: ("exit", code) or ("signal", number), or None
    when it still runs after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return ("gone", None)
        if done == pid:
            if os.WIFSIGNALED(status):
                return ("signal", os.WTERMSIG(status))
            return ("exit", os.WEXITSTATUS(status))
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.02)


def kill_pid(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    wait_pid(pid, 10)


class Call:
    """One call of a plan: the provider method, its request, and a check of
    the reply (returns an error text, or None when the reply is right).
    `fails_with` expects the call to fail with this gRPC detail text."""

    __slots__ = ("method", "request", "check", "fails_with")

    def __init__(self, method, request, check=None, fails_with=None):
        self.method = method
        self.request = request
        self.check = check
        self.fails_with = fails_with


class Outcome:
    def __init__(self):
        self.calls = 0  # calls that returned (a reply or an error)
        self.by_method = {}
        self.failures = []  # (client, index, method, what went wrong)
        self.seconds = 0.0


class Clients:
    """`count` clients of one provider, each on a channel (and so an HTTP/2
    connection) of its own."""

    def __init__(self, provider, count, timeout=60):
        self.provider = provider
        self.timeout = timeout
        self.channels = [provider.dial() for _ in range(count)]
        protos = provider.protos
        self._stubs = []
        for ch in self.channels:
            stubs = {}
            for method, (req, res) in plugin_host.PLUGIN_METHODS.items():
                stubs[method] = ch.unary_unary(
                    "/%s/%s" % (plugin_host.PLUGIN_SERVICE, method),
                    request_serializer=lambda m: m.SerializeToString(),
                    response_deserializer=protos.cls("vindlux.providers.v1." + res).FromString)
            self._stubs.append(stubs)

    def run(self, plan, calls_per_client):
        """Runs `plan(client, index)` for every index below calls_per_client
        on every client at once; a plan that returns a list runs its calls
        in order. Returns the Outcome."""
        outcome = Outcome()
        lock = threading.Lock()
        start = threading.Barrier(len(self._stubs) + 1)

        def client(i):
            stubs = self._stubs[i]
            done = 0
            counts = {}
            failures = []
            start.wait()
            for n in range(calls_per_client):
                planned = plan(i, n)
                for call in planned if isinstance(planned, list) else [planned]:
                    counts[call.method] = counts.get(call.method, 0) + 1
                    try:
                        reply = stubs[call.method](call.request, timeout=self.timeout)
                    except grpc.RpcError as e:
                        done += 1
                        if call.fails_with is None or e.details() != call.fails_with:
                            failures.append((i, n, call.method, "%s: %s" % (e.code(), e.details())))
                        continue
                    done += 1
                    if call.fails_with is not None:
                        failures.append((i, n, call.method, "succeeded, expected " + call.fails_with))
                        continue
                    wrong = call.check(reply) if call.check else None
                    if wrong:
                        failures.append((i, n, call.method, wrong))
            with lock:
                outcome.calls += done
                for m, c in counts.items():
                    outcome.by_method[m] = outcome.by_method.get(m, 0) + c
                outcome.failures.extend(failures)

        threads = [threading.Thread(target=client, args=(i,), daemon=True) for i in range(len(self._stubs))]
        for t in threads:
            t.start()
        start.wait()
        began = time.monotonic()
        for t in threads:
            t.join()
        outcome.seconds = time.monotonic() - began
        return outcome

    def close(self):
        for ch in self.channels:
            ch.close()
        self.channels = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
