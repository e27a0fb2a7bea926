#!/usr/bin/python3
"""Runs the pan-os provider as the framework's host does and shows what it
finds: the completed asset and the fields panos.systemInfo and asset.purl.
The inner script of scripts/run.sh, which passes the first three options
(the programs it built); a user gives the others to run.sh.

Without a host it starts the simulated device (panos-sim) on 127.0.0.1 with
a fresh random password and has the provider trust the device's certificate
through SSL_CERT_FILE. With a host it connects to that device instead; the
password then comes from PANOS_PASSWORD or a prompt, never the command line;
Ctrl-D at the prompt ends the demo as a failure ("no password given").

Once the provider has started, it is shut down through the controller
whatever happens, as a host does, so that it removes its socket, and the
simulated device is stopped: after a failure (one line on standard error,
"demo: ...", exit code 1), and when the demo is ended early, by Ctrl-C
(SIGINT, exit code 130), SIGTERM (143), SIGHUP (129) or a reader of its
output that has gone (a closed pipe: quietly, exit code 141, as after
SIGPIPE). Nothing is left in the temporary directory, and no traceback is
shown. The provider and the device run in process groups of their own, so
that the signals of the terminal reach this script only, which ends them in
order.

    demo.py --provider BIN --sim BIN --descriptors FILE
            [--host HOST[:PORT]] [--user NAME] [--insecure] [--persona firewall|panorama]
            [--log-level LEVEL]
"""

# Only what the handlers of the endings need is imported before they are
# installed; the rest (gRPC above all) takes a while, and is imported by
# load().
import contextlib
import os
import signal
import sys
import threading

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")

# The provider's client gives up on a request to the device that is left
# unanswered this long (its own time-out); a Connect makes up to four. The
# demo's deadline for the whole Connect is only a backstop above them.
REQUEST_SECONDS = 10
CONNECT_SECONDS = 60
STILL_CONNECTING_AFTER = 2.0

BOOLEANS = {"1": True, "true": True, "yes": True, "on": True, "0": False, "false": False, "no": False, "off": False}
LOG_LEVELS = "trace, debug, info, warn (the default), error, fatal, panic or disabled"


class Failed(Exception):
    """What went wrong, in one line for the user."""


class Ended(BaseException):
    """The demo is ended early (see Ending); not an Exception, so that no
    handler of failures takes it for one."""


