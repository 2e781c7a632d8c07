#!/usr/bin/env python3
"""The management servers as the device-management library meets them.

Every role is an HTTPS server (HTTP/1.1, Content-Length, keep-alive) on a
kernel-chosen port of 127.0.0.1:
  dispatcher  client certificate optional
  plain       no client certificate asked
  verify      client certificate required, issued by the test CA
  upload      no client certificate asked; keeps uploaded bytes
Started with --cert, --key, --ca (PEM files) and optionally --expired-cert /
--expired-key, --untrusted-cert / --untrusted-key, --secrets (a JSON file of
the shared signing values: push_key, nonce_suffix, access_key) and --ports (a
JSON object of the ports the roles bind, for a restart on the same ports). Prints one line
{"event":"ready","ports":{...}}, then one {"event":"request",...} line per
request it answered and one {"done":...} line per control command read from
stdin (one JSON object per line). Ends at the end of stdin or on SIGTERM.

Each request line names the client's port ("peerPort"), so a test sees which
requests shared one connection.

Control commands:
  {"cmd":"fault","route":PREFIX,"kind":KIND,"count":N,...}  N requests (-1: all)
      whose path starts with PREFIX meet KIND: hang, stall_after_headers,
      status ("code"), partial_body, close, delay_ms ("ms"), retry_after
      ("value"), header ("name", "value"), no_date, bad_signature, push_error
      ("code", "message"), expired_cert and untrusted_cert
      (for "role": new connections to it get that certificate)
      A fault with "entry" meets only the servers of that service entry;
      kind "reply" answers "payload" (any JSON), or "text" as it stands, instead
      of the route's body
  {"cmd":"clear"}                          forget every fault
  {"cmd":"file","name":NAME,"path":PATH}   GET /files/NAME serves PATH with Range;
                                           GET /slices/NAME/A-B its bytes A to B-1
      fault kind ignore_range: /files/ answers 200 with the whole file
  {"cmd":"transfers"}                      the most /files/ and /slices/ requests
      answered at once since the last such command: {"done":"transfers","max":N}
  {"cmd":"services","services":{SERVICE:[ENTRY,...],...}}
      what POST /api/v1/service/multiple answers from now on. ENTRY:
      {"name":N, "verifyPort":true|false, "ipVersion":V, "dead":true|false
       [, "port":P, "verifyPortNumber":Q]}  (P, Q: ports to bind, else any)
      gets servers of its own (plain, and a client-certificate one when
      verifyPort), or closed ports when dead; "zga" entries are written in the
      access form, the others in the management form. Answers the ports:
      {"done":"services","ports":{N:{"port":P,"verifyPort":Q or null}}}
  {"cmd":"push","sid":S,"msgType":T,"items":[{sender,content,stime[,seqId]}]}
      queues items for sid S (seqId numbered when absent); an empty list
      still makes checksync name S once
  {"cmd":"ack_values","values":{"S":N}}    what an ack answers per sid (1 otherwise)
  {"cmd":"push_hold","seconds":X}          how long a checksync with nothing
                                           queued is held before {} (0 default);
                                           a hold begins with {"event":"held"}

Push routes (every server): POST /zpush/api/v1/polling (checksync) and
/zpush/api/v1/gateway (sync, ack) answer {"ret":0,"data":...}; a request whose
signature verdict is not "ok" is answered with error 720401.
"""

import argparse
import base64
import hmac
import email.parser
import email.policy
import hashlib
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MASKED = {
    "authorization", "z-authorization", "x-z-token", "x-zx-access-token",
    "cookie", "proxy-authorization", "x-upload-token",
}

_out_lock = threading.Lock()

# Accepted distance between a signature's time stamp and the simulator's clock.
SIGN_WINDOW_MS = 300 * 1000


def push_sign(key, nonce, method, path=None):
    """Base64 HMAC-SHA256 over nonce, "qds", the method and (when given) the path, each ended by a line feed."""
    text = nonce + "\n" + "qds" + "\n" + method + "\n" + (path + "\n" if path is not None else "")
    return base64.b64encode(hmac.new(key.encode(), text.encode(), hashlib.sha256).digest()).decode()


def data_sign(secret, text):
    """The data platform's signature: Base64 HMAC-SHA256 of the joined text."""
    return base64.b64encode(hmac.new(secret.encode(), text.encode(), hashlib.sha256).digest()).decode()


def parse_z_authorization(value):
    """{"appid":…, "nonce":…, "sign":…} of a 'k="v",k="v"' header value; repeated keys keep the first."""
    fields = {}
    for item in value.split(","):
        name, _, quoted = item.strip().partition("=")
        fields.setdefault(name.strip(), quoted.strip().strip('"'))
    return fields


