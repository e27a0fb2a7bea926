"""Host-side helpers for the PAN-OS provider: the simulated device as a
process, the requests a host sends to the provider, and the values it reads
back.

    from panos_host import Simulator, connect_request, value_of

    with Simulator(sim_binary, password=secret) as sim:
        env = {"SSL_CERT_FILE": sim.ca_file}
        ...
        req = connect_request(protos, sim.host, "admin", secret, conn_id=1, callback_server=cb)
        res = provider.call("Connect", req)
"""

import os
import shutil
import signal
import struct
import subprocess
import tempfile
import threading

import grpc

import plugin_host

TYPE_NULL = "\x02"
TYPE_BOOL = "\x04"
TYPE_INT = "\x05"
TYPE_FLOAT = "\x06"
TYPE_STRING = "\x07"
TYPE_DICT = "\x0a"
TYPE_ARRAY = "\x19"
TYPE_MAP = "\x1a"

CREDENTIAL_PASSWORD = 1


class Simulator:
    """The simulated PAN-OS device (panos-sim) on 127.0.0.1.

    The password reaches it through the environment, never its command line.
    `keys()` lists the API keys it handed out; it is known once the device
    has stopped. `args` are more options of panos-sim, such as its fault
    modes (["--fault", "reset", "--fault-on", "system-info"])."""

    def __init__(self, binary, password, persona="firewall", user="admin", version=None, args=(), own_group=False):
        self.binary = binary
        # A process group of its own, as for plugin_host.Provider.
        self.own_group = own_group
        self.args = list(args)  # more options, such as the fault modes
        self.password = password
        self.persona = persona
        self.user = user
        self.version = version
        self.proc = None
        self.port = None
        self.dir = tempfile.mkdtemp(prefix="panos-sim-")
        self.ca_file = os.path.join(self.dir, "ca.pem")
        self.keys_file = os.path.join(self.dir, "keys.txt")
        self._stderr = bytearray()
        self._lock = threading.Lock()

    @property
    def host(self):
        return "127.0.0.1:%d" % self.port

    def start(self, timeout=30):
        self.launch()
        return self.ready(timeout)

    def launch(self):
        """Starts the process (start's first half)."""
        args = [self.binary, "--persona", self.persona, "--user", self.user, "--ca-file", self.ca_file,
                "--keys-file", self.keys_file]
        if self.version:
            args += ["--version", self.version]
        args += self.args
        env = dict(os.environ)
        env["PANOS_SIM_PASSWORD"] = self.password
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, process_group=0 if self.own_group else None)
        self._drain = threading.Thread(target=self._drain_stderr, daemon=True)
        self._drain.start()

    def ready(self, timeout=30):
        """Waits until a launched device listens (start's second half)."""
        lines = []
        reader = threading.Thread(target=lambda: lines.extend(
            [self.proc.stdout.readline(), self.proc.stdout.readline()]), daemon=True)
        reader.start()
        reader.join(timeout)
        if reader.is_alive() or len(lines) < 2 or not lines[0].strip():
            self.stop()
            raise plugin_host.HostError("panos-sim did not start: " + self.stderr())
        self.port = int(lines[0])
        return self

    def _drain_stderr(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            with self._lock:
                self._stderr.extend(chunk)

    def stderr(self):
        with self._lock:
            return bytes(self._stderr).decode(errors="replace")

    def stop(self, timeout=10):
        """Stops the device; its exit code (None when it was not running)."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self.proc.stdout.close()
        self._drain.join(5)
        if not self._drain.is_alive():
            self.proc.stderr.close()
        return code

    def keys(self):
        try:
            with open(self.keys_file) as f:
                return [line.strip() for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
        return False


# -- values ------------------------------------------------------------------


def string_primitive(protos, text):
    data = text.encode() if isinstance(text, str) else text
    return protos.new("vindlux.llx.Primitive", type=TYPE_STRING, value=data)


def bool_primitive(protos, b):
    return protos.new("vindlux.llx.Primitive", type=TYPE_BOOL, value=b"\x01" if b else b"\x00")


def _varint(data):
    n, shift = 0, 0
    for b in data:
        n |= (b & 0x7F) << shift
        shift += 7
        if not b & 0x80:
            break
    return n


def value_of(protos, p):
    """A primitive as a Python value: None, bool, int, float, str, list or
    dict (dict primitives carry their tree as encoded Primitive bytes)."""
    t = p.type
    if t == TYPE_NULL:
        return None
    if t == TYPE_STRING:
        return p.value.decode()
    if t == TYPE_DICT:
        if not p.value:
            return None
        return value_of(protos, protos.cls("vindlux.llx.Primitive").FromString(p.value))
    if t.startswith(TYPE_ARRAY):
        return [value_of(protos, e) for e in p.array]
    if t.startswith(TYPE_MAP):
        return {k: value_of(protos, v) for k, v in p.map.items()}
    if not p.value:
        return None
    if t == TYPE_BOOL:
        return p.value[:1] == b"\x01"
    if t == TYPE_INT:
        n = _varint(p.value)
        return (n >> 1) ^ -(n & 1)
    if t == TYPE_FLOAT:
        return struct.unpack("<d", p.value[:8])[0]
    raise plugin_host.HostError("cannot read a primitive of type %r" % t)


# -- requests ----------------------------------------------------------------


def parse_cli_request(protos, connector="pan-os", **flags):
    """A ParseCLIReq; str flags become string primitives, bool flags bool
    primitives, primitives are sent as given."""
    req = protos.plugin("ParseCLIReq", connector=connector)
    for name, value in flags.items():
        if isinstance(value, bool):
            req.flags[name].CopyFrom(bool_primitive(protos, value))
        elif isinstance(value, (str, bytes)):
            req.flags[name].CopyFrom(string_primitive(protos, value))
        else:
            req.flags[name].CopyFrom(value)
    return req


def connect_request(protos, host, user, password, conn_id, callback_server, insecure=None, parent=0,
                    connector="pan-os", platform=None, has_recording=False):
    """A ConnectReq for one PAN-OS connection whose credential is in the
    normalised form a host sends (the password in the secret)."""
    asset = protos.plugin("Asset")
    conf = asset.connections.add(id=conn_id, parent_connection_id=parent, host=host, type=connector)
    conf.credentials.add(type=CREDENTIAL_PASSWORD, user=user,
                         secret=password.encode() if isinstance(password, str) else password)
    if insecure is not None:
        conf.options["insecure"] = insecure
    if platform is not None:
        asset.platform.CopyFrom(platform)
    return protos.plugin("ConnectReq", asset=asset, callback_server=callback_server, has_recording=has_recording)


def get_data(provider, conn, resource, resource_id="", field=""):
    req = provider.protos.plugin("DataReq", connection=conn, resource=resource, resource_id=resource_id,
                                 field=field)
    return provider.call("GetData", req)


def read_field(provider, conn, resource, resource_id, field):
    """Creates the resource, then reads one field: (value, error text)."""
    get_data(provider, conn, resource)
    res = get_data(provider, conn, resource, resource_id, field)
    value = value_of(provider.protos, res.data) if res.HasField("data") else None
    return value, res.error


class ProviderAssertions:
    """Checks shared by the pan-os test cases (mixed into a TestCase)."""

    # How long a provider may take to shut down when asked.
    shutdown_timeout = 10

    def assertRpcError(self, details, fn, *args, **kw):
        """`fn` fails with the provider's error status and, unless
        `details` is None, exactly that text; returns the error."""
        with self.assertRaises(grpc.RpcError) as cm:
            fn(*args, **kw)
        self.assertEqual(cm.exception.code(), grpc.StatusCode.UNKNOWN, cm.exception.details())
        if details is not None:
            self.assertEqual(cm.exception.details(), details)
        return cm.exception

    def assertShutsDown(self, p):
        self.assertEqual(p.shutdown(timeout=self.shutdown_timeout), 0, "stderr:\n" + p.stderr())
