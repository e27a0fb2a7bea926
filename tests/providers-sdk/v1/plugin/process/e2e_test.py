"""The provider process end to end: the test provider driven by the test
host over its real socket."""

import glob
import grp
import os
import pwd
import shutil
import socket
import subprocess
import sys
import signal
import stat
import tempfile
import threading
import time
import unittest

import grpc
from cryptography import x509

import plugin_host as host
import yamux
from plugin_host import MAGIC_COOKIE_VALUE, Callback, HostCertificate, Protos

BINARY = os.environ.get("VX_TESTPROVIDER", "")
PROTOS = Protos()
STRANGER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stranger.py")

# How long a provider may take to end after the host's Shutdown. The host
# waits 2 s (shutdown()'s default); in this sanitized build the work at exit
# (the leak check above all) takes a good part of that on a busy machine,
# so the tests allow more. What an exit must not wait for (a broker wait of
# 5 s, a stream left open for 30 s) still shows.
SHUTDOWN_SECONDS = 4

NOT_A_PLUGIN = ("This binary is a plugin. These are not meant to be executed directly.\n"
                "Please execute the program that consumes these plugins, which will\n"
                "load any plugins automatically\n")


def usage():
    return "Usage of %s:\n      --log-level string   Log level (default \"warn\")\n" % BINARY


def string_primitive(s):
    return PROTOS.new("vindlux.llx.Primitive", type="\x07", value=s.encode())


def int_value(p):
    """The int of an int primitive (zigzag varint)."""
    assert p.type == "\x05", p
    n, shift = 0, 0
    for b in p.value:
        n |= (b & 0x7F) << shift
        shift += 7
    return (n >> 1) ^ -(n & 1)


class HostData(Callback):
    """A host that answers GetData for "hostres" and serves recordings."""

    def __init__(self):
        super().__init__(PROTOS)
        self.recordings = {}

    def get_data(self, req):
        res = PROTOS.plugin("DataRes")
        if req.resource == "hostres":
            res.data.CopyFrom(string_primitive("from the host"))
        else:
            res.error = "unknown host resource"
        return res

    def get_recording(self, req):
        rd = PROTOS.plugin("ResourceData")
        fields = self.recordings.get((req.resource, req.resource_id))
        if fields is not None:
            rd.name = req.resource
            rd.id = req.resource_id
            for k, v in fields.items():
                rd.fields[k].data.CopyFrom(string_primitive(v))
        return rd