def push_verdict(secrets, header, method, path, now_ms):
    """ok, bad, stale or absent for a request's "Z-Authorization"."""
    if not header:
        return "absent"
    fields = parse_z_authorization(header)
    nonce = fields.get("nonce", "")
    suffix = secrets.get("nonce_suffix", "")
    key = secrets.get("push_key")
    if key is None or fields.get("appid") != "qds" or not nonce.endswith(suffix):
        return "bad"
    stamp = nonce[: len(nonce) - len(suffix)] if suffix else nonce
    if not stamp.isdigit():
        return "bad"
    signs = {push_sign(key, nonce, method, path), push_sign(key, nonce, method)}
    if fields.get("sign") not in signs:
        return "bad"
    if abs(int(stamp) - now_ms) > SIGN_WINDOW_MS:
        return "stale"
    return "ok"


def emit(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj, sort_keys=True) + "\n")
        sys.stdout.flush()


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.queued = threading.Condition(self.lock)
        self.faults = []
        self.files = {}
        self.uploads = {}
        self.services = {}     # service -> entries in the wire form
        self.push = {}         # sid -> {"msgType": T, "items": [...]}
        self.ack_values = {}   # sid text -> answer
        self.push_hold = 0.0
        self.next_seq = 1
        self.transfers = 0      # /files/ and /slices/ requests being answered
        self.max_transfers = 0

    def take_fault(self, path, entry=None):
        with self.lock:
            for fault in self.faults:
                if fault.get("kind") in ("expired_cert", "untrusted_cert"):
                    continue
                if fault.get("entry") is not None and fault.get("entry") != entry:
                    continue
                if path.startswith(fault.get("route", "")) and fault.get("count", 1) != 0:
                    if fault.get("count", 1) > 0:
                        fault["count"] = fault.get("count", 1) - 1
                    return dict(fault)
        return None


STATE = State()
SECRETS = {}


