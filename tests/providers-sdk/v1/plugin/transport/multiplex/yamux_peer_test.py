"""Our yamux session (plugin_yamux_peer, the server role) against a scripted
peer that writes and checks frames byte for byte.

A frame is a 12-byte header, big-endian: version 0, type (0 data, 1 window
update, 2 ping, 3 go-away), flags (SYN 1, ACK 2, FIN 4, RST 8), stream id,
length; data frames carry `length` payload bytes. Streams start with a
256 KiB window each way."""

import os
import socket
import struct
import subprocess
import time
import unittest

BINARY = os.environ.get("VX_YAMUX_PEER", "")
WINDOW = 256 * 1024


def hdr(ftype, flags, sid, length):
    return struct.pack(">BBHII", 0, ftype, flags, sid, length)


def data(sid, payload, flags=0):
    return hdr(0, flags, sid, len(payload)) + payload


def pattern(n, start=0):
    return bytes((i % 251) for i in range(start, start + n))


class Peer:
    def __init__(self, keepalive_ms=0):
        self.sock, theirs = socket.socketpair()
        self.proc = subprocess.Popen([BINARY, str(theirs.fileno()), str(keepalive_ms)], pass_fds=[theirs.fileno()],
                                     stderr=subprocess.PIPE)
        theirs.close()
        self.sock.settimeout(5)

    def send(self, b):
        self.sock.sendall(b)

    def recv_exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise EOFError("connection closed after %r" % buf)
            buf += chunk
        return buf

    def frame(self):
        """(type, flags, stream id, length, payload) of the next frame."""
        h = self.recv_exact(12)
        version, ftype, flags, sid, length = struct.unpack(">BBHII", h)
        assert version == 0, h.hex()
        payload = self.recv_exact(length) if ftype == 0 else b""
        return ftype, flags, sid, length, payload

    def expect(self, hexbytes):
        want = bytes.fromhex(hexbytes.replace(" ", ""))
        got = self.recv_exact(len(want))
        assert got == want, "got %s, want %s" % (got.hex(" "), want.hex(" "))

    def nothing_within(self, seconds):
        self.sock.settimeout(seconds)
        try:
            self.sock.recv(1)
            return False  # a byte, or the end of the connection
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(5)

    def expect_eof(self):
        assert self.sock.recv(1) == b"", "connection still open"

    def end(self):
        """Closes our side; the process must end with 0. Its standard error."""
        self.sock.close()
        _, err = self.proc.communicate(timeout=5)
        assert self.proc.returncode == 0, self.proc.returncode
        return err.decode()