class Base(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plugin-e2e-")
        self.sockets = os.path.join(self.tmp, "sockets")
        os.mkdir(self.sockets)
        self.sanitizer_logs = os.path.join(self.tmp, "sanitizer")
        self.providers = []

    def tearDown(self):
        for p in self.providers:
            p.close()
        logs = glob.glob(self.sanitizer_logs + "*")
        text = "".join(open(f, errors="replace").read() for f in logs)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(text, "", "sanitizer report from the provider")

    def provider(self, args=(), env=None, **kw):
        e = {
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1") + ":log_path=" + self.sanitizer_logs,
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1") + ":log_path=" +
                             self.sanitizer_logs,
        }
        e.update(env or {})
        kw.setdefault("socket_dir", self.sockets)
        p = host.Provider(BINARY, PROTOS, args=args, env=e, **kw)
        self.providers.append(p)
        return p

    def started(self, **kw):
        p = self.provider(**kw)
        hs = p.start()
        self.assertIsNotNone(hs, "no handshake line; stderr:\n" + p.stderr())
        p.connect()
        return p

    def assertShutsDown(self, p):
        t0 = time.monotonic()
        code = p.shutdown(timeout=SHUTDOWN_SECONDS)
        self.assertEqual(code, 0, "stderr:\n" + p.stderr())
        self.assertLess(time.monotonic() - t0, SHUTDOWN_SECONDS + 0.5)
        self.assertEqual(os.listdir(self.sockets), [], "socket left behind")

    def assertRpcError(self, code, details, fn, *args):
        with self.assertRaises(grpc.RpcError) as cm:
            fn(*args)
        self.assertEqual(cm.exception.code(), code, cm.exception.details())
        if details is not None:
            self.assertEqual(cm.exception.details(), details)
        return cm.exception


class Handshake(Base):
    def test_line_without_tls(self):
        p = self.started()
        hs = p.handshake
        self.assertEqual(hs.fields[:3], ["1", "1", "unix"])
        self.assertEqual(hs.fields[4:], ["grpc", ""])
        self.assertEqual(os.listdir(self.sockets), [os.path.basename(hs.address)])
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)

    def test_line_with_tls_and_a_host_it_does_not_know(self):
        p = self.started(tls=True)
        self.assertEqual(len(p.handshake.fields), 6)
        self.assertGreater(len(p.handshake.cert_field), 50)
        self.assertNotIn("=", p.handshake.cert_field)
        cert = x509.load_der_x509_certificate(p.handshake.cert_der)
        names = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
        self.assertEqual(names.get_values_for_type(x509.DNSName), ["localhost"])
        self.assertEqual(p.health(), 1)

        # A client certificate that the provider was not given is refused.
        stranger = HostCertificate()
        creds = grpc.ssl_channel_credentials(root_certificates=p.handshake.cert_pem,
                                             private_key=stranger.key_pem, certificate_chain=stranger.cert_pem)
        ch = p.dial(creds)
        with self.assertRaises(grpc.FutureTimeoutError):
            grpc.channel_ready_future(ch).result(timeout=3)
        ch.close()
        # And so is a plaintext client.
        plain = grpc.insecure_channel("unix:" + p.handshake.address)
        with self.assertRaises(grpc.FutureTimeoutError):
            grpc.channel_ready_future(plain).result(timeout=3)
        plain.close()
        self.assertShutsDown(p)

    def test_client_cert_without_a_certificate_trusts_nobody(self):
        p = self.provider(client_cert_pem="no certificate here")
        p.host_cert = HostCertificate()
        p.tls = True
        self.assertIsNotNone(p.start())
        self.assertGreater(len(p.handshake.cert_field), 50)
        with self.assertRaises(grpc.FutureTimeoutError):
            p.connect(timeout=3)
        self.assertTrue(p.wait_for_stderr("PLUGIN_CLIENT_CERT holds no certificate"), p.stderr())
        p.kill()

    def test_seventh_field(self):
        for value in ("0", "true"):
            p = self.started(multiplex=value)
            self.assertEqual(p.handshake.fields[5:], ["", "true"], value)
            self.assertEqual(p.health(), 1)
            self.assertShutsDown(p)

    def test_protocol_versions(self):
        p = self.started(versions="2,x,1")
        self.assertEqual(p.handshake.app_version, 1)
        self.assertTrue(p.wait_for_stderr('server sent invalid plugin version "x"'), p.stderr())
        self.assertShutsDown(p)
        p = self.started(versions="5")
        self.assertEqual(p.handshake.app_version, 1)
        self.assertShutsDown(p)

    def test_temporary_directory_when_no_socket_dir(self):
        tmp = os.path.join(self.tmp, "tmpdir")
        os.mkdir(tmp)
        p = self.started(socket_dir=None, env={"TMPDIR": tmp})
        self.assertEqual(os.path.dirname(p.handshake.address), tmp)
        self.assertShutsDown(p)
        self.assertEqual(os.listdir(tmp), [])

    def test_log_level_and_log_on_standard_error(self):
        p = self.started(args=["--log-level", "DEBUG"])
        self.assertTrue(p.wait_for_stderr("DBG Log level set to debug\n"), p.stderr())
        self.assertShutsDown(p)
        p = self.started(args=["ignored", "--log-level=verbose", "words"])
        self.assertTrue(p.wait_for_stderr("! Failed parsing log level: verbose\n"), p.stderr())
        # The level stays at trace, so the debug line shows, with no name.
        self.assertTrue(p.wait_for_stderr("DBG Log level set to \n"), p.stderr())
        self.assertShutsDown(p)


    def test_library_logs_go_to_the_log(self):
        p = self.started(args=["--log-level=trace"], env={"GRPC_VERBOSITY": "debug"})
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)
        # gRPC's own lines, in the console format, on the saved standard error
        # (read to its end now) and not on the stdio stream (nor before the
        # handshake line).
        grpc_lines = [l for l in p.stderr().splitlines()
                      if l.startswith(("DBG ", "\u2192 ")) and "/src/core/" in l.split(" ")[1]]
        self.assertTrue(grpc_lines, p.stderr()[:2000])
        self.assertNotIn(b"src/core", p.stdio()[1])


