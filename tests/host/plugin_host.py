"""A test host for provider processes.

It drives a provider binary as the framework's host does: it starts the
process with the plugin environment, reads the handshake line, dials the Unix
socket (with mutual TLS when asked), opens the stdio stream and the broker
stream, serves the host's callback service for a connect and announces it on
the broker, calls the provider's methods and ends with the controller's
Shutdown, after which it checks how the process ended. With multiplex set to
a boolean true it makes one connection to the socket and runs every gRPC
connection in a yamux session there (yamux.py), pairing the provider's
callback connections with their ids by knocks on the broker stream.

It runs on Debian's python3-grpcio and python3-protobuf (/usr/bin/python3)
and shares no code with the provider. Message types come from a descriptor
set that the build writes (environment variable VX_HOST_DESCRIPTORS).

    from plugin_host import Protos, Provider, Callback

    protos = Protos()
    with Provider(binary, protos) as p:
        p.start()
        p.connect()
        res = p.call("ParseCLI", protos.new("vindlux.providers.v1.ParseCLIReq"))
        code = p.shutdown()
"""

import base64
import datetime
import os
import queue
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from concurrent import futures

# Everything is imported here, before any test runs: an import in the middle
# of a test can be interrupted by a finalizer (of a channel of an earlier
# test) that imports as well, and Python 3.11's import lock fails that with a
# KeyError. grpc imports the modules of its channels, servers and futures
# on their first use.
import grpc
import grpc._channel  # noqa: F401
import grpc._server  # noqa: F401
import grpc._utilities  # noqa: F401
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

import yamux

# Shared with the provider (src/providers-sdk/v1/plugin/transport/handshake.h).
MAGIC_COOKIE_KEY = "BASIC_PLUGIN"
MAGIC_COOKIE_VALUE = "c7Vx2pLq9RtM4wNz8KbF3hYs6GdJ1e"

PLUGIN_SERVICE = "vindlux.providers.v1.ProviderPlugin"
CALLBACK_SERVICE = "vindlux.providers.v1.ProviderCallback"

# The texts a Go boolean reads as true ("PLUGIN_MULTIPLEX_GRPC", field 7).
_TRUE = ("1", "t", "T", "TRUE", "true", "True")

MAX_MESSAGE = 2147483647
_CHANNEL_OPTIONS = [
    ("grpc.max_send_message_length", MAX_MESSAGE),
    ("grpc.max_receive_message_length", MAX_MESSAGE),
    ("grpc.enable_http_proxy", 0),
]

# Request and reply types of the provider service, by method.
PLUGIN_METHODS = {
    "Heartbeat": ("HeartbeatReq", "HeartbeatRes"),
    "ParseCLI": ("ParseCLIReq", "ParseCLIRes"),
    "Connect": ("ConnectReq", "ConnectRes"),
    "Disconnect": ("DisconnectReq", "DisconnectRes"),
    "MockConnect": ("ConnectReq", "ConnectRes"),
    "Shutdown": ("ShutdownReq", "ShutdownRes"),
    "GetData": ("DataReq", "DataRes"),
    "StoreData": ("StoreReq", "StoreRes"),
}


def ready_or_raise(channel, timeout):
    """As grpc.channel_ready_future(channel).result(timeout), but it returns
    or raises (grpc.FutureTimeoutError, or an exception of the caller's, as
    when the wait is interrupted) only once gRPC's thread that watches the
    channel has read its state the first time: that thread fails with a
    traceback if the channel is closed before."""
    seen, ready = threading.Event(), threading.Event()

    def update(connectivity):
        seen.set()
        if connectivity is grpc.ChannelConnectivity.READY:
            ready.set()

    channel.subscribe(update, try_to_connect=True)
    try:
        if not ready.wait(timeout):
            raise grpc.FutureTimeoutError()
    finally:
        seen.wait(5)
        channel.unsubscribe(update)


class HostError(Exception):
    """The provider did not behave as a host expects."""


class Protos:
    """Message classes from a serialized FileDescriptorSet."""

    def __init__(self, path=None):
        path = path or os.environ.get("VX_HOST_DESCRIPTORS")
        if not path:
            raise HostError("VX_HOST_DESCRIPTORS is not set")
        with open(path, "rb") as f:
            fds = descriptor_pb2.FileDescriptorSet.FromString(f.read())
        self.pool = descriptor_pool.DescriptorPool()
        for fdp in fds.file:
            self.pool.Add(fdp)
        self._factory = message_factory.MessageFactory(self.pool)
        self._classes = {}

    def cls(self, full_name):
        c = self._classes.get(full_name)
        if c is None:
            c = self._factory.GetPrototype(self.pool.FindMessageTypeByName(full_name))
            self._classes[full_name] = c
        return c

    def new(self, full_name, **fields):
        return self.cls(full_name)(**fields)

    def plugin(self, short_name, **fields):
        """A message of the vindlux.providers.v1 package."""
        return self.new("vindlux.providers.v1." + short_name, **fields)


