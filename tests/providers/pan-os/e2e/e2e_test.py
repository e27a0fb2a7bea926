"""The PAN-OS provider end to end: the pan-os binary driven by the test host
over its socket, logging in to the simulated device (panos-sim) on
127.0.0.1, whose certificate it trusts through SSL_CERT_FILE."""

import glob
import os
import shutil
import tempfile
import time
import unittest
import urllib.parse

import plugin_host as host
from panos_host import ProviderAssertions, Simulator, connect_request, get_data, parse_cli_request, read_field
from plugin_host import Callback, Protos

BINARY = os.environ.get("VX_PANOS", "")
SIM = os.environ.get("VX_PANOS_SIM", "")
PROTOS = Protos()

USER = "admin"
# Characters that form encoding and logs treat specially.
PASSWORD = "s3cr3t p&ss=w+rd%21"
AUTHORITY = "//platformid.api.zorbel.app"
SERIAL = "007951000123456"

FIREWALL_INFO = {
    "hostname": "pa-vm-sim", "ip-address": "192.0.2.10", "netmask": "255.255.255.0",
    "default-gateway": "192.0.2.1", "mac-address": "00:50:56:8a:12:34", "uptime": "12 days, 3:04:05",
    "devicename": "pa-vm-sim", "model": "PA-VM", "serial": SERIAL, "sw-version": "10.1.3",
    "app-version": "8600-7843", "family": "vm", "platform-family": "vm", "multi-vsys": "off",
    "operational-mode": "normal",
}
PANORAMA_INFO = {
    "hostname": "panorama-sim", "ip-address": "192.0.2.10", "netmask": "255.255.255.0",
    "default-gateway": "192.0.2.1", "mac-address": "00:50:56:8a:12:34", "uptime": "12 days, 3:04:05",
    "devicename": "panorama-sim", "model": "Panorama", "serial": SERIAL, "sw-version": "10.2.4-h2",
    "app-version": "8600-7843", "system-mode": "panorama", "licensed-device-capacity": "1000",
    "operational-mode": "normal",
}


class Base(ProviderAssertions, unittest.TestCase):
    shutdown_timeout = 5

    persona = "firewall"
    version = None

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="panos-e2e-")
        self.sockets = os.path.join(self.tmp, "sockets")
        os.mkdir(self.sockets)
        self.sanitizer_logs = os.path.join(self.tmp, "sanitizer")
        self.providers = []
        self.sim = Simulator(SIM, PASSWORD, persona=self.persona, user=USER, version=self.version).start()

    def tearDown(self):
        for p in self.providers:
            p.close()
        self.sim.close()
        logs = glob.glob(self.sanitizer_logs + "*")
        text = "".join(open(f, errors="replace").read() for f in logs)
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.assertEqual(text, "", "sanitizer report from the provider")

    def started(self, args=(), trust=True, env=None):
        e = {
            "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1") + ":log_path=" + self.sanitizer_logs,
            "UBSAN_OPTIONS": os.environ.get("UBSAN_OPTIONS", "print_stacktrace=1") + ":log_path=" +
                             self.sanitizer_logs,
            "SSL_CERT_FILE": self.sim.ca_file if trust else os.path.join(self.tmp, "no-such-bundle.pem"),
        }
        e.update(env or {})
        p = host.Provider(BINARY, PROTOS, args=args, env=e, socket_dir=self.sockets)
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
            p.env.pop(name, None)
        self.providers.append(p)
        self.assertIsNotNone(p.start(), "no handshake line; stderr:\n" + p.stderr())
        p.connect()
        return p

    @staticmethod
    def callback(p):
        """A fresh callback server: the broker hands each id out once."""
        return p.serve_callback(Callback(PROTOS))

    def connect(self, p, conn_id, password=PASSWORD, **kw):
        return p.call("Connect", connect_request(PROTOS, self.sim.host, USER, password, conn_id, self.callback(p),
                                                 **kw))

    def logins(self):
        """The number of logins the device saw (it must have stopped)."""
        self.sim.stop()
        return len(self.sim.keys())

    def expected_asset(self, conn_id, family, version, runtime, options=None):
        asset = PROTOS.plugin("Asset", id="pan-os", name=self.sim.host)
        asset.platform_ids.append(AUTHORITY + "/runtime/pan-os/hostname/" + self.sim.host)
        asset.platform_ids.append(AUTHORITY + "/runtime/pan-os/serial/" + SERIAL)
        asset.platform.CopyFrom(PROTOS.plugin("Platform", name="pan-os", title="Palo Alto Networks PAN-OS",
                                              kind="network-device", family=["pan-os", family], version=version,
                                              runtime=runtime))
        conf = asset.connections.add(id=conn_id, host=self.sim.host, type="pan-os")
        conf.credentials.add(type=1, user=USER, secret=PASSWORD.encode())
        for k, v in (options or {}).items():
            conf.options[k] = v
        return asset


