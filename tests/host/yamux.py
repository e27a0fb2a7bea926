"""yamux for the test host: the stream multiplexing a host runs on the
plugin socket when it asks for "PLUGIN_MULTIPLEX_GRPC".

Frames are a 12-byte header, big-endian: version (0), type (0 data,
1 window update, 2 ping, 3 go-away), flags (SYN 1, ACK 2, FIN 4, RST 8),
stream id, length (data: payload length; window update: increment; ping:
opaque value; go-away: code). Each stream starts with a window of 256 KiB
in each direction; a sender never exceeds the window the peer granted, and
a receiver grants credit back as its reader consumes data, in steps of at
least half a window. The host is the client (odd stream ids), the plugin
the server (even ids).

grpcio cannot run a connection over a Python object, so `relay` and
`Relay` carry streams to and from ordinary local Unix sockets, where the
host's gRPC channel and servers sit.

    session = Session(sock, client=True)
    stream = session.open()
    stream.write(b"...")
    data = stream.read()
"""

import collections
import os
import socket
import struct
import tempfile
import threading

DATA, WINDOW_UPDATE, PING, GO_AWAY = 0, 1, 2, 3
SYN, ACK, FIN, RST = 0x1, 0x2, 0x4, 0x8
GO_AWAY_NORMAL, GO_AWAY_PROTOCOL_ERROR, GO_AWAY_INTERNAL_ERROR = 0, 1, 2
WINDOW = 256 * 1024
MAX_FRAME = 64 * 1024

_HEADER = struct.Struct(">BBHII")
HEADER_SIZE = _HEADER.size


def header(frame_type, flags, stream_id, length):
    """The 12 header bytes of one frame."""
    return _HEADER.pack(0, frame_type, flags, stream_id, length)


def parse_header(b):
    """(version, type, flags, stream id, length) of 12 header bytes."""
    return _HEADER.unpack(b)


def recv_exact(sock, n):
    """Exactly n bytes, or None when the connection ends first."""
    buf = bytearray()
    while len(buf) < n:
        chunk = sock.recv(n - len(buf))
        if not chunk:
            return None
        buf.extend(chunk)
    return bytes(buf)


class YamuxError(Exception):
    pass


class Stream:
    def __init__(self, session, stream_id):
        self.session = session
        self.id = stream_id
        self._buf = bytearray()
        self._recv_window = WINDOW
        self._send_window = WINDOW
        self.local_fin = False
        self.remote_fin = False
        self.reset_seen = False
        self.acked = False

    def read(self, n=MAX_FRAME):
        """Up to n bytes; b"" once the peer closed its side and all was read."""
        s = self.session
        with s._cv:
            s._cv.wait_for(lambda: self._buf or self.remote_fin or self.reset_seen or s.closed)
            if self.reset_seen:
                raise YamuxError("stream reset")
            if self._buf:
                out = bytes(self._buf[:n])
                del self._buf[:n]
                delta = WINDOW - len(self._buf) - self._recv_window
                if delta >= WINDOW // 2 and not self.remote_fin:
                    self._recv_window += delta
                    s._send(header(WINDOW_UPDATE, 0, self.id, delta))
                return out
            if self.remote_fin:
                return b""
            raise YamuxError("session closed")

    def write(self, data):
        s = self.session
        data = memoryview(bytes(data))
        while data:
            with s._cv:
                s._cv.wait_for(lambda: self._send_window > 0 or self.reset_seen or self.local_fin or s.closed)
                if self.reset_seen:
                    raise YamuxError("stream reset")
                if s.closed:
                    raise YamuxError("session closed")
                if self.local_fin:
                    raise YamuxError("stream closed for writing")
                n = min(self._send_window, len(data), MAX_FRAME)
                self._send_window -= n
                s._send(header(DATA, 0, self.id, n) + bytes(data[:n]))
            data = data[n:]

    def close_write(self):
        s = self.session
        with s._cv:
            if self.local_fin or self.reset_seen or s.closed:
                return
            self.local_fin = True
            s._send(header(WINDOW_UPDATE, FIN, self.id, 0))
            if self.remote_fin:
                s._streams.pop(self.id, None)
            s._cv.notify_all()

    def reset(self):
        s = self.session
        with s._cv:
            if self.reset_seen or s.closed or (self.local_fin and self.remote_fin):
                return
            self.reset_seen = True
            s._send(header(WINDOW_UPDATE, RST, self.id, 0))
            s._streams.pop(self.id, None)
            s._cv.notify_all()