class HostCertificate:
    """A self-signed P-521 certificate authority for "localhost", as a host
    makes one for mutual TLS."""

    def __init__(self):
        key = ec.generate_private_key(ec.SECP521R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
        now = datetime.datetime.now(datetime.timezone.utc)
        cert = (
            x509.CertificateBuilder()
            .subject_name(name)
            .issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(seconds=30))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(
                x509.KeyUsage(
                    digital_signature=True, content_commitment=False, key_encipherment=True,
                    data_encipherment=False, key_agreement=True, key_cert_sign=True, crl_sign=False,
                    encipher_only=False, decipher_only=False),
                critical=True)
            .add_extension(
                x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH, ExtendedKeyUsageOID.SERVER_AUTH]),
                critical=False)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
            .sign(key, hashes.SHA512())
        )
        self.cert_pem = cert.public_bytes(serialization.Encoding.PEM)
        self.key_pem = key.private_bytes(
            serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption())


class Callback:
    """The host's side of ProviderCallback. Override the methods; each
    takes the request message and returns the reply message (or raises)."""

    def __init__(self, protos):
        self.protos = protos
        self.calls = []  # (method, request) in arrival order

    def collect(self, req):
        return self.protos.plugin("CollectRes")

    def get_recording(self, req):
        return self.protos.plugin("ResourceData")

    def get_data(self, req):
        return self.protos.plugin("DataRes")


class Handshake:
    def __init__(self, line):
        self.line = line
        self.fields = line.strip().split("|")
        if len(self.fields) < 6:
            raise HostError("Unrecognized remote plugin message: " + line)
        self.core_version = int(self.fields[0])
        self.app_version = int(self.fields[1])
        self.network = self.fields[2]
        self.address = self.fields[3]
        self.protocol = self.fields[4]
        self.cert_field = self.fields[5]
        self.cert_der = b""
        if self.cert_field:
            padded = self.cert_field + "=" * (-len(self.cert_field) % 4)
            self.cert_der = base64.b64decode(padded, validate=True)
        self.multiplex = self.fields[6] if len(self.fields) > 6 else None

    @property
    def cert_pem(self):
        return ssl.DER_cert_to_PEM_cert(self.cert_der).encode() if self.cert_der else b""


