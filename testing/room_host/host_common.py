"""What room_host.py and pod_host.py share: argument lookup, the event lines on
stdout, an unbuffered Thrift transport over a socket, the serving loop, the TLS
1.3 server context and the "drop" shutdown. Imported from the scripts' folder."""

import socket
import ssl
import sys
import threading

from thrift.protocol import TBinaryProtocol
from thrift.transport import TTransport

out_lock = threading.Lock()


def arg(name, default=None):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return default


def emit(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class SocketTransport(TTransport.TTransportBase):
    """Unbuffered transport over a (TLS) socket, so that select() tells the truth.

    A large write (a slice's bytes) is kept by reference, not copied into the
    buffer; a flush hands every piece to the kernel in one scatter send on a
    plain socket (so no small tail waits behind it), joined on a TLS one."""

    LARGE = 1 << 16

    def __init__(self, sock):
        self.sock = sock
        self.wbuf = bytearray()
        self.pieces = []

    def isOpen(self):
        return True

    def read(self, sz):
        data = self.sock.recv(sz)
        if not data:
            raise TTransport.TTransportException(TTransport.TTransportException.END_OF_FILE, "closed")
        return data

    def write(self, buf):
        if len(buf) < self.LARGE:
            self.wbuf += buf
            return
        if self.wbuf:
            self.pieces.append(self.wbuf)
            self.wbuf = bytearray()
        self.pieces.append(buf)

    def flush(self):
        pieces, self.pieces, self.wbuf = self.pieces + [self.wbuf], [], bytearray()
        if len(pieces) == 1 or isinstance(self.sock, ssl.SSLSocket):
            self.sock.sendall(b"".join(pieces) if len(pieces) > 1 else pieces[0])
            return
        views = [memoryview(p).cast("B") for p in pieces if len(p)]
        while views:
            sent = self.sock.sendmsg(views)
            while views and sent >= len(views[0]):
                sent -= len(views[0])
                views.pop(0)
            if views and sent:
                views[0] = views[0][sent:]


def serve(sock, processor):
    """Answers calls on sock until the peer closes (raises at the end)."""
    protocol = TBinaryProtocol.TBinaryProtocol(SocketTransport(sock))
    while True:
        processor.process(protocol, protocol)


def tls_server_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(arg("--cert"), arg("--key"))
    return context


def shut_down_all(sockets):
    """Shuts both directions of every socket and empties the list; the caller holds its lock."""
    for s in sockets:
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    sockets.clear()