def describe_body(content_type, body):
    kind = (content_type or "").split(";")[0].strip().lower()
    if kind == "application/json":
        try:
            return json.loads(body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            pass
    if kind.startswith("multipart/"):
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        parts = []
        for part in message.iter_parts():
            data = part.get_payload(decode=True) or b""
            parts.append({
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
            })
        return {"parts": parts}
    return {"size": len(body), "sha256": hashlib.sha256(body).hexdigest()}


class FileSlice:
    """A served file's bytes from `start` to `end`, sent in pieces."""

    def __init__(self, path, start, end):
        self.path, self.start, self.end = path, start, end

    def __len__(self):
        return self.end - self.start

    def write_to(self, out, limit=None):
        left = len(self) if limit is None else min(limit, len(self))
        with open(self.path, "rb") as f:
            f.seek(self.start)
            while left > 0:
                chunk = f.read(min(1 << 20, left))
                if not chunk:
                    break
                out.write(chunk)
                left -= len(chunk)


def write_payload(out, payload, limit=None):
    if isinstance(payload, FileSlice):
        payload.write_to(out, limit)
    else:
        out.write(payload if limit is None else payload[:limit])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "devman-sim"

    def log_message(self, *args):
        pass

    def send_response(self, code, message=None):
        # The base class adds "Date" to every answer; here a route adds its own.
        self.send_response_only(code, message)
        self.send_header("Server", self.version_string())

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_PUT(self):
        self.serve()

    def do_DELETE(self):
        self.serve()

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
            return b"".join(chunks)
        return self.rfile.read(length) if length > 0 else b""

    def peer_subject(self):
        try:
            cert = self.connection.getpeercert()
        except (ValueError, AttributeError):
            cert = None
        if not cert:
            return None
        return ",".join("%s=%s" % pair for rdn in cert.get("subject", ()) for pair in rdn)

    def serve(self):
        path, _, query = self.path.partition("?")
        body = self.read_body()
        headers = []
        for name, value in self.headers.items():
            headers.append([name, "***" if name.lower() in MASKED else value])
        record = {
            "event": "request",
            "t": time.time(),
            "role": self.server.role,
            "method": self.command,
            "path": path,
            "query": query,
            "headers": headers,
            "body": describe_body(self.headers.get("Content-Type"), body),
            "peerSubject": self.peer_subject(),
            "peerPort": self.client_address[1],
            "tls": self.connection.version(),
            "verdicts": {"sig": push_verdict(SECRETS, self.headers.get("Z-Authorization"), self.command, path,
                                             int(time.time() * 1000))},
            "entry": self.server.entry,
        }
        fault = STATE.take_fault(path, self.server.entry)
        record["fault"] = fault["kind"] if fault else None
        counted = path.startswith(("/files/", "/slices/"))
        if counted:
            with STATE.lock:
                STATE.transfers += 1
                STATE.max_transfers = max(STATE.max_transfers, STATE.transfers)
        try:
            self.answer(path, body, record, fault)
        finally:
            if counted:
                with STATE.lock:
                    STATE.transfers -= 1

    def answer(self, path, body, record, fault):
        if fault and fault["kind"] == "reply":
            status, extra = 200, [("Content-Type", "application/json"), ("Date", self.date_time_string())]
            payload = fault["text"].encode() if "text" in fault else json.dumps(fault.get("payload")).encode()
        elif fault and fault["kind"] in ("bad_signature", "push_error"):
            # The answer is the fault's own: the route (a held checksync) is not consulted.
            status, extra, payload = 200, [("Content-Type", "application/json")], b""
        else:
            status, extra, payload = self.route(path, body, record)
        if fault:
            kind = fault["kind"]
            if kind == "hang":
                record["status"] = None
                emit(record)
                time.sleep(float(fault.get("seconds", 60)))
                self.close_connection = True
                return
            if kind == "close":
                record["status"] = None
                emit(record)
                self.close_connection = True
                return
            if kind == "delay_ms":
                time.sleep(float(fault.get("ms", 0)) / 1000.0)
            if kind == "status":
                status = int(fault.get("code", 500))
            if kind == "retry_after":
                extra.append(("Retry-After", str(fault.get("value", "1"))))
            if kind == "header":
                # Replaces the route's own header of that name.
                extra = [(name, value) for name, value in extra if name.lower() != fault["name"].lower()]
                extra.append((fault["name"], str(fault.get("value", ""))))
            if kind == "no_date":
                extra = [(name, value) for name, value in extra if name != "Date"]
            if kind in ("bad_signature", "push_error"):
                code = 720401 if kind == "bad_signature" else int(fault.get("code", 720602))
                message = "authorization failed" if kind == "bad_signature" else fault.get("message", "push error")
                payload = json.dumps({"ret": -1, "error": {"code": code, "message": message}}).encode()
            if kind in ("stall_after_headers", "partial_body"):
                record["status"] = status
                emit(record)
                self.send_response(status)
                self.send_header("Content-Length", str(max(len(payload), 100)))
                self.end_headers()
                if kind == "partial_body":
                    if len(payload):
                        write_payload(self.wfile, payload, max(1, len(payload) // 2))
                    else:
                        self.wfile.write(b"x" * 10)
                    self.wfile.flush()
                else:
                    time.sleep(float(fault.get("seconds", 60)))
                self.close_connection = True
                return
        record["status"] = status
        emit(record)
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            write_payload(self.wfile, payload)

    def route(self, path, body, record):
        """(status, extra headers, payload) of the route's normal answer."""
        if path == "/api/v1/service/multiple" and self.command == "POST":
            with STATE.lock:
                data = json.loads(json.dumps(STATE.services))
            answer = {"ret": 0, "bizCode": 900200, "data": data}
            return 200, [("Content-Type", "application/json"), ("Date", self.date_time_string())], \
                json.dumps(answer).encode()
        if path in (POLLING_PATH, GATEWAY_PATH) and self.command == "POST":
            answer = push_answer(path, body, record["verdicts"]["sig"])
            return 200, [("Content-Type", "application/json")], json.dumps(answer).encode()
        if path.startswith("/up/") and self.command in ("PUT", "POST"):
            with STATE.lock:
                STATE.uploads[path[4:]] = body
            answer = {"ret": 0, "data": {"size": len(body), "sha256": hashlib.sha256(body).hexdigest()}}
            return 200, [("Content-Type", "application/json")], json.dumps(answer).encode()
        if path.startswith("/files/") and self.command == "GET":
            with STATE.lock:
                source = STATE.files.get(path[7:])
            if source is None:
                return 404, [], b""
            size = os.path.getsize(source)
            ranged = self.headers.get("Range", "")
            if record.get("fault") == "ignore_range":
                ranged = ""
            if ranged.startswith("bytes=") and ranged.endswith("-") and ranged[6:-1].isdigit():
                start = int(ranged[6:-1])
                if start >= size:
                    return 416, [("Content-Range", "bytes */%d" % size)], b""
                return 206, [("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))], FileSlice(source, start, size)
            return 200, [("Content-Type", "application/octet-stream")], FileSlice(source, 0, size)
        if path.startswith("/slices/") and self.command == "GET":
            name, _, span = path[8:].rpartition("/")
            with STATE.lock:
                source = STATE.files.get(name)
            first, _, end = span.partition("-")
            if source is None or not first.isdigit() or not end.isdigit():
                return 404, [], b""
            end = min(int(end), os.path.getsize(source))
            return 200, [("Content-Type", "application/octet-stream")], FileSlice(source, min(int(first), end), end)
        answer = {"ret": 0, "data": {"method": self.command, "path": path, "size": len(body)}}
        return 200, [("Content-Type", "application/json"), ("Date", self.date_time_string())], json.dumps(answer).encode()


POLLING_PATH = "/zpush/api/v1/polling"
GATEWAY_PATH = "/zpush/api/v1/gateway"
PUSH_ERROR_AUTH = {"ret": -1, "error": {"code": 720401, "message": "authorization failed"}}
PUSH_ERROR_REQUEST = {"ret": -1, "error": {"code": 720400, "message": "bad request"}}


def push_answer(path, body, verdict):
    """The push gateway's answer to a checksync, sync or ack body."""
    if verdict != "ok":
        return PUSH_ERROR_AUTH
    try:
        request = json.loads(body.decode("utf-8"))
        action = request["basic"]["action"]
    except (ValueError, UnicodeDecodeError, KeyError, TypeError):
        return PUSH_ERROR_REQUEST
    if path == POLLING_PATH:
        if action != "checksync":
            return PUSH_ERROR_REQUEST
        with STATE.queued:
            deadline = time.time() + STATE.push_hold
            if not STATE.push and STATE.push_hold > 0:
                emit({"event": "held", "path": path})
            while not STATE.push and time.time() < deadline:
                STATE.queued.wait(max(0.0, deadline - time.time()))
            return {"ret": 0, "data": {str(sid): len(entry["items"]) for sid, entry in STATE.push.items()}}
    if action == "sync":
        data = {}
        with STATE.lock:
            for wanted in request.get("sids", []):
                sid = wanted.get("sid")
                entry = STATE.push.get(sid)
                if entry is None:
                    continue
                data[str(sid)] = {"msgType": entry["msgType"], "items": entry["items"][: wanted.get("limit", 10)]}
                if not entry["items"]:
                    del STATE.push[sid]
        return {"ret": 0, "data": data}
    if action == "ack":
        data = {}
        with STATE.lock:
            for acked in request.get("sids", []):
                sid, seq = acked.get("sid"), acked.get("seqId", 0)
                entry = STATE.push.get(sid)
                if entry is not None:
                    entry["items"] = [item for item in entry["items"] if item["seqId"] > seq]
                    if not entry["items"]:
                        del STATE.push[sid]
                data[str(sid)] = STATE.ack_values.get(str(sid), 1)
        return {"ret": 0, "data": data}
    return PUSH_ERROR_REQUEST


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, role, contexts, entry=None, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.role = role
        self.entry = entry
        self.contexts = contexts  # kind -> SSLContext
        self.kind = "normal"

    def finish_request(self, request, client_address):
        request.settimeout(30)
        # Headers and body leave in separate writes: without this each answer
        # waits for the client's delayed acknowledgement.
        request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            tls = self.contexts[self.kind].wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            emit({"event": "handshake_failed", "role": self.role, "error": str(error)})
            request.close()
            return
        try:
            self.RequestHandlerClass(tls, client_address, self)
        except (ssl.SSLError, OSError) as error:
            # A TLS 1.3 client without the asked-for certificate is refused here.
            emit({"event": "handshake_failed", "role": self.role, "error": str(error)})
        finally:
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass


def make_context(cert, key, ca, verify):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if verify != ssl.CERT_NONE:
        context.load_verify_locations(ca)
    context.verify_mode = verify
    return context


def dead_port():
    """A port of 127.0.0.1 that nothing listens on (bound, then closed)."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    return port


def wire_entry(service, entry, port, verify_port):
    """One server entry of the server-info answer: the access form for "zga",
    the management form for the other services."""
    verify_text = str(verify_port) if verify_port else ""
    out = {"serviceName": service, "schema": "https", "host": "127.0.0.1", "port": port, "weight": 1,
           "region": "sim", "ipVersion": entry.get("ipVersion", "v4")}
    if service == "zga":
        out["meta"] = {"external.soft_client_verify_port": verify_text}
    else:
        out["meta"] = {"external.soft_client_schema": "https", "external.soft_client_port": str(port),
                       "external.soft_client_verify_port": verify_text}
    return out


def start_server(role, verify, args, entry=None, port=0):
    contexts = {"normal": make_context(args.cert, args.key, args.ca, verify)}
    if args.expired_cert:
        contexts["expired_cert"] = make_context(args.expired_cert, args.expired_key, args.ca, verify)
    if args.untrusted_cert:
        contexts["untrusted_cert"] = make_context(args.untrusted_cert, args.untrusted_key, args.ca, verify)
    server = Server(role, contexts, entry, port)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--expired-cert")
    parser.add_argument("--expired-key")
    parser.add_argument("--untrusted-cert")
    parser.add_argument("--untrusted-key")
    parser.add_argument("--secrets", help="JSON file: push_key, nonce_suffix, access_key")
    parser.add_argument("--ports", default="{}", help="JSON object: role -> port to bind (0 or absent: any)")
    args = parser.parse_args()
    if args.secrets:
        with open(args.secrets) as f:
            SECRETS.update(json.load(f))

    roles = {
        "dispatcher": ssl.CERT_OPTIONAL,
        "plain": ssl.CERT_NONE,
        "verify": ssl.CERT_REQUIRED,
        "upload": ssl.CERT_NONE,
    }
    servers = {}
    for role, verify in roles.items():
        servers[role] = start_server(role, verify, args, port=int(json.loads(args.ports).get(role, 0)))
    entry_servers = []

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    emit({"event": "ready", "ports": {role: s.server_address[1] for role, s in servers.items()}})

    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            command = json.loads(line)
            name = command.get("cmd")
            if name == "fault":
                kind = command.get("kind")
                if kind in ("expired_cert", "untrusted_cert"):
                    server = servers[command.get("role", "plain")]
                    if kind not in server.contexts:
                        raise ValueError("no certificate for " + kind)
                    server.kind = kind
                with STATE.lock:
                    STATE.faults.append(command)
            elif name == "clear":
                with STATE.lock:
                    STATE.faults.clear()
                for server in servers.values():
                    server.kind = "normal"
            elif name == "file":
                with STATE.lock:
                    STATE.files[command["name"]] = command["path"]
            elif name == "services":
                for server in entry_servers:
                    server.shutdown()
                    server.server_close()
                entry_servers.clear()
                wire, ports = {}, {}
                for service, entries in command["services"].items():
                    wire[service] = []
                    for entry in entries:
                        label = entry.get("name", service + str(len(wire[service])))
                        if entry.get("dead"):
                            port = dead_port()
                            verify_port = dead_port() if entry.get("verifyPort") else None
                        else:
                            if label not in ports:
                                plain = start_server("plain", ssl.CERT_NONE, args, label, int(entry.get("port", 0)))
                                entry_servers.append(plain)
                                verify_port = None
                                if entry.get("verifyPort"):
                                    checked = start_server("verify", ssl.CERT_REQUIRED, args, label,
                                                           int(entry.get("verifyPortNumber", 0)))
                                    entry_servers.append(checked)
                                    verify_port = checked.server_address[1]
                                ports[label] = {"port": plain.server_address[1], "verifyPort": verify_port}
                            port, verify_port = ports[label]["port"], ports[label]["verifyPort"]
                        ports[label] = {"port": port, "verifyPort": verify_port}
                        wire[service].append(wire_entry(service, entry, port, verify_port))
                with STATE.lock:
                    STATE.services = wire
                emit({"done": name, "ports": ports})
                continue
            elif name == "push":
                with STATE.queued:
                    entry = STATE.push.setdefault(int(command["sid"]), {"msgType": 0, "items": []})
                    entry["msgType"] = int(command.get("msgType", entry["msgType"]))
                    for item in command.get("items", []):
                        item = dict(item)
                        if "seqId" not in item:
                            item["seqId"] = STATE.next_seq
                        STATE.next_seq = max(STATE.next_seq, int(item["seqId"])) + 1
                        entry["items"].append(item)
                    STATE.queued.notify_all()
            elif name == "transfers":
                with STATE.lock:
                    most, STATE.max_transfers = STATE.max_transfers, STATE.transfers
                emit({"done": name, "max": most})
                continue
            elif name == "ack_values":
                with STATE.lock:
                    STATE.ack_values.update({str(k): int(v) for k, v in command["values"].items()})
            elif name == "push_hold":
                with STATE.lock:
                    STATE.push_hold = float(command["seconds"])
            else:
                raise ValueError("unknown command %r" % name)
            emit({"done": name})
        except (ValueError, KeyError, TypeError) as error:
            emit({"done": None, "error": str(error)})
    os._exit(0)


if __name__ == "__main__":
    main()