class SocketPlaces(Base):
    """The socket is a file whose name begins with "plugin", directly in the
    directory the host gave, made private (0600, or 0660 for the socket
    group) before it shows there, whatever the umask, and gone after the
    end."""

    def other_group(self):
        """A group to give the socket to that is not this process's own
        where the machine lets this process do so."""
        if os.geteuid() == 0:
            try:
                return grp.getgrnam("nogroup").gr_name, grp.getgrnam("nogroup").gr_gid
            except KeyError:
                return "54321", 54321
        return str(os.getgid()), os.getgid()

    def test_placed_and_private_at_any_umask(self):
        group, gid = self.other_group()
        cases = [(umask, with_group, None) for umask in (0o000, 0o022, 0o077) for with_group in (False, True)]
        cases += [(0o000, False, "true"), (0o000, True, "true")]
        for umask, with_group, multiplex in cases:
            with self.subTest(umask="%03o" % umask, group=with_group, multiplex=multiplex):
                p = self.started(umask=umask, socket_group=group if with_group else None, multiplex=multiplex)
                path = p.handshake.address
                self.assertEqual(os.path.dirname(path), self.sockets)
                self.assertTrue(os.path.basename(path).startswith("plugin"), path)
                self.assertEqual(os.listdir(self.sockets), [os.path.basename(path)])
                st = os.lstat(path)
                self.assertTrue(stat.S_ISSOCK(st.st_mode))
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o660 if with_group else 0o600)
                self.assertEqual(st.st_gid, gid if with_group else os.getegid())
                self.assertEqual(p.health(), 1)
                self.assertShutsDown(p)

    def test_no_other_user_reaches_it_at_any_moment(self):
        # A second user watches the socket directory while providers start,
        # serve and end at the widest umask; a socket of the test's own
        # that anyone may reach shows that the watcher can reach one.
        if os.geteuid() != 0:
            self.skipTest("needs root, to run as a second user")
        nobody = pwd.getpwnam("nobody")
        os.chmod(self.tmp, 0o711)
        os.chmod(self.sockets, 0o1777)
        control = os.path.join(self.sockets, "control")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listener.close)
        listener.bind(control)
        os.chmod(control, 0o777)
        listener.listen(64)
        with open(STRANGER) as f:
            source = f.read()
        stranger = subprocess.Popen([sys.executable, "-c", source, self.sockets], user=nobody.pw_uid,
                                    group=nobody.pw_gid, extra_groups=[], cwd="/", stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: stranger.poll() is None and stranger.kill())
        try:
            for _ in range(2):
                for group, multiplex in ((None, None), ("0", None), (None, "true")):
                    p = self.started(umask=0o000, socket_group=group, multiplex=multiplex)
                    self.assertEqual(p.health(), 1)
                    self.assertEqual(p.shutdown(timeout=SHUTDOWN_SECONDS), 0, "stderr:\n" + p.stderr())
                    self.assertEqual(os.listdir(self.sockets), ["control"])
        finally:
            out, err = stranger.communicate(timeout=30)
        reached = [l[len("reached "):] for l in out.splitlines() if l.startswith("reached ")]
        if control not in reached:
            self.skipTest("another user cannot reach the test's folder on this machine: " + err)
        self.assertEqual(reached, [control], err)
        refused = [int(l.split()[1]) for l in out.splitlines() if l.startswith("refused ")]
        self.assertEqual(len(refused), 1, out + err)
        self.assertGreater(refused[0], 0, "the other user never found a socket to try")


class Refusals(Base):
    def ends_with(self, code, **kw):
        p = self.provider(**kw)
        got = p.run_to_end()
        self.assertEqual(got, code, "stderr:\n" + p.stderr())
        self.assertIsNone(p.handshake, "a handshake line was written")
        self.assertEqual(os.listdir(self.sockets), [], "a socket was left")
        return p.stderr()

    def test_wrong_or_missing_handshake_value(self):
        wrong = MAGIC_COOKIE_VALUE[:-1] + ("x" if MAGIC_COOKIE_VALUE[-1] != "x" else "y")
        for cookie in (wrong, None, ""):
            self.assertEqual(self.ends_with(1, cookie=cookie), NOT_A_PLUGIN)

    def test_bad_command_lines(self):
        cases = [
            (["--nope"], "unknown flag: --nope\n"),
            (["--log-level"], "flag needs an argument: --log-level\n"),
            (["-x"], "unknown shorthand flag: 'x' in -x\n"),
            (["---bad"], "bad flag syntax: ---bad\n"),
        ]
        for args, error in cases:
            self.assertEqual(self.ends_with(2, args=args), usage() + error, args)

    def test_help(self):
        for args in (["--help"], ["-h"], ["word", "--help"]):
            self.assertEqual(self.ends_with(0, args=args), usage(), args)

    def test_unknown_socket_group(self):
        err = self.ends_with(1, socket_group="no-such-group-e2e")
        self.assertEqual(err, 'Error starting plugin: failed to find gid from "no-such-group-e2e": '
                              'group: unknown group no-such-group-e2e\n')

    def test_socket_directory_missing(self):
        err = self.ends_with(1, socket_dir=os.path.join(self.sockets, "missing"))
        self.assertTrue(err.startswith("Error starting plugin: could not create the socket in "), err)
        self.assertEqual(err.count("\n"), 1)