class Session:
    """A yamux session on a connected socket; a thread reads its frames."""

    def __init__(self, sock, client=True):
        self.sock = sock
        self.client = client
        self._cv = threading.Condition()
        self._send_lock = threading.Lock()
        self._streams = {}
        self._accepted = collections.deque()
        self._next_id = 1 if client else 2
        self._pings = {}
        self.closed = False
        self.error = None
        self.write_error = None
        self.remote_go_away = None
        # What the peer sent, in order: ("data", id, length), ("fin", id),
        # ("rst", id), ("go_away", code), and ("eof",) when it closed the
        # connection.
        self.events = []
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()

    # Frames go out whole, one at a time.
    def _send(self, frame):
        with self._send_lock:
            try:
                self.sock.sendall(frame)
            except OSError as e:
                self._close_locked_later(e)

    def _close_locked_later(self, e):
        # The peer closed its end: what it sent before that is still to be
        # read, up to its end of file, and the reader closes the session
        # then. Closing now would lose its last frames (a go-away among
        # them).
        self.write_error = "write failed: %s" % e
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            threading.Thread(target=self.close, args=(self.write_error,), daemon=True).start()

    def open(self):
        with self._cv:
            if self.closed:
                raise YamuxError("session closed")
            if self.remote_go_away is not None:
                raise YamuxError("remote end is not accepting connections")
            st = Stream(self, self._next_id)
            self._next_id += 2
            self._streams[st.id] = st
            self._send(header(WINDOW_UPDATE, SYN, st.id, 0))
            return st

    def accept(self, timeout=None):
        """The next stream the peer opened, or None (session ended, time up)."""
        with self._cv:
            self._cv.wait_for(lambda: self._accepted or self.closed, timeout)
            if self._accepted and not self.closed:
                return self._accepted.popleft()
            return None

    def ping(self, value, timeout=10):
        """Whether the peer answers a ping with this value in time."""
        ev = threading.Event()
        with self._cv:
            self._pings[value] = ev
            self._send(header(PING, SYN, 0, value))
        return ev.wait(timeout)

    def close(self, why="closed"):
        with self._cv:
            if self.closed:
                return
            self.closed = True
            self.error = why
            self._cv.notify_all()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def wait_closed(self, timeout=None):
        with self._cv:
            return self._cv.wait_for(lambda: self.closed, timeout)

    def _protocol_error(self, why):
        self._send(header(GO_AWAY, 0, 0, GO_AWAY_PROTOCOL_ERROR))
        self.close(why)

    def _read_loop(self):
        try:
            while not self.closed:
                h = recv_exact(self.sock, HEADER_SIZE)
                if h is None:
                    self.events.append(("eof",))
                    self.close("connection closed by the peer")
                    return
                version, ftype, flags, sid, length = parse_header(h)
                if version != 0 or ftype > GO_AWAY:
                    self.close("bad frame header %s" % h.hex())
                    return
                if ftype in (DATA, WINDOW_UPDATE):
                    if not self._stream_frame(ftype, flags, sid, length):
                        return
                elif ftype == PING:
                    if flags & SYN:
                        self._send(header(PING, ACK, 0, length))
                    elif flags & ACK:
                        with self._cv:
                            ev = self._pings.pop(length, None)
                        if ev:
                            ev.set()
                else:
                    self.events.append(("go_away", length))
                    with self._cv:
                        self.remote_go_away = length
                    if length != GO_AWAY_NORMAL:
                        self.close("go-away %d" % length)
                        return
        except OSError as e:
            self.close("read failed: %s" % e)

    def _stream_frame(self, ftype, flags, sid, length):
        if ftype == DATA and length:
            self.events.append(("data", sid, length))
        if flags & FIN:
            self.events.append(("fin", sid))
        if flags & RST:
            self.events.append(("rst", sid))
        with self._cv:
            st = self._streams.get(sid)
            if flags & SYN:
                if st is not None:
                    self._protocol_error("stream %d opened twice" % sid)
                    return False
                st = Stream(self, sid)
                st.acked = True
                self._streams[sid] = st
                self._accepted.append(st)
                self._send(header(WINDOW_UPDATE, ACK, sid, 0))
                self._cv.notify_all()
            if st is not None and flags & ACK:
                st.acked = True
            if st is not None and ftype == WINDOW_UPDATE and length:
                st._send_window += length
                self._cv.notify_all()
            if st is not None and ftype == DATA and length > st._recv_window:
                self._protocol_error("stream %d sent more than its window" % sid)
                return False
            if st is not None and ftype == DATA:
                st._recv_window -= length
        payload = b""
        if ftype == DATA and length:
            payload = recv_exact(self.sock, length)
            if payload is None:
                self.close("connection closed by the peer")
                return False
        with self._cv:
            if st is None:
                return True
            if payload and not st.reset_seen:
                st._buf.extend(payload)
            if flags & FIN and not st.remote_fin:
                st.remote_fin = True
                if st.local_fin:
                    self._streams.pop(sid, None)
            if flags & RST:
                st.reset_seen = True
                self._streams.pop(sid, None)
            self._cv.notify_all()
        return True


def relay(stream, sock, on_end=None):
    """Carries bytes both ways between a stream and a connected socket until
    both directions ended; then closes the socket."""
    left = [2]
    lock = threading.Lock()

    def done():
        with lock:
            left[0] -= 1
            last = left[0] == 0
        if last:
            sock.close()
            if on_end:
                on_end()

    def stream_to_sock():
        try:
            while True:
                data = stream.read()
                if not data:
                    sock.shutdown(socket.SHUT_WR)
                    break
                sock.sendall(data)
        except (YamuxError, OSError):
            stream.reset()
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        done()

    def sock_to_stream():
        try:
            while True:
                data = sock.recv(MAX_FRAME)
                if not data:
                    stream.close_write()
                    break
                stream.write(data)
        except (YamuxError, OSError):
            stream.reset()
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        done()

    for fn in (stream_to_sock, sock_to_stream):
        threading.Thread(target=fn, daemon=True).start()


class Relay:
    """A private local Unix socket; every connection made to it becomes a new
    stream of the session (what a channel dialled at `target` rides on)."""

    def __init__(self, session):
        self.session = session
        self.dir = tempfile.mkdtemp(prefix="host-relay-")
        self.path = os.path.join(self.dir, "relay")
        self.target = "unix:" + self.path
        self.streams = []  # the ids opened, in order
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(self.path)
        self._listener.listen(16)
        threading.Thread(target=self._accept_loop, daemon=True).start()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            try:
                st = self.session.open()
            except YamuxError:
                conn.close()
                continue
            self.streams.append(st.id)
            relay(st, conn)

    def close(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        try:
            os.unlink(self.path)
            os.rmdir(self.dir)
        except OSError:
            pass