class CommandLine(Base):
    def test_flags_to_an_asset(self):
        p = self.started()
        res = p.call("ParseCLI", parse_cli_request(PROTOS, hostname="10.0.0.1:8443", username=USER,
                                                   password=PASSWORD, insecure=True))
        want = PROTOS.plugin("Asset")
        conf = want.connections.add(type="pan-os", host="10.0.0.1:8443")
        conf.credentials.add(type=1, user=USER, password=PASSWORD)
        conf.options["insecure"] = "true"
        self.assertEqual(res.asset, want)

        res = p.call("ParseCLI", parse_cli_request(PROTOS, hostname="", username="u", password="p", insecure=False))
        self.assertEqual(res.asset.connections[0].host, "")
        self.assertEqual(dict(res.asset.connections[0].options), {"insecure": "false"})

        self.assertRpcError("hostname is required", p.call, "ParseCLI",
                            parse_cli_request(PROTOS, username="", password=""))
        self.assertRpcError("username is required", p.call, "ParseCLI", parse_cli_request(PROTOS, hostname="h"))
        self.assertRpcError("password is required", p.call, "ParseCLI",
                            parse_cli_request(PROTOS, hostname="h", username="u", password=""))
        self.assertRpcError("insecure must be a bool", p.call, "ParseCLI",
                            parse_cli_request(PROTOS, hostname="h", username="u", password="p", insecure="yes"))
        self.assertRpcError("mock connect not yet implemented", p.call, "MockConnect",
                            PROTOS.plugin("ConnectReq", callback_server=self.callback(p)))
        self.assertShutsDown(p)
        self.assertEqual(self.logins(), 0)