class Services(Base):
    def test_health(self):
        p = self.started()
        self.assertEqual(p.health("plugin"), 1)
        self.assertEqual(p.health(""), 1)
        self.assertRpcError(grpc.StatusCode.NOT_FOUND, None, p.health, "nothing")
        # Watch: the status first; the stream stays open until it is
        # cancelled, and one left open does not hold the shutdown up.
        watch = p.channel.unary_stream(
            "/grpc.health.v1.Health/Watch", request_serializer=lambda m: m.SerializeToString(),
            response_deserializer=p.protos.cls("grpc.health.v1.HealthCheckResponse").FromString)
        for service, status in (("plugin", 1), ("nothing", 3)):
            stream = watch(p.protos.new("grpc.health.v1.HealthCheckRequest", service=service), timeout=10)
            self.assertEqual(next(stream).status, status)
            stream.cancel()
        left_open = watch(p.protos.new("grpc.health.v1.HealthCheckRequest", service="plugin"), timeout=30)
        self.assertEqual(next(left_open).status, 1)
        self.assertShutsDown(p)

    def test_reflection_lists_the_services(self):
        p = self.started()
        names = set(p.list_services())
        for want in ("grpc.health.v1.Health", "grpc.reflection.v1alpha.ServerReflection", "plugin.GRPCBroker",
                     "plugin.GRPCController", "plugin.GRPCStdio", "vindlux.providers.v1.ProviderPlugin"):
            self.assertIn(want, names)
        files = p.file_containing("vindlux.providers.v1.ProviderPlugin")
        plugin = [f for f in files if f.name == "plugin.proto"]
        self.assertEqual(len(plugin), 1, [f.name for f in files])
        self.assertEqual(plugin[0].package, "vindlux.providers.v1")
        self.assertEqual([m.name for m in plugin[0].service[0].method],
                         ["Heartbeat", "ParseCLI", "Connect", "Disconnect", "MockConnect", "Shutdown", "GetData",
                          "StoreData"])
        # The process registers its schemas after the handshake line: the
        # file of every service it serves is there when it is asked.
        for name in names:
            files = p.file_containing(name)
            self.assertTrue(files, name)
            self.assertIn(name.rsplit(".", 1)[-1], [s.name for s in files[0].service], name)
        self.assertShutsDown(p)

    def test_stdio_reaches_the_host_and_the_log_does_not(self):
        p = self.started(args=["--log-level=debug"])
        connect(p, 5)
        created = get_data(p, 5, "counter", args={"id": string_primitive("p")})
        self.assertEqual(created.data.value, b"p")
        res = get_data(p, 5, "counter", "p", "print")
        self.assertEqual(res.data.value, b"printed")
        self.assertTrue(p.wait_for_stdio(b"hello on stdout\n", channel=1))
        self.assertTrue(p.wait_for_stdio(b"hello on stderr\n", channel=2))
        self.assertShutsDown(p)
        out, err = p.stdio()
        self.assertNotIn(b"hello on stderr", out)
        self.assertNotIn(b"DBG", err)
        self.assertIn("DBG Log level set to debug", p.stderr())
        self.assertNotIn("hello on", p.stderr())

    def test_undecodable_request_and_unknown_method(self):
        p = self.started()
        path = "/vindlux.providers.v1.ProviderPlugin/Connect"
        self.assertRpcError(grpc.StatusCode.INTERNAL,
                            "grpc: error unmarshalling request: proto: ConnectReq: illegal tag 0 (wire type 0)",
                            p.unary, path, b"\x00", None, None, True)
        self.assertRpcError(grpc.StatusCode.UNIMPLEMENTED, None, p.unary,
                            "/vindlux.providers.v1.ProviderPlugin/Nothing", b"", None, None, True)
        # The process is unharmed.
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)


def connect(p, conn_id, parent=0, options=None, has_recording=False, host=None):
    host = host or HostData()
    cb = p.serve_callback(host)
    asset = PROTOS.plugin("Asset", name="a%d" % conn_id)
    conf = asset.connections.add(id=conn_id, parent_connection_id=parent, host="h%d" % conn_id)
    for k, v in (options or {}).items():
        conf.options[k] = v
    req = PROTOS.plugin("ConnectReq", asset=asset, callback_server=cb, has_recording=has_recording,
                        features=b"\x01\x02")
    return p.call("Connect", req, timeout=30)