class Provider:
    """One provider process, driven as a host drives it."""

    def __init__(self, binary, protos, args=(), tls=False, env=None, inherit_env=True, cookie=MAGIC_COOKIE_VALUE,
                 versions="1", multiplex=None, socket_dir=None, socket_group=None, client_cert_pem=None,
                 own_group=False, umask=-1):
        self.binary = binary
        # The process's umask; -1: this one's.
        self.umask = umask
        # A process group of its own: the signals of the host's terminal
        # (Ctrl-C, hangup) reach the host only, which ends the provider
        # itself.
        self.own_group = own_group
        self.protos = protos
        self.args = list(args)
        self.tls = tls
        self.host_cert = HostCertificate() if tls else None
        self.proc = None
        self.handshake = None
        self.channel = None
        self.stdout_data = bytearray()  # what arrived on the stdio stream, by channel
        self.stderr_data = bytearray()
        self.stderr_text = bytearray()  # the process's own standard error
        self.broker_received = []
        self._lock = threading.Lock()
        self._threads = []
        self._broker_out = None
        self._broker_call = None
        self._stdio_call = None
        self._callbacks = []  # (server, directory)
        self._next_id = 0
        # Multiplexing: what the host asked for, the session, the relay its
        # channels ride on, the callback listeners by id, the ids whose knock
        # was acknowledged and whose stream has not arrived yet, and every
        # knock the provider sent (ids in order).
        self.multiplex = multiplex in _TRUE
        self.session = None
        self.relay = None
        self._knock_listeners = {}
        self._knocked = []
        self.knocks = []

        e = dict(os.environ) if inherit_env else {}
        for k in list(e):
            if k.startswith("PLUGIN_") or k == MAGIC_COOKIE_KEY:
                del e[k]
        if cookie is not None:
            e[MAGIC_COOKIE_KEY] = cookie
        if versions is not None:
            e["PLUGIN_PROTOCOL_VERSIONS"] = versions
        if multiplex is not None:
            e["PLUGIN_MULTIPLEX_GRPC"] = multiplex
        if socket_dir is not None:
            e["PLUGIN_UNIX_SOCKET_DIR"] = socket_dir
        if socket_group is not None:
            e["PLUGIN_UNIX_SOCKET_GROUP"] = socket_group
        if client_cert_pem is not None:
            e["PLUGIN_CLIENT_CERT"] = client_cert_pem
        elif tls:
            e["PLUGIN_CLIENT_CERT"] = self.host_cert.cert_pem.decode()
        e.update(env or {})
        self.env = e

    # -- process ---------------------------------------------------------

    def start(self, timeout=60):
        """Starts the process and reads its handshake line. Returns the
        Handshake, or None when the process ended without one."""
        self.launch()
        return self.read_handshake(timeout)

    def launch(self):
        """Starts the process (start's first half)."""
        self.proc = subprocess.Popen([self.binary] + self.args, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     process_group=0 if self.own_group else None, umask=self.umask)
        self._stderr_drain = self._spawn(self._drain_stderr)

    def read_handshake(self, timeout=60):
        """Reads the handshake line of a launched process (start's second
        half): the Handshake, or None when the process ended without one."""
        line = self._read_line(timeout)
        self._spawn(self._drain_stdout)
        if not line:
            return None
        self.handshake = Handshake(line.decode())
        return self.handshake

    def _spawn(self, fn, *args):
        t = threading.Thread(target=fn, args=args, daemon=True)
        t.start()
        self._threads.append(t)
        return t

    def _read_line(self, timeout):
        box = []
        t = threading.Thread(target=lambda: box.append(self.proc.stdout.readline()), daemon=True)
        t.start()
        t.join(timeout)
        if t.is_alive():
            raise HostError("timeout waiting for the handshake line")
        return box[0]

    def _drain_stdout(self):
        # Anything after the handshake line is read and dropped, as a host does.
        for _ in iter(lambda: self.proc.stdout.read(4096), b""):
            pass

    def _drain_stderr(self):
        for chunk in iter(lambda: self.proc.stderr.read1(4096), b""):
            with self._lock:
                self.stderr_text.extend(chunk)

    def stderr(self):
        """What the process wrote to its standard error so far, as far as it
        has been read; all of it once wait() has seen the process end."""
        with self._lock:
            return bytes(self.stderr_text).decode(errors="replace")

    def wait_for_stderr(self, want, timeout=10):
        """Whether `want` shows on the standard error within `timeout`: it is
        read by a thread of its own, which may lag behind what the host
        sees on the other channels."""
        deadline = time.monotonic() + timeout
        while True:
            if want in self.stderr():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.02)

    def wait(self, timeout):
        """The exit code, or None when the process still runs after timeout."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        # The end of the process is not yet the end of its standard error.
        self._stderr_drain.join(5)
        return code

    def run_to_end(self, timeout=30):
        """For processes that end on their own before a handshake: the exit
        code, once standard error has been read to its end."""
        self.start(timeout)
        code = self.wait(timeout)
        for t in self._threads:
            t.join(5)
        return code

    def signal(self, sig=signal.SIGINT):
        self.proc.send_signal(sig)

    def terminate(self, timeout=5):
        """Ends the process with SIGTERM, as the end of a host's session does
        when it cannot reach the controller. Returns the exit code, or None
        if the process outlived `timeout` (it is then killed)."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        code = self.wait(timeout)
        if code is None:
            self.kill()
        return code

    def kill(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    # -- connection ------------------------------------------------------

    def _credentials(self):
        return grpc.ssl_channel_credentials(root_certificates=self.handshake.cert_pem,
                                            private_key=self.host_cert.key_pem,
                                            certificate_chain=self.host_cert.cert_pem)

    def dial(self, credentials=None):
        """A new channel to the provider's socket (multiplexed: a channel whose
        connections are new streams of the session)."""
        target = self.relay.target if self.relay else "unix:" + self.handshake.address
        if self.tls or credentials is not None:
            opts = _CHANNEL_OPTIONS + [("grpc.ssl_target_name_override", "localhost")]
            return grpc.secure_channel(target, credentials or self._credentials(), options=opts)
        return grpc.insecure_channel(target, options=_CHANNEL_OPTIONS)

    def connect(self, timeout=10):
        """Dials the socket and opens the broker and stdio streams."""
        if self.handshake is None:
            raise HostError("no handshake")
        if self.handshake.network != "unix" or self.handshake.protocol != "grpc":
            raise HostError("unexpected handshake: " + self.handshake.line)
        if self.multiplex:
            self._start_session()
        self.channel = self.dial()
        ready_or_raise(self.channel, timeout)

        self._broker_out = queue.Queue()
        conn_info = self.protos.cls("plugin.ConnInfo")

        def outgoing():
            while True:
                item = self._broker_out.get()
                if item is None:
                    return
                yield item

        start_stream = self.channel.stream_stream(
            "/plugin.GRPCBroker/StartStream", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=conn_info.FromString)
        self._broker_call = start_stream(outgoing())
        self._spawn(self._read_broker)

        stream_stdio = self.channel.unary_stream(
            "/plugin.GRPCStdio/StreamStdio", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=self.protos.cls("plugin.StdioData").FromString)
        self._stdio_call = stream_stdio(self.protos.new("google.protobuf.Empty"))
        self._spawn(self._read_stdio)

    def _read_broker(self):
        try:
            for msg in self._broker_call:
                with self._lock:
                    self.broker_received.append(msg)
                if self.multiplex and msg.HasField("knock") and msg.knock.knock and not msg.knock.ack:
                    self._answer_knock(msg.service_id)
        except grpc.RpcError:
            pass

    # -- multiplexing ----------------------------------------------------

    def _start_session(self):
        if self.handshake.multiplex not in _TRUE:
            raise HostError("plugin does not support the feature: " + self.handshake.line)
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(self.handshake.address)
        self.session = yamux.Session(sock, client=True)
        self.relay = yamux.Relay(self.session)
        self._spawn(self._accept_streams)

    def _answer_knock(self, broker_id):
        # The listener is marked before the answer goes out: the provider
        # opens its stream as soon as it reads the answer.
        error = ""
        with self._lock:
            self.knocks.append(broker_id)
            if broker_id in self._knock_listeners:
                self._knocked.append(broker_id)
            else:
                error = "no listener for id %d" % broker_id
        self._broker_out.put(self.protos.new("plugin.ConnInfo", service_id=broker_id,
                                             knock=self.protos.new("plugin.ConnInfo.Knock", knock=True, ack=True,
                                                                   error=error)))

    def _accept_streams(self):
        # Streams the provider opens go to the listener whose knock came
        # first; one that no knock announced is refused.
        while True:
            st = self.session.accept()
            if st is None:
                return
            with self._lock:
                broker_id = self._knocked.pop(0) if self._knocked else None
                path = self._knock_listeners.get(broker_id)
            if path is None:
                st.reset()
                continue
            conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                conn.connect(path)
            except OSError:
                conn.close()
                st.reset()
                continue
            yamux.relay(st, conn)

    def _read_stdio(self):
        try:
            for rec in self._stdio_call:
                with self._lock:
                    if rec.channel == 1:
                        self.stdout_data.extend(rec.data)
                    elif rec.channel == 2:
                        self.stderr_data.extend(rec.data)
        except grpc.RpcError:
            pass

    def stdio(self):
        """(stdout bytes, stderr bytes) received over the stdio stream."""
        with self._lock:
            return bytes(self.stdout_data), bytes(self.stderr_data)

    def wait_for_stdio(self, want, channel=1, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            data = self.stdio()[0 if channel == 1 else 1]
            if want in data:
                return True
            time.sleep(0.05)
        return False

    # -- calls -----------------------------------------------------------

    def unary(self, path, request, reply_type=None, timeout=None, raw=False):
        """A unary call; `reply_type` is a full message name (bytes without
        one). With raw=True the request is sent as the given bytes."""
        ser = (lambda b: b) if raw else (lambda m: m.SerializeToString())
        de = self.protos.cls(reply_type).FromString if reply_type else (lambda b: b)
        fn = self.channel.unary_unary(path, request_serializer=ser, response_deserializer=de)
        return fn(request, timeout=timeout)

    def call(self, method, request, timeout=None):
        """A call of the provider service; raises grpc.RpcError on failure."""
        _, reply = PLUGIN_METHODS[method]
        return self.unary("/%s/%s" % (PLUGIN_SERVICE, method), request, "vindlux.providers.v1." + reply,
                          timeout=timeout)

    def health(self, service="plugin", timeout=10):
        req = self.protos.new("grpc.health.v1.HealthCheckRequest", service=service)
        return self.unary("/grpc.health.v1.Health/Check", req, "grpc.health.v1.HealthCheckResponse",
                          timeout=timeout).status

    def mapped_libraries(self):
        """The file names of the shared objects the process has mapped now,
        read from /proc/<pid>/maps."""
        names = set()
        with open("/proc/%d/maps" % self.proc.pid) as f:
            for line in f:
                fields = line.split(None, 5)
                if len(fields) == 6 and ".so" in os.path.basename(fields[5].strip()):
                    names.add(os.path.basename(fields[5].strip()))
        return names

    def list_services(self, timeout=10):
        req_type = "grpc.reflection.v1alpha.ServerReflectionRequest"
        info = self.channel.stream_stream(
            "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
            request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=self.protos.cls("grpc.reflection.v1alpha.ServerReflectionResponse").FromString)
        replies = info(iter([self.protos.new(req_type, list_services="")]), timeout=timeout)
        names = []
        for r in replies:
            names.extend(s.name for s in r.list_services_response.service)
        return names

    def file_containing(self, symbol, timeout=10):
        """The FileDescriptorProtos that reflection returns for a symbol."""
        req_type = "grpc.reflection.v1alpha.ServerReflectionRequest"
        info = self.channel.stream_stream(
            "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
            request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=self.protos.cls("grpc.reflection.v1alpha.ServerReflectionResponse").FromString)
        out = []
        for r in info(iter([self.protos.new(req_type, file_containing_symbol=symbol)]), timeout=timeout):
            out.extend(descriptor_pb2.FileDescriptorProto.FromString(b)
                       for b in r.file_descriptor_response.file_descriptor_proto)
        return out

    # -- callback servers ------------------------------------------------

    def serve_callback(self, impl, announce=True):
        """Serves ProviderCallback through `impl` on a fresh socket under the
        next broker id and, unless told otherwise, announces it on the broker
        stream. Returns the id for the request's callback_server."""
        self._next_id += 1
        broker_id = self._next_id
        directory = tempfile.mkdtemp(prefix="host-callback-")
        path = os.path.join(directory, "plugin%d" % broker_id)
        p = self.protos

        def handler(method, fn, req_type):
            def run(req, context):
                impl.calls.append((method, req))
                return fn(req)
            return grpc.unary_unary_rpc_method_handler(
                run, request_deserializer=p.cls("vindlux.providers.v1." + req_type).FromString,
                response_serializer=lambda m: m.SerializeToString())

        server = grpc.server(futures.ThreadPoolExecutor(max_workers=8), options=_CHANNEL_OPTIONS)
        server.add_generic_rpc_handlers([grpc.method_handlers_generic_handler(CALLBACK_SERVICE, {
            "Collect": handler("Collect", impl.collect, "DataRes"),
            "GetRecording": handler("GetRecording", impl.get_recording, "DataReq"),
            "GetData": handler("GetData", impl.get_data, "DataReq"),
        })])
        if self.tls:
            creds = grpc.ssl_server_credentials([(self.host_cert.key_pem, self.host_cert.cert_pem)],
                                                root_certificates=self.handshake.cert_pem,
                                                require_client_auth=True)
            server.add_secure_port("unix:" + path, creds)
        else:
            server.add_insecure_port("unix:" + path)
        server.start()
        self._callbacks.append((server, directory))
        if self.multiplex:
            # No addresses when multiplexing: the provider knocks for the id.
            with self._lock:
                self._knock_listeners[broker_id] = path
        elif announce:
            self.announce(broker_id, "unix", path)
        return broker_id

    def announce(self, broker_id, network, address):
        self._broker_out.put(self.protos.new("plugin.ConnInfo", service_id=broker_id, network=network,
                                             address=address))

    def next_broker_id(self):
        self._next_id += 1
        return self._next_id

    # -- ending ----------------------------------------------------------

    def shutdown(self, timeout=2):
        """The host's kill sequence: close the broker, controller Shutdown
        (reply and error ignored), close the connection, wait for the exit.
        Returns the exit code, or None if the process outlived `timeout`
        (it is then killed)."""
        if self._broker_out is not None:
            self._broker_out.put(None)
        try:
            self.unary("/plugin.GRPCController/Shutdown", self.protos.new("plugin.Empty"), "plugin.Empty",
                       timeout=5)
        except grpc.RpcError:
            pass
        self.close_channel()
        code = self.wait(timeout)
        if code is None:
            self.kill()
        self._stop_callbacks()
        return code

    def close_channel(self):
        if self.channel is not None:
            self.channel.close()
            self.channel = None
        if self.relay is not None:
            self.relay.close()
            self.relay = None
        if self.session is not None:
            self.session.close()

    def _stop_callbacks(self):
        for server, directory in self._callbacks:
            server.stop(None)
            shutil.rmtree(directory, ignore_errors=True)
        self._callbacks = []

    def close(self):
        self.close_channel()
        self.kill()
        self._stop_callbacks()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
