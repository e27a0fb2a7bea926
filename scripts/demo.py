#!/usr/bin/python3
"""Runs the pan-os provider as the framework's host does and shows what it
finds: the completed asset and the fields panos.systemInfo and asset.purl.
The inner script of scripts/run.sh, which passes the first three options
(the programs it built); a user gives the others to run.sh.

Without a host it starts the simulated device (panos-sim) on 127.0.0.1 with
a fresh random password and has the provider trust the device's certificate
through SSL_CERT_FILE. With a host it connects to that device instead; the
password then comes from PANOS_PASSWORD or a prompt, never the command line.

Once the provider has started, it is shut down through the controller
whatever happens, as a host does, so that it removes its socket; a failure
is one line on standard error ("demo: ..."), exit code 1.

    demo.py --provider BIN --sim BIN --descriptors FILE
            [--host HOST[:PORT]] [--user NAME] [--insecure] [--persona firewall|panorama]
            [--log-level LEVEL]
"""

import argparse
import getpass
import os
import secrets
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "host"))

import grpc  # noqa: E402

import panos_host  # noqa: E402
import plugin_host  # noqa: E402

PROXY_VARIABLES = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY")


class Failed(Exception):
    """What went wrong, in one line for the user."""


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
    password = getpass.getpass("Password of %s on %s: " % (user, host))
    if not password:
        fail("no password given")
    return password


def show(label, value, width=14):
    print("  %-*s %s" % (width, label, value))


def show_list(label, values, width=14):
    values = list(values) or ["(none)"]
    show(label, values[0], width)
    for v in values[1:]:
        show("", v, width)


def main():
    # Errors name run.sh and show its options: the first three are the
    # programs run.sh built, none of a user's business.
    ap = argparse.ArgumentParser(prog="run.sh", description="Run the pan-os provider under a test host.",
                                 allow_abbrev=False)
    ap.add_argument("--provider", required=True, help=argparse.SUPPRESS)
    ap.add_argument("--sim", required=True, help=argparse.SUPPRESS)
    ap.add_argument("--descriptors", required=True, help=argparse.SUPPRESS)
    ap.add_argument("--host", default=os.environ.get("PANOS_HOST", ""),
                    help="a real device (host or host:port); default: the simulated device")
    ap.add_argument("--user", default=os.environ.get("PANOS_USER", "admin"))
    ap.add_argument("--insecure", action="store_true",
                    default=os.environ.get("PANOS_INSECURE", "") in ("1", "true", "yes"),
                    help="skip certificate verification of the device")
    ap.add_argument("--persona", choices=("firewall", "panorama"),
                    default=os.environ.get("PANOS_SIM_PERSONA", "firewall"),
                    help="what the simulated device plays")
    ap.add_argument("--log-level", default=os.environ.get("PANOS_LOG_LEVEL", "warn"),
                    help="the provider's log level")
    opts = ap.parse_args()

    try:
        sys.exit(run(opts))
    except Failed as e:
        say_failed(str(e))
        sys.exit(1)


def run(opts):
    """The exit code; raises Failed when no provider got to run."""
    protos = plugin_host.Protos(opts.descriptors)
    sim = None
    env = {}
    if opts.host:
        host, user = opts.host, opts.user
        password = password_for(host, user)
        print("PAN-OS device %s (user %s%s)" % (host, user, ", certificate not verified" if opts.insecure else ""))
    else:
        user = opts.user
        password = secrets.token_urlsafe(18)
        sim = panos_host.Simulator(opts.sim, password, persona=opts.persona, user=user)
        try:
            sim.start()
        except plugin_host.HostError as e:
            sim.close()
            fail(str(e))
        host = sim.host
        env["SSL_CERT_FILE"] = sim.ca_file
        print("Simulated PAN-OS %s on %s (panos-sim; its certificate is trusted through SSL_CERT_FILE)"
              % (opts.persona, host))

    provider = plugin_host.Provider(opts.provider, protos, args=["--log-level", opts.log_level], env=env)
    # The password reaches the provider in the connect request only.
    provider.env.pop("PANOS_PASSWORD", None)
    if sim is not None:
        # The simulated device is on loopback: no proxy in between.
        for name in PROXY_VARIABLES:
            provider.env.pop(name, None)
    failure = None
    code = None
    try:
        hs = provider.start()
        if hs is None:
            provider.wait(10)
            fail("the provider ended without a handshake:\n" + provider.stderr())
        try:
            session(opts, protos, provider, hs, host, user, password)
        except (Failed, plugin_host.HostError) as e:
            failure = str(e)
        except grpc.FutureTimeoutError:
            failure = "the provider's socket did not answer"
        # Shut down whether the session went well or not: the provider
        # removes its socket only when it is told to end.
        if failure is not None:
            say_failed(failure)
        code = provider.shutdown(timeout=5)
        print("Provider shut down (exit code %s)" % ("none: it was killed" if code is None else code))
    finally:
        log = provider.stderr().strip() if provider.proc else ""
        provider.close()
        if sim is not None:
            sim.close()
        if log:
            print()
            print("Provider log (standard error):")
            for line in log.splitlines():
                print("  " + line)
    return 0 if code == 0 and failure is None else 1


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
    req = protos.plugin("ConnectReq", asset=parsed, callback_server=provider.serve_callback(
        plugin_host.Callback(protos)))
    res = call(provider, "Connect", req, timeout=60)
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


def read_field(provider, conn, resource, resource_id, field):
    try:
        return panos_host.read_field(provider, conn, resource, resource_id, field)
    except grpc.RpcError as e:
        fail("GetData of %s.%s failed: %s" % (resource, field, e.details() or e.code().name))


if __name__ == "__main__":
    main()