def get_data(p, conn, resource, resource_id="", field="", args=None):
    req = PROTOS.plugin("DataReq", connection=conn, resource=resource, resource_id=resource_id, field=field)
    for k, v in (args or {}).items():
        req.args[k].CopyFrom(v)
    return p.call("GetData", req, timeout=30)


class Provider(Base):
    def test_parse_cli(self):
        p = self.started()
        req = PROTOS.plugin("ParseCLIReq", connector="testprovider")
        req.flags["hostname"].CopyFrom(string_primitive("fw1"))
        res = p.call("ParseCLI", req)
        self.assertEqual(res.asset.name, "fw1")
        self.assertEqual(res.asset.connections[0].host, "fw1")
        self.assertEqual(res.asset.connections[0].type, "testprovider")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "hostname is required", p.call, "ParseCLI",
                            PROTOS.plugin("ParseCLIReq"))
        self.assertShutsDown(p)

    def test_connect_and_fields(self):
        p = self.started()
        res = connect(p, 5)
        self.assertEqual((res.id, res.name), (5, "testprovider"))
        self.assertEqual(res.asset.connections[0].id, 5)
        self.assertFalse(res.HasField("inventory"))

        created = get_data(p, 5, "counter", args={"id": string_primitive("c1")})
        self.assertEqual(created.data.type, "\x1bcounter")
        self.assertEqual(created.data.value, b"c1")
        self.assertEqual(created.error, "")

        for _ in range(2):  # computed once
            self.assertEqual(int_value(get_data(p, 5, "counter", "c1", "hits").data), 1)
        for _ in range(3):  # not ready: neither data nor error
            res = get_data(p, 5, "counter", "c1", "slow")
            self.assertFalse(res.HasField("data"))
            self.assertEqual(res.error, "")
        self.assertEqual(get_data(p, 5, "counter", "c1", "slow").data.value, b"ready")
        self.assertEqual(get_data(p, 5, "counter", "c1", "broken").error, "broken field")
        self.assertEqual(get_data(p, 5, "counter", "c1", "garbled").error, "abcdef")
        self.assertEqual(get_data(p, 5, "counter", "c1", "fromHost").data.value, b"from the host")

        self.assertRpcError(grpc.StatusCode.UNKNOWN, "failing cannot be created", get_data, p, 5, "failing")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "resource 'counter' (id: nope) doesn't exist", get_data, p, 5,
                            "counter", "nope", "hits")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "connection 42 not found", get_data, p, 42, "counter", "c1",
                            "hits")
        self.assertShutsDown(p)

    def test_connection_ids_factories_and_parents(self):
        p = self.started()
        res = connect(p, 0)
        self.assertEqual(res.id, 1)
        self.assertEqual(res.asset.connections[0].options["disable-delayed-discovery"], "true")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "factory failed for h9", connect, p, 9, 0, {"fail": "true"})
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "connection 9 not found", get_data, p, 9, "counter")

        connect(p, 5)
        connect(p, 7, parent=5)
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "parent connection 99 not found", connect, p, 8, 99)
        get_data(p, 5, "counter", args={"id": string_primitive("shared"), "name": string_primitive("n")})
        self.assertEqual(get_data(p, 7, "counter", "shared", "name").data.value, b"n")

        p.call("Disconnect", PROTOS.plugin("DisconnectReq", connection=7))
        p.call("Disconnect", PROTOS.plugin("DisconnectReq", connection=1234))  # unknown: nothing
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "connection 7 not found", get_data, p, 7, "counter")
        self.assertEqual(get_data(p, 5, "counter", "shared", "name").data.value, b"n")

        # The provider's Shutdown drops every connection and leaves the
        # process running.
        p.call("Shutdown", PROTOS.plugin("ShutdownReq"))
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "connection 5 not found", get_data, p, 5, "counter")
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)

    def test_store_data_and_recordings(self):
        p = self.started()
        host = HostData()
        host.recordings[("counter", "r1")] = {"name": "recorded"}
        connect(p, 3, has_recording=True, host=host)
        self.assertEqual(get_data(p, 3, "counter", "r1", "name").data.value, b"recorded")
        self.assertIn("GetRecording", [m for m, _ in host.calls])

        store = PROTOS.plugin("StoreReq", connection=3)
        rd = store.resources.add(name="counter", id="s1")
        rd.fields["name"].data.CopyFrom(string_primitive("stored"))
        rd.fields["id"].data.CopyFrom(string_primitive("s1"))
        p.call("StoreData", store)
        self.assertEqual(get_data(p, 3, "counter", "s1", "name").data.value, b"stored")

        bad = PROTOS.plugin("StoreReq", connection=3)
        bad.resources.add(name="failing", id="f1")
        bad.resources.add(name="failing", id="f2")
        self.assertRpcError(grpc.StatusCode.UNKNOWN,
                            "failed to add cached failing (id: f1), creation failed: failing cannot be created, "
                            "failed to add cached failing (id: f2), creation failed: failing cannot be created",
                            p.call, "StoreData", bad)
        self.assertShutsDown(p)

    def test_heartbeat_and_mock_connect(self):
        p = self.started()
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "heartbeat failed, requested interval is 0", p.call,
                            "Heartbeat", PROTOS.plugin("HeartbeatReq", interval=0))
        p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=60 * 10**9))
        cb = p.serve_callback(HostData())
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "mock connect not yet implemented", p.call, "MockConnect",
                            PROTOS.plugin("ConnectReq", callback_server=cb))
        self.assertShutsDown(p)