class Ending:
    """How the demo is ended early: SIGINT, SIGTERM, SIGHUP, or a reader of
    its output that has gone (taken as SIGPIPE). The first of them raises
    Ended in the main thread, once; whatever comes after it, or while a
    process or a folder is being made (held), is only noted, so that the
    clean-up runs to its end and nothing is made without being known."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.cause = None  # the number of the first signal
        self.begun = False  # Ended was raised, or the clean-up began
        self._held = 0

    def install(self):
        for sig in self.SIGNALS:
            signal.signal(sig, lambda signum, frame: self.note(signum))

    def note(self, cause):
        if self.cause is None:
            self.cause = cause
        if threading.current_thread() is threading.main_thread():
            self._end()

    def _end(self):
        if self.begun or self._held:
            return
        self.begun = True
        raise Ended()

    @contextlib.contextmanager
    def held(self):
        """A block that makes a process or a folder, or that may not be
        broken into: a cause that comes within it ends the demo once the
        block is done."""
        self._held += 1
        try:
            yield
        finally:
            self._held -= 1
        if self.cause is not None:
            self._end()

    def begin(self):
        """The clean-up begins: from here on a cause is only noted."""
        self.begun = True

    def exit_code(self, code):
        return code if self.cause is None else 128 + self.cause


ENDING = Ending()


class Output:
    """Standard output or error as the demo writes them: each write goes out
    at once, so that a reader that has gone shows at the line that meets it.
    From then on nothing is written (what Python still holds goes to
    /dev/null, at exit too), and the demo ends as after SIGPIPE."""

    def __init__(self, stream):
        self._stream = stream
        self._gone = False

    def write(self, text):
        if not self._gone:
            try:
                self._stream.write(text)
                self._stream.flush()
            except OSError:  # EPIPE, or EIO from a terminal that hung up
                self._gone = True
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, self._stream.fileno())
                os.close(devnull)
                ENDING.note(signal.SIGPIPE)
        return len(text)

    def flush(self):
        pass

    def __getattr__(self, name):
        return getattr(self._stream, name)


def fail(message):
    raise Failed(message)


def say_failed(message):
    # After what standard output holds so far, when both go to one file.
    sys.stdout.flush()
    print("demo: " + message, file=sys.stderr)


def call(provider, method, request, timeout=None):
    try:
        return provider.call(method, request, timeout=timeout)
    except grpc.RpcError as e:
        fail("%s failed: %s" % (method, e.details() or e.code().name))


def password_for(host, user):
    password = os.environ.get("PANOS_PASSWORD")
    if password:
        return password
    if not sys.stdin.isatty():
        fail("set PANOS_PASSWORD to the password of %s on %s (no terminal to ask on)" % (user, host))
    try:
        password = getpass.getpass("Password of %s on %s: " % (user, host))
    except EOFError:  # Ctrl-D
        print(file=sys.stderr)
        fail("no password given")
    except Ended:
        # The prompt's line is left as it was: the next one starts below.
        print(file=sys.stderr)
        raise
    if not password:
        fail("no password given")
    return password


def device_host(value):
    """The device a user names (--host, PANOS_HOST) as host[:port]: host,
    host:port, or https://host[:port] with or without a "/" after it, as a
    browser shows it. (host, None), or (None, what is wrong)."""
    if value == "":
        return None, "needs a value"
    scheme = re.match(r"([A-Za-z][A-Za-z0-9+.-]*)://", value)
    if scheme is None:
        return value, None
    host = value[scheme.end():]
    if host.endswith("/"):
        host = host[:-1]
    if scheme.group(1).lower() != "https" or host == "" or "/" in host:
        return None, "is host[:port] or https://host[:port], not %s" % value
    return host, None


def device(ap, opts):
    """The device to connect to (host[:port]), or None for the simulated one.
    A PANOS_HOST that is set holds a device, so it may not be empty."""
    if opts.host is not None:
        given, value = "--host", opts.host
    elif "PANOS_HOST" in os.environ:
        given, value = "PANOS_HOST", os.environ["PANOS_HOST"]
    else:
        return None
    host, wrong = device_host(value)
    if wrong is not None:
        if given == "PANOS_HOST" and value == "":
            wrong += "; unset it for the simulated device"
        ap.error(given + " " + wrong)
    return host


def boolean(ap, name):
    """A boolean setting of the environment; unset or empty is False."""
    value = os.environ.get(name, "")
    if value == "":
        return False
    if value.lower() not in BOOLEANS:
        ap.error("%s is 1/0, true/false, yes/no or on/off, not %s" % (name, value))
    return BOOLEANS[value.lower()]


def load():
    """Imports what the demo needs besides the handlers of the endings."""
    global argparse, getpass, grpc, panos_host, plugin_host, re, secrets
    import argparse
    import getpass
    import re
    import secrets
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))
    import grpc
    import panos_host
    import plugin_host


def show(label, value, width=14):
    print("  %-*s %s" % (width, label, value))


def show_list(label, values, width=14):
    values = list(values) or ["(none)"]
    show(label, values[0], width)
    for v in values[1:]:
        show("", v, width)


def main():
    sys.stdout = Output(sys.stdout)
    sys.stderr = Output(sys.stderr)
    code = 1
    try:
        ENDING.install()
        # run.sh starts Python with SIGINT blocked, so that a Ctrl-C before
        # the handlers were there is delivered now, to them.
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
        # Python ignores an exception raised while some modules set
        # themselves up (gRPC's): an ending waits for the imports.
        with ENDING.held():
            load()
        # Errors name run.sh and show its options: the first three are the
        # programs run.sh built, none of a user's business.
        ap = argparse.ArgumentParser(prog="run.sh", description="Run the pan-os provider under a test host.",
                                     allow_abbrev=False)
        ap.add_argument("--provider", required=True, help=argparse.SUPPRESS)
        ap.add_argument("--sim", required=True, help=argparse.SUPPRESS)
        ap.add_argument("--descriptors", required=True, help=argparse.SUPPRESS)
        ap.add_argument("--host", help="a real device (host[:port] or https://host[:port], or PANOS_HOST); "
                        "default: the simulated device")
        ap.add_argument("--user", default=os.environ.get("PANOS_USER", "admin"))
        ap.add_argument("--insecure", action="store_true",
                        help="skip certificate verification of the device (or PANOS_INSECURE)")
        ap.add_argument("--persona", choices=("firewall", "panorama"),
                        default=os.environ.get("PANOS_SIM_PERSONA", "firewall"),
                        help="what the simulated device plays")
        ap.add_argument("--log-level", default=os.environ.get("PANOS_LOG_LEVEL", "warn"),
                        help="the provider's log level: " + LOG_LEVELS)
        opts = ap.parse_args()
        opts.insecure = opts.insecure or boolean(ap, "PANOS_INSECURE")
        target = device(ap, opts)
        try:
            code = run(opts, target)
        except Failed as e:
            say_failed(str(e))
            code = 1
    except Ended:
        pass
    ENDING.begin()
    sys.exit(ENDING.exit_code(code))


def run(opts, target):
    """The exit code; raises Failed when no provider got to run, Ended when
    the demo was ended early. Whatever it started it ends."""
    protos = plugin_host.Protos(opts.descriptors)
    sim = None
    provider = None
    failure = None
    code = None
    try:
        env = {}
        if target is not None:
            host, user = target, opts.user
            password = password_for(host, user)
            print("PAN-OS device %s (user %s%s)" % (host, user, ", certificate not verified" if opts.insecure else ""))
        else:
            user = opts.user
            password = secrets.token_urlsafe(18)
            with ENDING.held():
                sim = panos_host.Simulator(opts.sim, password, persona=opts.persona, user=user, own_group=True)
                sim.launch()
            try:
                sim.ready()
            except plugin_host.HostError as e:
                fail(str(e))
            host = sim.host
            env["SSL_CERT_FILE"] = sim.ca_file
            print("Simulated PAN-OS %s on %s (panos-sim; its certificate is trusted through SSL_CERT_FILE)"
                  % (opts.persona, host))

        provider = plugin_host.Provider(opts.provider, protos, args=["--log-level", opts.log_level], env=env,
                                        own_group=True)
        # The password reaches the provider in the connect request only.
        provider.env.pop("PANOS_PASSWORD", None)
        if sim is not None:
            # The simulated device is on loopback: no proxy in between.
            for name in PROXY_VARIABLES:
                provider.env.pop(name, None)
        with ENDING.held():
            provider.launch()
        hs = provider.read_handshake()
        if hs is None:
            provider.wait(10)
            fail("the provider ended without a handshake:\n" + provider.stderr())
        try:
            session(opts, protos, provider, hs, host, user, password)
        except (Failed, plugin_host.HostError) as e:
            failure = str(e)
        except grpc.FutureTimeoutError:
            failure = "the provider's socket did not answer"
        if failure is not None:
            say_failed(failure)
    finally:
        ENDING.begin()
        code = end(provider, sim)
    return 0 if code == 0 and failure is None else 1


def end(provider, sim):
    """Shuts the provider down whether the session went well or not (it
    removes its socket only when it is told to end) and stops the simulated
    device; the provider's exit code, None when it had to be killed or never
    ran."""
    code = None
    log = ""
    if provider is not None and provider.proc is not None:
        if provider.channel is not None:
            code = provider.shutdown(timeout=5)
        else:
            # Ended before the host's side was connected: SIGTERM has it end
            # as after a shutdown.
            code = provider.terminate(timeout=5)
        if provider.handshake is not None:
            print("Provider shut down (exit code %s)" % ("none: it was killed" if code is None else code))
        log = provider.stderr().strip()
        provider.close()
    if sim is not None:
        sim.close()
    if log:
        print()
        print("Provider log (standard error):")
        for line in log.splitlines():
            print("  " + line)
    return code


def session(opts, protos, provider, hs, host, user, password):
    """What a host does with a started provider up to its shutdown."""
    provider.connect()
    print("Provider started: plugin protocol %d, %s socket %s" % (hs.app_version, hs.network, hs.address))

    # The host's command line, turned into an asset by the provider.
    flags = {"hostname": host, "username": user, "password": password}
    if opts.insecure:
        flags["insecure"] = True
    parsed = call(provider, "ParseCLI", panos_host.parse_cli_request(protos, **flags)).asset
    conf = parsed.connections[0]
    print("ParseCLI: one connection of type %s to %s, user %s" % (conf.type, conf.host, conf.credentials[0].user))

    # The host normalises credentials before it connects: the password
    # travels as the secret.
    for cred in conf.credentials:
        cred.secret = cred.password.encode()
        cred.password = ""
    conf.id = 1
    with ENDING.held():
        callback = provider.serve_callback(plugin_host.Callback(protos))
    req = protos.plugin("ConnectReq", asset=parsed, callback_server=callback)
    res = connect(provider, req, host)
    asset = res.asset
    platform = asset.platform
    print("Connect: connection %d, provider %s" % (res.id, res.name))

    print()
    print("Asset")
    show("name", asset.name)
    show("id", asset.id)
    show("platform", platform.name)
    show("title", platform.title)
    show("kind", platform.kind)
    show("family", ", ".join(platform.family))
    show("version", platform.version)
    show("runtime", platform.runtime or "(none)")
    show_list("platform ids", asset.platform_ids)

    info, err = read_field(provider, res.id, "panos", "pan-os", "systemInfo")
    print()
    print("panos.systemInfo")
    if err:
        show("error", err)
    elif info is None:
        show("", "null")
    else:
        width = max(len(k) for k in info) if info else 0
        for k in sorted(info):
            show(k, info[k], width)

    purl, err = read_field(provider, res.id, "asset", "", "purl")
    print()
    print("asset.purl")
    print("  " + (err if err else purl))
    print()


def connect(provider, req, host):
    """The Connect, which says once on standard error when it takes long (a
    device that is slow or does not answer)."""
    timer = threading.Timer(STILL_CONNECTING_AFTER, lambda: print(
        "demo: still connecting to %s (it fails once the device leaves a request unanswered for %d s)"
        % (host, REQUEST_SECONDS), file=sys.stderr))
    timer.daemon = True
    try:
        timer.start()
        return call(provider, "Connect", req, timeout=CONNECT_SECONDS)
    finally:
        timer.cancel()


def read_field(provider, conn, resource, resource_id, field):
    try:
        return panos_host.read_field(provider, conn, resource, resource_id, field)
    except grpc.RpcError as e:
        fail("GetData of %s.%s failed: %s" % (resource, field, e.details() or e.code().name))


if __name__ == "__main__":
    main()