class Framing(unittest.TestCase):
    def setUp(self):
        self.assertTrue(BINARY, "VX_YAMUX_PEER is not set")
        self.peers = []

    def tearDown(self):
        for p in self.peers:
            if p.proc.poll() is None:
                p.proc.kill()
                p.proc.wait()
            p.sock.close()
            p.proc.stderr.close()

    def peer(self, **kw):
        p = Peer(**kw)
        self.peers.append(p)
        return p

    def test_open_with_syn_ack_data_and_fin(self):
        p = self.peer()
        p.send(bytes.fromhex("00 01 00 01 00 00 00 01 00 00 00 00"))  # SYN stream 1
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")  # ACK
        p.send(data(1, b"echo\nabc"))
        p.expect("00 00 00 00 00 00 00 01 00 00 00 03" + b"abc".hex())
        # SYN may ride on the first data frame as well.
        p.send(data(3, b"echo\nxyz", flags=0x1))
        p.expect("00 01 00 02 00 00 00 03 00 00 00 00")
        p.expect("00 00 00 00 00 00 00 03 00 00 00 03" + b"xyz".hex())
        # FIN on stream 1: the echo ends and closes its side once.
        p.send(bytes.fromhex("00 01 00 04 00 00 00 01 00 00 00 00"))
        p.expect("00 01 00 04 00 00 00 01 00 00 00 00")
        # A stream opened with an even id (the server's own) is refused.
        p.send(bytes.fromhex("00 01 00 01 00 00 00 04 00 00 00 00"))
        p.expect("00 01 00 08 00 00 00 04 00 00 00 00")
        self.assertEqual(p.end(), "connection closed by the peer\n")

    def test_ping_is_answered_with_its_value(self):
        p = self.peer()
        p.send(bytes.fromhex("00 02 00 01 00 00 00 00 00 00 00 07"))
        p.expect("00 02 00 02 00 00 00 00 00 00 00 07")
        # An ACK nobody asked for is ignored.
        p.send(bytes.fromhex("00 02 00 02 00 00 00 00 00 00 00 09"))
        p.send(bytes.fromhex("00 02 00 01 00 00 00 00 ff ff ff fe"))
        p.expect("00 02 00 02 00 00 00 00 ff ff ff fe")
        p.end()

    def test_window_exhaustion_and_update(self):
        p = self.peer()
        p.send(data(1, b"send 300000\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")
        got = b""
        while len(got) < WINDOW:
            ftype, flags, sid, length, payload = p.frame()
            self.assertEqual((ftype, flags, sid), (0, 0, 1))
            got += payload
        # Exactly one window, then silence until we grant more.
        self.assertEqual(len(got), WINDOW)
        self.assertTrue(p.nothing_within(0.3))
        p.send(bytes.fromhex("00 01 00 00 00 00 00 01") + struct.pack(">I", WINDOW))
        while len(got) < 300000:
            ftype, flags, sid, length, payload = p.frame()
            self.assertEqual((ftype, sid), (0, 1))
            got += payload
        self.assertEqual(got, pattern(300000))
        p.expect("00 01 00 04 00 00 00 01 00 00 00 00")  # FIN

        # As it reads, our session grants credit back in steps of at least
        # half a window, never more than it consumed.
        p.send(data(3, b"echo\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 03 00 00 00 00")
        sent = 5
        chunk = b"\x55" * 50000
        for _ in range(4):
            p.send(data(3, chunk))
            sent += len(chunk)
        granted, echoed = 0, 0
        while echoed < sent - 5:
            ftype, flags, sid, length, payload = p.frame()
            self.assertEqual(sid, 3)
            if ftype == 1:
                self.assertGreaterEqual(length, WINDOW // 2)
                granted += length
            else:
                echoed += len(payload)
        self.assertGreater(granted, 0)
        self.assertLessEqual(granted, sent)
        p.end()

    def test_more_than_the_window_is_a_protocol_error(self):
        p = self.peer()
        p.send(data(1, b"hold\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")
        rest = WINDOW - 5
        while rest:
            n = min(rest, 65536)
            p.send(data(1, b"\0" * n))
            rest -= n
        self.assertTrue(p.nothing_within(0.2))  # the whole window is fine
        p.send(data(1, b"!"))
        p.expect("00 03 00 00 00 00 00 00 00 00 00 01")  # go-away, protocol error
        p.expect_eof()
        self.assertIn("more than its window", p.end())

    def test_resets_both_ways(self):
        p = self.peer()
        p.send(data(1, b"reset\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")
        p.expect("00 01 00 08 00 00 00 01 00 00 00 00")
        # Our reset of an echo stream: what follows on it is dropped.
        p.send(data(3, b"echo\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 03 00 00 00 00")
        p.send(bytes.fromhex("00 01 00 08 00 00 00 03 00 00 00 00"))
        p.send(data(3, b"ignored"))
        p.send(data(5, b"echo\nalive", flags=0x1))
        p.expect("00 01 00 02 00 00 00 05 00 00 00 00")
        p.expect("00 00 00 00 00 00 00 05 00 00 00 05" + b"alive".hex())
        p.end()

    def test_the_server_opens_even_streams_until_go_away(self):
        p = self.peer()
        p.send(data(1, b"open\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")
        p.expect("00 01 00 01 00 00 00 02 00 00 00 00")  # SYN stream 2
        p.expect("00 00 00 00 00 00 00 02 00 00 00 05" + b"hello".hex())
        p.expect("00 01 00 04 00 00 00 02 00 00 00 00")
        p.expect("00 00 00 00 00 00 00 01 00 00 00 09" + b"opened 2\n".hex())
        p.expect("00 01 00 04 00 00 00 01 00 00 00 00")
        p.send(bytes.fromhex("00 01 00 06 00 00 00 02 00 00 00 00"))  # ACK + FIN
        p.send(bytes.fromhex("00 01 00 04 00 00 00 01 00 00 00 00"))

        p.send(bytes.fromhex("00 03 00 00 00 00 00 00 00 00 00 00"))  # go-away, normal
        p.send(data(3, b"open\n", flags=0x1))
        p.expect("00 01 00 02 00 00 00 03 00 00 00 00")
        answer = b"refused: remote end is not accepting connections\n"
        p.expect("00 00 00 00 00 00 00 03" + struct.pack(">I", len(answer)).hex() + answer.hex())
        p.expect("00 01 00 04 00 00 00 03 00 00 00 00")
        p.end()

    def test_session_errors_end_the_session(self):
        # A stream opened twice: go-away with protocol error.
        p = self.peer()
        p.send(bytes.fromhex("00 01 00 01 00 00 00 01 00 00 00 00"))
        p.expect("00 01 00 02 00 00 00 01 00 00 00 00")
        p.send(bytes.fromhex("00 01 00 01 00 00 00 01 00 00 00 00"))
        p.expect("00 03 00 00 00 00 00 00 00 00 00 01")
        p.expect_eof()
        self.assertIn("opened twice", p.end())
        # Another version, an unknown type, a go-away with an error code:
        # the session just ends.
        for frame, why in ((bytes.fromhex("01 02 00 01 00 00 00 00 00 00 00 00"), "version 1"),
                           (bytes.fromhex("00 04 00 00 00 00 00 00 00 00 00 00"), "frame type 4"),
                           (bytes.fromhex("00 03 00 00 00 00 00 00 00 00 00 02"), "go-away code 2")):
            p = self.peer()
            p.send(frame)
            p.expect_eof()
            self.assertIn(why, p.end())

    def test_keepalive(self):
        p = self.peer(keepalive_ms=100)
        t0 = time.monotonic()
        p.expect("00 02 00 01 00 00 00 00 00 00 00 00")
        p.send(bytes.fromhex("00 02 00 02 00 00 00 00 00 00 00 00"))
        p.expect("00 02 00 01 00 00 00 00 00 00 00 01")
        # No answer this time: the session ends after its ping timeout (1 s).
        p.expect_eof()
        self.assertLess(time.monotonic() - t0, 4)
        self.assertEqual(p.end(), "keepalive timeout\n")


if __name__ == "__main__":
    unittest.main()