class Broker(Base):
    def test_unannounced_id_times_out(self):
        p = self.started()
        host = HostData()
        p.serve_callback(host, announce=False)
        t0 = time.monotonic()
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "timeout waiting for connection info", p.call, "Connect",
                            PROTOS.plugin("ConnectReq", callback_server=1, asset=PROTOS.plugin("Asset")))
        took = time.monotonic() - t0
        self.assertGreater(took, 4.5)
        self.assertLess(took, 9)
        # The provider's Connect was not called: no connection 0 or 1 exists.
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "connection 1 not found", get_data, p, 1, "counter")
        self.assertShutsDown(p)

    def test_late_announcement_and_unknown_network(self):
        p = self.started()
        host = HostData()
        cb = p.serve_callback(host, announce=False)
        path = [a for a in os.listdir(p._callbacks[-1][1])][0]
        full = os.path.join(p._callbacks[-1][1], path)
        threading.Timer(1.0, p.announce, args=(cb, "unix", full)).start()
        asset = PROTOS.plugin("Asset")
        asset.connections.add(id=4, host="h4")
        res = p.call("Connect", PROTOS.plugin("ConnectReq", callback_server=cb, asset=asset), timeout=30)
        self.assertEqual(res.id, 4)
        self.assertEqual(get_data(p, 4, "counter", args={"id": string_primitive("x")}).data.value, b"x")
        self.assertEqual(get_data(p, 4, "counter", "x", "fromHost").data.value, b"from the host")

        other = p.next_broker_id()
        p.announce(other, "udp", "somewhere")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "unknown address type: udp", p.call, "Connect",
                            PROTOS.plugin("ConnectReq", callback_server=other, asset=asset))
        self.assertShutsDown(p)

    def test_callback_over_mutual_tls(self):
        p = self.started(tls=True)
        connect(p, 2)
        get_data(p, 2, "counter", args={"id": string_primitive("t")})
        self.assertEqual(get_data(p, 2, "counter", "t", "fromHost").data.value, b"from the host")
        self.assertShutsDown(p)