class Firewall(Base):
    def test_connect_and_both_fields(self):
        p = self.started()
        res = self.connect(p, 5)
        self.assertEqual(res.id, 5)
        self.assertEqual(res.name, "pan-os")
        self.assertEqual(res.asset, self.expected_asset(5, "pan-os-firewall", "10.1.3", "vm"))
        self.assertFalse(res.HasField("inventory"))

        self.assertEqual(read_field(p, 5, "panos", "pan-os", "systemInfo"), (FIREWALL_INFO, ""))
        self.assertEqual(read_field(p, 5, "asset", "", "purl"),
                         ("pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm", ""))

        # A field the resource does not have: the reply says so, the call
        # succeeds.
        reply = get_data(p, 5, "panos", "pan-os", "uptime")
        self.assertFalse(reply.HasField("data"))
        self.assertEqual(reply.error, "cannot find 'uptime' in resource 'panos'")
        self.assertRpcError("cannot find resource firewall in this provider", get_data, p, 5, "firewall")

        # The same id again: the existing connection, no second login.
        again = self.connect(p, 5)
        self.assertEqual(again.id, 5)
        self.assertEqual(again.name, "pan-os")
        self.assertEqual(again.asset, res.asset)
        self.assertShutsDown(p)
        self.assertEqual(self.logins(), 1)

    def test_long_texts_from_the_host_come_back_cut(self):
        # A failed call carries its text in a header that the host's gRPC
        # client bounds at a few KiB: a name of megabytes is quoted cut, so
        # the host gets the error, and the channel stays fine.
        p = self.started()
        self.connect(p, 5)
        name = "start-" + "n" * (39 * 10**5) + "-end"
        cut = name[:125] + "[...]" + name[-125:]
        self.assertRpcError("resource '%s' (id: x) doesn't exist" % cut, get_data, p, 5, name, "x", "f")
        self.assertRpcError("cannot find resource %s in this provider" % cut, get_data, p, 5, name)
        self.assertRpcError("failed to add cached %s (id: i), creation failed: cannot find resource %s in this "
                            "provider" % (cut, cut), p.call, "StoreData",
                            PROTOS.plugin("StoreReq", connection=5,
                                          resources=[PROTOS.plugin("ResourceData", name=name, id="i")]))
        get_data(p, 5, "panos")
        self.assertEqual(get_data(p, 5, "panos", "pan-os", name).error, "cannot find '%s' in resource 'panos'" % cut)
        e = self.assertRpcError(None, p.call, "Connect",
                                connect_request(PROTOS, name, USER, PASSWORD, 6, self.callback(p)))
        self.assertTrue(e.details().startswith('could not create PAN-OS API client: invalid host "%s": ' % cut),
                        e.details()[:300])
        self.assertLess(len(e.details()), 1024)
        self.assertEqual(read_field(p, 5, "panos", "pan-os", "systemInfo"), (FIREWALL_INFO, ""))
        self.assertShutsDown(p)

    def test_trace_log_holds_no_secret(self):
        # gRPC's own log lines included.
        p = self.started(args=["--log-level", "trace"], env={"GRPC_VERBOSITY": "debug"})
        self.connect(p, 2)
        read_field(p, 2, "panos", "pan-os", "systemInfo")
        read_field(p, 2, "asset", "", "purl")
        self.assertRpcError("could not create PAN-OS API client: Invalid Credential", self.connect, p, 3,
                            password=PASSWORD + "x")
        p.call("Disconnect", PROTOS.plugin("DisconnectReq", connection=2))
        self.assertShutsDown(p)
        self.sim.stop()
        keys = self.sim.keys()
        self.assertEqual(len(keys), 1)

        log = p.stderr()
        self.assertIn("DBG Log level set to trace", log)
        self.assertIn("DBG connected to PAN-OS Firewall " + self.sim.host, log)
        relayed = "".join(b.decode(errors="replace") for b in p.stdio())
        for text in (log, relayed):
            for secret in [PASSWORD, PASSWORD + "x", "p&ss=w+rd", "p%26ss%3Dw%2Brd"] + keys:
                self.assertNotIn(secret, text)

    def test_verification_and_insecure(self):
        p = self.started(trust=False)
        err = self.assertRpcError(None, self.connect, p, 1)
        self.assertTrue(err.details().startswith("could not create PAN-OS API client: "), err.details())
        self.assertRpcError(None, self.connect, p, 2, insecure="True")
        res = self.connect(p, 3, insecure="true")
        self.assertEqual(res.asset.platform.family[1], "pan-os-firewall")
        self.assertShutsDown(p)
        self.assertEqual(self.logins(), 1)


class Panorama(Base):
    persona = "panorama"
    version = "10.2.4-h2"

    def test_connect_and_both_fields(self):
        p = self.started()
        res = self.connect(p, 8)
        self.assertEqual(res.id, 8)
        self.assertEqual(res.asset, self.expected_asset(8, "pan-os-panorama", "10.2.4-h2", ""))
        self.assertEqual(read_field(p, 8, "panos", "pan-os", "systemInfo"), (PANORAMA_INFO, ""))
        self.assertEqual(read_field(p, 8, "asset", "", "purl"),
                         ("pkg:platform/pan-os@10.2.4-h2?family=panorama", ""))
        self.assertShutsDown(p)