class MultiplexedBase(Base):
    """The host runs every gRPC connection in one yamux session on the
    socket; the callback connection is a stream the provider opens after a
    knock."""

    TLS = False

    def started_mux(self, **kw):
        p = self.started(multiplex="true", tls=self.TLS, **kw)
        self.assertEqual(p.handshake.fields[6:], ["true"])
        return p

    def test_provider_calls_and_callback(self):
        p = self.started_mux()
        self.assertEqual(p.health(), 1)
        req = PROTOS.plugin("ParseCLIReq", connector="testprovider")
        req.flags["hostname"].CopyFrom(string_primitive("fw1"))
        self.assertEqual(p.call("ParseCLI", req).asset.name, "fw1")
        self.assertRpcError(grpc.StatusCode.UNKNOWN, "hostname is required", p.call, "ParseCLI",
                            PROTOS.plugin("ParseCLIReq"))

        host = HostData()
        host.recordings[("counter", "r1")] = {"name": "recorded"}
        self.assertEqual(connect(p, 5, has_recording=True, host=host).id, 5)
        self.assertEqual(get_data(p, 5, "counter", "r1", "name").data.value, b"recorded")
        self.assertEqual(get_data(p, 5, "counter", "r1", "fromHost").data.value, b"from the host")
        # One knock for the callback's id, and the one stream after it
        # carries every callback call.
        self.assertEqual(p.knocks, [1])
        self.assertEqual({m for m, _ in host.calls}, {"GetRecording", "GetData"})

        # A second host connection is a second stream to the same server.
        opts = [("grpc.use_local_subchannel_pool", 1), ("grpc.ssl_target_name_override", "localhost")]
        if self.TLS:
            ch = grpc.secure_channel(p.relay.target, p._credentials(), options=opts)
        else:
            ch = grpc.insecure_channel(p.relay.target, options=opts)
        check = ch.unary_unary("/grpc.health.v1.Health/Check", request_serializer=lambda m: m.SerializeToString(),
                               response_deserializer=PROTOS.cls("grpc.health.v1.HealthCheckResponse").FromString)
        self.assertEqual(check(PROTOS.new("grpc.health.v1.HealthCheckRequest", service="plugin"), timeout=10).status, 1)
        ch.close()
        self.assertEqual(p.relay.streams, [1, 3])
        self.assertShutsDown(p)

    def test_knocks_that_fail(self):
        p = self.started_mux()
        # The host has no listener for 42: the connect itself succeeds, the
        # first callback call fails with the host's answer to the knock.
        asset = PROTOS.plugin("Asset")
        asset.connections.add(id=6, host="h6")
        self.assertEqual(p.call("Connect", PROTOS.plugin("ConnectReq", asset=asset, callback_server=42)).id, 6)
        get_data(p, 6, "counter", args={"id": string_primitive("k")})
        self.assertEqual(get_data(p, 6, "counter", "k", "fromHost").error,
                         "rpc error: code = Unavailable desc = failed to knock before dialling client: "
                         "failed to knock for id 42: no listener for id 42")
        self.assertEqual(p.knocks, [42])

        # A knock of the host for a server this process does not offer gets
        # its answer at once.
        p._broker_out.put(PROTOS.new("plugin.ConnInfo", service_id=9,
                                     knock=PROTOS.new("plugin.ConnInfo.Knock", knock=True)))
        deadline = time.monotonic() + 10
        answer = None
        while answer is None and time.monotonic() < deadline:
            with p._lock:
                answer = next((m for m in p.broker_received if m.service_id == 9), None)
            time.sleep(0.02)
        self.assertIsNotNone(answer)
        self.assertEqual((answer.knock.knock, answer.knock.ack, answer.knock.error),
                         (True, True, "no listener for id 9"))
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)

    def test_large_messages_and_concurrent_calls(self):
        p = self.started_mux()
        big = bytes(range(256)) * (6 * 4096)  # 6 MiB

        class BigHost(HostData):
            def get_data(self, req):
                res = PROTOS.plugin("DataRes")
                res.data.CopyFrom(PROTOS.new("vindlux.llx.Primitive", type="\x07", value=big))
                return res

        connect(p, 5, host=BigHost())
        # 6 MiB from the host through the callback stream, and back through
        # the main stream.
        get_data(p, 5, "counter", args={"id": string_primitive("big")})
        self.assertEqual(get_data(p, 5, "counter", "big", "fromHost").data.value, big)
        # 3 MiB up to the provider (below its 4 MiB limit) and back.
        store = PROTOS.plugin("StoreReq", connection=5)
        rd = store.resources.add(name="counter", id="s")
        rd.fields["name"].data.CopyFrom(PROTOS.new("vindlux.llx.Primitive", type="\x07", value=big[:3 << 20]))
        rd.fields["id"].data.CopyFrom(string_primitive("s"))
        p.call("StoreData", store, timeout=60)
        self.assertEqual(get_data(p, 5, "counter", "s", "name").data.value, big[:3 << 20])

        connect(p, 7)
        errors = []

        def worker(n):
            try:
                rid = "w%d" % n
                get_data(p, 7, "counter", args={"id": string_primitive(rid)})
                for _ in range(4):
                    if int_value(get_data(p, 7, "counter", rid, "hits").data) != 1:
                        errors.append("hits of " + rid)
                if get_data(p, 7, "counter", rid, "fromHost").data.value != b"from the host":
                    errors.append("fromHost of " + rid)
            except grpc.RpcError as e:
                errors.append(e.details())

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(24)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertFalse(any(t.is_alive() for t in threads), "calls did not finish")
        self.assertEqual(errors, [])
        self.assertEqual(p.knocks, [1, 2])
        self.assertShutsDown(p)

    def test_shutdown_ends_the_session_with_a_go_away(self):
        p = self.started_mux(args=["--log-level", "debug"])
        self.assertEqual(p.health(), 1)
        # The host's kill sequence up to the reply, the connection left to
        # the provider to end.
        p._broker_out.put(None)
        p.unary("/plugin.GRPCController/Shutdown", PROTOS.new("plugin.Empty"), "plugin.Empty", timeout=5)
        self.assertTrue(p.session.wait_closed(SHUTDOWN_SECONDS), "the provider did not end the session")
        self.assertEqual(p.wait(SHUTDOWN_SECONDS), 0, "stderr:\n" + p.stderr())
        self.assertEqual(os.listdir(self.sockets), [], "socket left behind")

        events = p.session.events
        self.assertEqual(events[-1], ("eof",), (p.session.error, events))
        go_aways = [i for i, e in enumerate(events) if e[0] == "go_away"]
        self.assertEqual(len(go_aways), 1, events)
        i = go_aways[0]
        self.assertEqual(events[i], ("go_away", yamux.GO_AWAY_NORMAL))
        # Everything the server wrote, the reply among it, came before the
        # go-away (the end of its connection too, unless the host reset the
        # stream first).
        self.assertTrue([e for e in events[:i] if e[0] == "data"], events)
        self.assertFalse([e for e in events[i:] if e[0] == "data"], events)
        # The log's last lines, written on the way out, arrived.
        self.assertIn("the host's connection ended", p.stderr())

    def test_end_of_the_connection_ends_the_process(self):
        p = self.started_mux()
        self.assertEqual(p.health(), 1)
        p.session.close()
        self.assertEqual(p.wait(5), 0, "stderr:\n" + p.stderr())
        self.assertEqual(os.listdir(self.sockets), [], "socket left behind")


class Multiplex(MultiplexedBase):
    TLS = False


class MultiplexTls(MultiplexedBase):
    TLS = True


del MultiplexedBase


class Ending(Base):
    def test_interrupt_after_the_handshake_is_ignored(self):
        p = self.started()
        for _ in range(3):
            p.signal(signal.SIGINT)
        time.sleep(0.5)
        self.assertIsNone(p.proc.poll())
        self.assertEqual(p.health(), 1)
        self.assertShutsDown(p)

    def test_missed_heartbeat_ends_with_four(self):
        p = self.started()
        p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=10**9))
        t0 = time.monotonic()
        self.assertEqual(p.wait(10), 4)
        self.assertGreater(time.monotonic() - t0, 0.5)

    def test_no_socket_left_after_an_exit_of_its_own(self):
        def missed_heartbeat(p):
            p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=10**8))

        def fatal_event(p):
            connect(p, 3)
            get_data(p, 3, "counter", args={"id": string_primitive("c")})
            with self.assertRaises(grpc.RpcError):
                get_data(p, 3, "counter", "c", "fatal")

        for name, end, code in (("missed heartbeat", missed_heartbeat, 4), ("fatal event", fatal_event, 1)):
            with self.subTest(name):
                p = self.started()
                end(p)
                self.assertEqual(p.wait(10), code, "stderr:\n" + p.stderr())
                self.assertEqual(os.listdir(self.sockets), [], "socket left behind")

    def test_heartbeats_keep_it_alive(self):
        # Beats 0.4 s apart for more than one interval, with time to spare
        # for a call that a busy machine holds up.
        p = self.started()
        for _ in range(8):
            p.call("Heartbeat", PROTOS.plugin("HeartbeatReq", interval=2 * 10**9))
            time.sleep(0.4)
        self.assertIsNone(p.proc.poll())
        self.assertShutsDown(p)

    def test_shutdown_or_a_signal_to_end_while_a_connect_waits_for_the_broker(self):
        # SIGTERM and SIGHUP end the process as the host's Shutdown does: the
        # call in progress is cut, the socket goes, exit code 0.
        cases = [
            ("controller Shutdown", None, {}),
            ("SIGTERM", signal.SIGTERM, {}),
            ("SIGHUP", signal.SIGHUP, {}),
            ("SIGTERM, multiplexed", signal.SIGTERM, {"multiplex": "true"}),
        ]
        for name, sig, kw in cases:
            with self.subTest(name):
                p = self.started(**kw)
                errors = []

                def waiting_connect():
                    try:
                        p.call("Connect", PROTOS.plugin("ConnectReq", callback_server=77,
                                                        asset=PROTOS.plugin("Asset")))
                    except grpc.RpcError as e:
                        errors.append(e)

                t = threading.Thread(target=waiting_connect)
                t.start()
                time.sleep(0.5)
                if sig is None:
                    self.assertShutsDown(p)
                else:
                    p.signal(sig)
                    self.assertEqual(p.wait(SHUTDOWN_SECONDS), 0, "stderr:\n" + p.stderr())
                    self.assertEqual(os.listdir(self.sockets), [], "socket left behind")
                t.join(10)
                self.assertEqual(len(errors), 1)


if __name__ == "__main__":
    unittest.main()