class VersionSuffix(Base):
    """Devices name their builds freely after the first "-" of the version
    and number its parts up to 64 bits: every such device connects, the
    asset carries the version as the device wrote it, and asset.purl
    percent-encodes it."""

    # sw-version -> (the asset's platform version, its part of asset.purl)
    CASES = [
        ("10.1.3-h 1", "10.1.3-h 1", "10.1.3-h%201"),
        ("10.1.3-c+1/2", "10.1.3-c+1/2", "10.1.3-c%2B1%2F2"),
        ("10.1.3-b\u00eata.\u00dc", "10.1.3-b\u00eata.\u00dc", "10.1.3-b%C3%AAta.%C3%9C"),
        ("10.1.3-h1\tx\x1b[2J", "10.1.3-h1\tx\x1b[2J", "10.1.3-h1%09x%1B%5B2J"),
        ("10.1.3-", "10.1.3", "10.1.3"),
        ("2147483648.0.0", "2147483648.0.0", "2147483648.0.0"),
        ("1.18446744073709551615.0-h1", "1.18446744073709551615.0-h1", "1.18446744073709551615.0-h1"),
    ]

    def test_any_suffix_connects(self):
        p = self.started()
        for conn_id, (sw_version, version, in_purl) in enumerate(self.CASES, start=1):
            with self.subTest(sw_version=sw_version):
                # A device of its own per version; its certificate is not the
                # one the provider trusts.
                self.sim.close()
                self.sim = Simulator(SIM, PASSWORD, user=USER, version=sw_version).start()
                res = self.connect(p, conn_id, insecure="true")
                self.assertEqual(res.asset, self.expected_asset(conn_id, "pan-os-firewall", version, "vm",
                                                                {"insecure": "true"}))
                self.assertEqual(read_field(p, conn_id, "asset", "", "purl"),
                                 ("pkg:platform/pan-os@" + in_purl + "?family=firewall&runtime=vm", ""))
                self.assertEqual(read_field(p, conn_id, "panos", "pan-os", "systemInfo")[0]["sw-version"],
                                 sw_version)
        # Bytes that are no UTF-8 text: a clear error, not a reply that the
        # host cannot decode.
        self.sim.close()
        self.sim = Simulator(SIM, PASSWORD, user=USER, version=os.fsdecode(b"10.1.3-\xff")).start()
        err = self.assertRpcError(None, self.connect, p, 99, insecure="true")
        self.assertIn(": the suffix is not valid UTF-8 text", err.details())
        # A part past 64 bits is refused for what it is.
        self.sim.close()
        self.sim = Simulator(SIM, PASSWORD, user=USER, version="18446744073709551616.0.0").start()
        err = self.assertRpcError(None, self.connect, p, 100, insecure="true")
        self.assertIn("Error parsing version 18446744073709551616.0.0: major version is too large", err.details())
        self.assertShutsDown(p)


class StartUp(Base):
    # Libraries only a Connect needs (HTTP and what it pulls in) or that the
    # program does without (ICU's character data).
    LATE = ("libcurl", "libnghttp2", "libssh2", "libldap", "libgssapi", "libkrb5", "librtmp", "libidn2", "libpsl",
            "libbrotli", "libzstd", "libgnutls", "libicu")

    def late(self, p):
        return sorted(n for n in p.mapped_libraries() if n.startswith(self.LATE))

    def test_http_libraries_load_at_the_first_connect(self):
        p = self.started()
        self.assertEqual(p.health(), 1)
        self.assertEqual(self.late(p), [], "mapped before the first Connect")
        self.connect(p, 1)
        late = self.late(p)
        self.assertTrue([n for n in late if n.startswith("libcurl.so.4")], "libcurl not mapped after a Connect")
        self.assertEqual([n for n in late if n.startswith("libicu")], [])


class Connections(Base):
    def test_ids_platforms_failures_and_disconnect(self):
        p = self.started()

        # Id 0 (older hosts): the first id is 1, and delayed discovery is off.
        res = self.connect(p, 0)
        self.assertEqual(res.id, 1)
        self.assertEqual(res.asset, self.expected_asset(1, "pan-os-firewall", "10.1.3", "vm",
                                                        {"disable-delayed-discovery": "true"}))

        # An asset that arrives with a platform comes back as it was, with
        # its connection id; asset.purl follows its platform.
        platform = PROTOS.plugin("Platform", name="custom os", version="2.0", family=["x"], runtime="lab rack")
        req = connect_request(PROTOS, self.sim.host, USER, PASSWORD, 6, self.callback(p), platform=platform)
        req.asset.id = "mine"
        req.asset.name = "my firewall"
        req.asset.platform_ids.append("//kept")
        res = p.call("Connect", req)
        self.assertEqual(res.asset, req.asset)
        self.assertEqual(read_field(p, 6, "asset", "", "purl"), ("pkg:platform/custom%20os@2.0?runtime=lab+rack", ""))

        # A failed login registers nothing.
        self.assertRpcError("could not create PAN-OS API client: Invalid Credential", self.connect, p, 4,
                            password="wrong")
        self.assertRpcError("connection 4 not found", get_data, p, 4, "panos")
        bare = connect_request(PROTOS, self.sim.host, USER, PASSWORD, 9, self.callback(p))
        del bare.asset.connections[0].credentials[:]
        self.assertRpcError("no credentials provided for PAN-OS connection", p.call, "Connect", bare)
        self.assertRpcError("no connection data provided", p.call, "Connect",
                            PROTOS.plugin("ConnectReq", callback_server=self.callback(p)))
        self.assertRpcError("no connection options for asset", p.call, "Connect",
                            PROTOS.plugin("ConnectReq", callback_server=self.callback(p), asset=PROTOS.plugin("Asset")))

        # After Disconnect the id is unknown.
        self.connect(p, 7)
        self.assertEqual(read_field(p, 7, "panos", "pan-os", "systemInfo")[0]["model"], "PA-VM")
        p.call("Disconnect", PROTOS.plugin("DisconnectReq", connection=7))
        self.assertRpcError("connection 7 not found", get_data, p, 7, "panos", "pan-os", "systemInfo")
        self.assertRpcError("connection 7 not found", get_data, p, 7, "panos")
        # The others are still there.
        self.assertEqual(read_field(p, 1, "asset", "", "purl")[0],
                         "pkg:platform/pan-os@10.1.3?family=firewall&runtime=vm")
        self.assertShutsDown(p)
        self.assertEqual(self.logins(), 3)


def copies_in_memory(pid, texts):
    """How often each text shows in the writable memory of process `pid`.
    The sanitizers' shadow memory (mappings of many GiB, nearly all of it
    never touched) is left out: it holds no data."""
    regions = []
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            fields = line.split()
            lo, hi = (int(x, 16) for x in fields[0].split("-"))
            if fields[1][1] == "w" and hi - lo < 1 << 36:
                regions.append((lo, hi))
    counts = [0] * len(texts)
    longest = max(len(t) for t in texts)
    step = 1 << 20
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        for lo, hi in regions:
            for start in range(lo, hi, step):
                try:
                    mem.seek(start)
                    # Overlapping the next piece by a text, so that one
                    # across the boundary is found once.
                    data = mem.read(min(hi, start + step + longest - 1) - start)
                except OSError:
                    continue
                for i, t in enumerate(texts):
                    at = data.find(t)
                    while 0 <= at < step:
                        counts[i] += 1
                        at = data.find(t, at + 1)
    return counts


class Secrets(Base):
    def test_no_copy_of_the_password_outlives_its_connection(self):
        # As a host drives it: the command line, a Connect, both fields, the
        # Disconnect, and a Connect the device refuses (another user, the
        # same password). The password as sent and as the form body holds
        # it; a connection keeps one copy, and nothing keeps any once it is
        # gone, however many came before.
        p = self.started()
        texts = [PASSWORD.encode(), urllib.parse.quote(PASSWORD, safe="-._~").encode()]

        def settled(want):
            # gRPC may let go of a reply's bytes just after the host has it.
            deadline = time.monotonic() + 5
            while True:
                got = copies_in_memory(p.proc.pid, texts)
                if got == want or time.monotonic() > deadline:
                    return got
                time.sleep(0.1)

        def cycle(n):
            p.call("ParseCLI", parse_cli_request(PROTOS, hostname=self.sim.host, username=USER, password=PASSWORD))
            self.connect(p, n)
            held = settled([1, 0])
            self.assertEqual(read_field(p, n, "panos", "pan-os", "systemInfo")[0]["model"], "PA-VM")
            read_field(p, n, "asset", "", "purl")
            p.call("Disconnect", PROTOS.plugin("DisconnectReq", connection=n))
            refused = connect_request(PROTOS, self.sim.host, "nobody", PASSWORD, 100 + n, self.callback(p))
            self.assertRpcError("could not create PAN-OS API client: Invalid Credential", p.call, "Connect",
                                refused)
            return held

        self.assertEqual(cycle(1), [1, 0], "copies while connected")
        self.assertEqual(settled([0, 0]), [0, 0], "copies after one cycle")
        for n in range(2, 12):
            cycle(n)
        self.assertEqual(settled([0, 0]), [0, 0], "copies after eleven cycles")
        self.assertShutsDown(p)


if __name__ == "__main__":
    unittest.main()
