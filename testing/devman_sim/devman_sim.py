#!/usr/bin/env python3
"""The management servers as the device-management library meets them.

Every role is an HTTPS server (HTTP/1.1, Content-Length, keep-alive) on a
port of 127.0.0.1 outside the kernel's ephemeral range (see spare_ports):
  dispatcher  client certificate optional
  plain       no client certificate asked
  verify      client certificate required, issued by the test CA
  upload      no client certificate asked; keeps uploaded bytes
Started with --cert, --key, --ca (PEM files) and optionally --expired-cert /
--expired-key, --untrusted-cert / --untrusted-key, --secrets (a JSON file of
the shared signing values: push_key, nonce_suffix, access_key) and --ports (a
JSON object of the ports the roles bind, for a restart on the same ports). Prints one line
{"event":"ready","ports":{...}} (or {"event":"failed","error":...} when a role
cannot bind its port), then one {"event":"request",...} line per
request it answered and one {"done":...} line per control command read from
stdin (one JSON object per line). Ends at the end of stdin or on SIGTERM.

Each request line names the client's port ("peerPort"), so a test sees which
requests shared one connection. A request whose client let go before its
body ended is neither judged nor answered: its line has "status" null and
"body" {"cut":true,"received":N,"length":L}.

Control commands:
  {"cmd":"fault","route":PREFIX,"kind":KIND,"count":N,...}  N requests (-1: all)
      whose path starts with PREFIX meet KIND: hang, stall_after_headers,
      status ("code"), partial_body, close, delay_ms ("ms"), retry_after
      ("value"), header ("name", "value"), no_date, bad_signature, push_error
      ("code", "message"), expired_cert and untrusted_cert
      (for "role": new connections to it get that certificate)
      A fault with "entry" meets only the servers of that service entry;
      kind "reply" answers "payload" (any JSON), or "text" as it stands, instead
      of the route's body, with status "code" (200) and the extra "headers"
      ([[name, value], ...]); on /files/ it is a download's error answer
      (a 503 page, say) or a part of another range than asked
      kind "hang" holds the request unanswered for "seconds" (60), then
      closes the connection
      kind "hold_body" reads the first "bytes" (1 MiB) of the body, prints
      {"event":"body_held"} and reads no more until {"cmd":"release_body"}
      or "seconds" (30) passed
  {"cmd":"clear"}                          forget every fault
  {"cmd":"release_body"}                   every body held so far is read on
  {"cmd":"sync"}                           nothing; its answer follows every
                                           request line printed before it
  {"cmd":"file","name":NAME,"path":PATH}   GET /files/NAME serves PATH with Range
  {"cmd":"file","name":NAME,"path":PATH}   GET /files/NAME serves PATH with Range;
                                           GET /slices/NAME/A-B its bytes A to B-1
      fault kind ignore_range: /files/ answers 200 with the whole file
      fault kind short_range: /files/ answers an honest 206 of the first
      "bytes" (half by default) of what was asked (from 0 without a Range)
      fault kind cut_clean: the answer without Content-Length, the first
      "bytes" (half by default) of its body, then a clean TLS close
      fault kind past_end: the answer without Content-Length, its body and
      then "extra" random bytes (4 MiB), then a clean TLS close
      fault kind chunked: the answer chunked and whole, of the first "bytes"
      (all by default) of its body: a complete answer of that length, then
      the "trailers" (a list of lines, none by default)
      fault kind status_line: the route's answer with "line" as its first line
  {"cmd":"transfers"}                      the most /files/ and /slices/ requests
      answered at once since the last such command: {"done":"transfers","max":N}
  {"cmd":"services","services":{SERVICE:[ENTRY,...],...}}
      what POST /api/v1/service/multiple answers from now on. ENTRY:
      {"name":N, "verifyPort":true|false, "ipVersion":V, "dead":true|false
       [, "port":P, "verifyPortNumber":Q]}  (P, Q: ports to bind, else spare ones)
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
                                           and, when items end it, ends with
                                           {"event":"released","monotonic_ns":T}
                                           (CLOCK_MONOTONIC as it woke)
  {"cmd":"config","record":{...}}          the configuration record pollConfig
                                           answers as its data (none: no data)
  {"cmd":"session","sid":S,"status":V}     the verdict a progress report of
                                           session S gets ("sessionProceeding"
                                           until set)
  {"cmd":"messages","record":{...}}        the static messages' data (none: no data)
  {"cmd":"feature","record":...}           /feature's data ({"enableReport": true})
  {"cmd":"rule_files"|"package"|"version","record":...}  the data of
                                           /packages/rules ([] until set),
                                           /packages/pollLatest and
                                           /upgradePush/getLatest ({} until set)
  {"cmd":"form_capture","folder":PATH}    from now on every multipart file part
                                           is also saved there as <n>-<filename>
                                           (n from 1), its part described with "file"
  {"cmd":"event_capture","folder":PATH}, {"cmd":"events"}   the event uploads'
                                           bodies and Content-Types (event_capture.py)
  {"cmd":"feedback_capture","folder":PATH}, {"cmd":"feedbacks"}   the feedback
                                           reports' params and files, multipart or through
                                           the upload service (feedback_capture.py)
  {"cmd":"apm_capture","folder":PATH}, {"cmd":"apm"}   the performance-monitoring
                                           routes' events and uploaded files (apm_capture.py)
  {"cmd":"uss","supported":[...],"urls":[...]}  what negotiate answers ("ussupload"
                                           by default) and the URLs getUploadUrl
                                           hands out by position (default: the
                                           upload role's /up/<n>-<fileName>)

Management routes (every server), each request judged in "verdicts":
"keys" ("ok", or what is missing, extra or not a string in the body the
route expects), "query" (the fixed query of the route, when it has one):
  POST /clients                               the 17 registration texts
  POST /clients/{cid}/heart?expire=300        no body
  POST /clients/{cid}/softwareStatus          device and enterprise (+ user, clientRemarks)
  POST /clients/{cid}/pollConfig              no body; data: the config record
  POST /clients/{cid}/sessions/{sid}/progress?expire=120   {"status": text}
  POST /clients/{cid}/sessions/{sid}/status   signed; data {}
  POST /message/static/clientGetMessageList   {"clientId"}; data: the messages record
  POST /ziot-manager/api/v2/external/{target}/forward   signed; {"source", "params"}
  POST /ziot-manager/api/v1/external/negotiate, .../files/getUploadUrl,
       .../files/finishUpload                 signed; the upload service
  POST /clients/{cid}/feedbacks, /configs, /logs, /packets, /alarms   multipart:
       "param" (the 14 feedback members, the 9 alarm members, or {"sessionId"})
       and the route's file parts
  GET  /feature                               signed (Z-Authorization)
  POST /api/v1/report/...                     "zlap": the data platform's signature
       (secrets zlap_key_id, zlap_key_secret), "signedElements"; the behaviour
       report decoded with protoc and the schema into "proto"
  POST /client/behaviors/event/report         the user-event service; "token":
       whether X-Z-Token came percent-encoded (encoded, raw, absent)
  POST /packages/rules                        {"clientModel", "ruleMarkList"}
  POST /packages/pollLatest                   the 11 package query texts
  GET  /upgradePush/getLatest?...&clientId=   the query keys, clientId last
  POST /clients/{cid}/events                  the event with its eventData text
  POST /clients/{cid}/usbs, PUT and DELETE /clients/{cid}/usbs/{id}   USB devices
Segments are percent-decoded for the answer; the log keeps the raw path.

Performance-monitoring routes (every server, apm_capture.py): POST /events
(a JSON array of events, each judged by its kind's keys) and POST /upload (a
one-part form; answers {"fileid"}); the verdict is "apm", 400 unless "ok".

Push routes (every server): POST /zpush/api/v1/polling (checksync) and
/zpush/api/v1/gateway (sync, ack) answer {"ret":0,"data":...}; a request whose
signature verdict is not "ok" is answered with error 720401.
"""

import argparse
import base64
import errno
import fcntl
import hmac
import email.parser
import email.policy
import hashlib
import json
import os
import random
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import apm_capture
import event_capture
import feedback_capture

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
        self.config = None     # pollConfig's data
        self.sessions = {}     # sid -> progress verdict
        self.messages = None   # the static messages' data
        self.feature = {"enableReport": True}  # /feature's data
        self.rule_files = []   # /packages/rules' data
        self.package = {}      # /packages/pollLatest's data
        self.version = {}      # /upgradePush/getLatest's data
        self.uss = {"supported": ["ussupload"], "urls": None}  # negotiate's answer; getUploadUrl's URLs by position
        self.transfers = 0      # /files/ and /slices/ requests being answered
        self.body_release = threading.Event()  # set by release_body: held bodies are read on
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
RAW_AUTH = {}  # id(record) -> its unmasked "Authorization" while it is answered


class FormCapture:
    def __init__(self):
        self.lock = threading.Lock()
        self.folder = None
        self.count = 0

    def start(self, folder):
        os.makedirs(folder, exist_ok=True)
        with self.lock:
            self.folder = folder
            self.count = 0

    def save(self, filename, data):
        """The saved copy of one file part, or None while no folder is named."""
        with self.lock:
            if self.folder is None:
                return None
            self.count += 1
            file = os.path.join(self.folder, "%d-%s" % (self.count, os.path.basename(filename) or "part"))
        with open(file, "wb") as stream:
            stream.write(data)
        return file


FORM_CAPTURE = FormCapture()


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
            described = {
                "name": part.get_param("name", header="content-disposition"),
                "filename": part.get_filename(),
                "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
            }
            if described["filename"] is None and len(data) <= 65536:
                described["text"] = data.decode("utf-8", "replace")
            elif described["filename"] is not None:
                saved = FORM_CAPTURE.save(described["filename"], data)
                if saved:
                    described["file"] = saved
            parts.append(described)
        return {"parts": parts}
    return {"size": len(body), "sha256": hashlib.sha256(body).hexdigest(),
            "md5": base64.b64encode(hashlib.md5(body).digest()).decode()}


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


class ChunkedWriter:
    """Writes each piece it is given as one chunk of a chunked body."""

    def __init__(self, out):
        self.out = out

    def write(self, data):
        if data:
            self.out.write(b"%x\r\n" % len(data) + bytes(data) + b"\r\n")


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

    def read_body(self, hold=None):
        """(body, whole): the request's body, whole False when the client let the
        connection go before the length it announced. `hold` (a hold_body fault)
        stops the reading after its "bytes" until it is released."""
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            try:
                while True:
                    line = self.rfile.readline()
                    if not line:
                        return b"".join(chunks), False
                    size = int(line.strip() or b"0", 16)
                    if size == 0:
                        self.rfile.readline()
                        break
                    chunk = self.rfile.read(size)
                    chunks.append(chunk)
                    if len(chunk) < size:
                        return b"".join(chunks), False
                    self.rfile.readline()
            except (OSError, ValueError):
                return b"".join(chunks), False
            return b"".join(chunks), True
        pieces, received = [], 0
        held = hold is None
        try:
            while received < length:
                want = length - received
                if not held:
                    want = min(want, max(0, int(hold.get("bytes", 1 << 20)) - received))
                    if want == 0:
                        held = True
                        self.hold_until_released(float(hold.get("seconds", 30)))
                        continue
                piece = self.rfile.read(min(want, 1 << 20))
                if not piece:
                    break
                pieces.append(piece)
                received += len(piece)
        except OSError:
            pass
        return b"".join(pieces), received == length

    def hold_until_released(self, seconds):
        """Reads nothing more until {"cmd":"release_body"} or `seconds` passed. (A
        client's close cannot be seen meanwhile: its FIN waits behind the bytes
        this server does not read.)"""
        with STATE.lock:
            released = STATE.body_release
        emit({"event": "body_held", "path": self.path.partition("?")[0], "peerPort": self.client_address[1]})
        released.wait(seconds)

    def peer_subject(self):
        try:
            cert = self.connection.getpeercert()
        except (ValueError, AttributeError):
            cert = None
        if not cert:
            return None
        return ",".join("%s=%s" % pair for rdn in cert.get("subject", ()) for pair in rdn)

    def serve(self):
        self.after_answer = []
        path, _, query = self.path.partition("?")
        fault = STATE.take_fault(path, self.server.entry)
        body, whole = self.read_body(fault if fault and fault["kind"] == "hold_body" else None)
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
            "body": describe_body(self.headers.get("Content-Type"), body) if whole else None,
            "peerSubject": self.peer_subject(),
            "peerPort": self.client_address[1],
            "tls": self.connection.version(),
            "verdicts": {"sig": push_verdict(SECRETS, self.headers.get("Z-Authorization"), self.command, path,
                                             int(time.time() * 1000))},
            "entry": self.server.entry,
        }
        RAW_AUTH[id(record)] = self.headers.get("Authorization")
        if path == "/client/behaviors/event/report":
            record["verdicts"]["token"] = token_verdict(self.headers.get("X-Z-Token"))
        record["fault"] = fault["kind"] if fault else None
        if not whole:
            # The client let go before its body ended: nothing was taken, nothing answered.
            RAW_AUTH.pop(id(record), None)
            record["body"] = {"cut": True, "received": len(body),
                              "length": int(self.headers.get("Content-Length") or 0) or None}
            record["status"] = None
            emit(record)
            self.close_connection = True
            return
        if fault and fault["kind"] == "hold_body":
            fault = None  # held, and then taken whole: answered as the route answers
        self.fault = fault or {}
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
            status, extra = int(fault.get("code", 200)), [("Content-Type", "application/json"),
                                                           ("Date", self.date_time_string())]
            headers = fault.get("headers", [])
            extra += list(headers.items()) if isinstance(headers, dict) else [tuple(pair) for pair in headers]
            payload = fault["text"].encode() if "text" in fault else json.dumps(fault.get("payload")).encode()
        elif fault and fault["kind"] in ("bad_signature", "push_error"):
            # The answer is the fault's own: the route (a held checksync) is not consulted.
            status, extra, payload = 200, [("Content-Type", "application/json")], b""
        else:
            if fault:
                self.after_answer = None  # a fault's answer may never be sent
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
            if kind in ("cut_clean", "past_end"):
                # A body without a length ends where the connection does.
                record["status"] = status
                emit(record)
                self.send_response(status)
                for name, value in extra:
                    self.send_header(name, value)
                self.send_header("Connection", "close")
                self.end_headers()
                try:
                    if kind == "cut_clean":
                        write_payload(self.wfile, payload, int(fault.get("bytes", len(payload) // 2)))
                    else:
                        write_payload(self.wfile, payload)
                        left = int(fault.get("extra", 4 << 20))
                        while left > 0:
                            chunk = os.urandom(min(1 << 16, left))
                            self.wfile.write(chunk)
                            left -= len(chunk)
                    self.wfile.flush()
                    # close_notify: the client sees the end of the body, not a broken connection.
                    self.connection.settimeout(2)
                    self.connection.unwrap()
                except (OSError, ValueError):
                    pass  # a client that refused the rest closed first
                self.close_connection = True
                return
            if kind == "chunked":
                # Delimited by its last chunk, however long it is.
                record["status"] = status
                emit(record)
                self.send_response(status)
                for name, value in extra:
                    self.send_header(name, value)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                left = len(payload) if "bytes" not in fault else min(len(payload), int(fault["bytes"]))
                sink = ChunkedWriter(self.wfile)
                write_payload(sink, payload, left)
                trailers = "".join(line + "\r\n" for line in fault.get("trailers", []))
                self.wfile.write(b"0\r\n" + trailers.encode("latin-1") + b"\r\n")
                self.wfile.flush()
                return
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
        RAW_AUTH.pop(id(record), None)
        emit(record)
        if fault and fault["kind"] == "status_line":
            # The given first line in place of the status line.
            self.log_request(status)
            self._headers_buffer = [(fault["line"] + "\r\n").encode("latin-1")]
        else:
            self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        if self.command != "HEAD":
            write_payload(self.wfile, payload)
        # A release's time stamp is taken when it wakes; its line waits until
        # the answer is out, so that its writing is not timed as the client's.
        for event in self.after_answer or []:
            emit(event)

    def route(self, path, body, record):
        """(status, extra headers, payload) of the route's normal answer."""
        if path == "/api/v1/service/multiple" and self.command == "POST":
            with STATE.lock:
                data = json.loads(json.dumps(STATE.services))
            answer = {"ret": 0, "bizCode": 900200, "data": data}
            return 200, [("Content-Type", "application/json"), ("Date", self.date_time_string())], \
                json.dumps(answer).encode()
        if path in (POLLING_PATH, GATEWAY_PATH) and self.command == "POST":
            answer = push_answer(path, body, record["verdicts"]["sig"], self.after_answer)
            return 200, [("Content-Type", "application/json")], json.dumps(answer).encode()
        if path.startswith("/up/") and self.command in ("PUT", "POST"):
            with STATE.lock:
                STATE.uploads[path[4:]] = body
            feedback_capture.CAPTURE.upload(path[4:], body)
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
            if record.get("fault") == "short_range":
                start = int(ranged[6:-1]) if ranged.startswith("bytes=") and ranged[6:-1].isdigit() else 0
                end = min(size, start + int(self.fault.get("bytes", max(1, (size - start) // 2))))
                return 206, [("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))], FileSlice(source, start, end)
            if ranged.startswith("bytes=") and ranged.endswith("-") and ranged[6:-1].isdigit():
                start = int(ranged[6:-1])
                if start >= size:
                    return 416, [("Content-Range", "bytes */%d" % size)], b""
                return 206, [("Content-Range", "bytes %d-%d/%d" % (start, size - 1, size))], FileSlice(source, start, size)
            return 200, [("Content-Type", "application/octet-stream")], FileSlice(source, 0, size)
        if path in ("/events", "/upload") and self.command == "POST":
            if path == "/events":
                verdict, answer = apm_capture.CAPTURE.post_events(self.headers.items(), body)
            else:
                verdict, answer = apm_capture.CAPTURE.upload(self.headers.get("Content-Type"), body)
            record["verdicts"]["apm"] = verdict
            return 200 if verdict == "ok" else 400, [("Content-Type", "application/json")], json.dumps(answer).encode()
        managed = management_answer(self.command, path, record["query"], body, record)
        if managed is not None:
            return 200, [("Content-Type", "application/json"), ("Date", self.date_time_string())], \
                json.dumps(managed).encode()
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


REGISTER_KEYS = {
    "appId", "clientArch", "clientCategory", "clientId", "clientMAC", "clientModel", "clientModelAlias",
    "clientName", "clientOs", "clientPlatform", "clientSN", "clientType", "clientVersion", "customId", "labes",
    "meta", "updateChannel",
}
DEVICE_KEYS = {"cpu", "memory", "resolution", "ip", "hostname", "model", "ipv6", "wifiMAC"}
USER_KEYS = {"account", "name", "domain", "serverType", "serverAddress", "outbound", "mobile", "email", "alias",
             "registerStatus"}


def key_verdict(body, required, optional=(), texts=None):
    """ok, or what the JSON object body lacks, has beyond `required` and
    `optional`, or holds as a non-string among `texts`."""
    try:
        value = json.loads(body.decode("utf-8")) if body else None
    except (ValueError, UnicodeDecodeError):
        return "not json"
    if not isinstance(value, dict):
        return "not an object"
    problems = []
    missing = sorted(set(required) - set(value))
    extra = sorted(set(value) - set(required) - set(optional))
    if missing:
        problems.append("missing " + ",".join(missing))
    if extra:
        problems.append("extra " + ",".join(extra))
    wrong = sorted(k for k in (texts or ()) if k in value and not isinstance(value[k], str))
    if wrong:
        problems.append("not string " + ",".join(wrong))
    return "; ".join(problems) or "ok"


def other_info_verdict(body):
    verdict = key_verdict(body, {"device", "enterprise"}, {"user", "clientRemarks"})
    if verdict != "ok":
        return verdict
    value = json.loads(body.decode("utf-8"))
    checks = [key_verdict(json.dumps(value["device"]).encode(), DEVICE_KEYS, {"speaker", "mic", "camera"},
                          DEVICE_KEYS),
              key_verdict(json.dumps(value["enterprise"]).encode(), {"domain", "id", "name"}, (),
                          {"domain", "id", "name"})]
    checks += [key_verdict(json.dumps(u).encode(), USER_KEYS, (), USER_KEYS) for u in value.get("user", [])]
    bad = [c for c in checks if c != "ok"]
    return bad[0] if bad else "ok"


def management_answer(method, path, query, body, record):
    """The answer of a management route, None for a path that is none."""
    from urllib.parse import unquote
    verdicts = record["verdicts"]
    segments = path.split("/")
    if method == "GET" and path == "/feature":
        if verdicts["sig"] != "ok":
            return PUSH_ERROR_AUTH
        with STATE.lock:
            return {"ret": 0, "data": STATE.feature}
    if method == "POST" and path.startswith(REPORT_PATH + "/"):
        verdicts["zlap"] = zlap_verdict(record, path)
        if path == REPORT_PATH + "/buried_point/behaviors":
            record["proto"] = decode_behaviors(body)
        event_capture.CAPTURE.save(path[len(REPORT_PATH):], body, header_of(record, "Content-Type"), verdicts["zlap"])
        if verdicts["zlap"] != "ok":
            return {"ret": -1, "bizCode": 401, "error": {"message": "signature " + verdicts["zlap"]}}
        return {"ret": 0}
    if method == "POST" and path == "/client/behaviors/event/report":
        return {"ret": 0}
    if method == "POST" and path == "/message/static/clientGetMessageList":
        verdicts["keys"] = key_verdict(body, {"clientId"}, (), {"clientId"})
        with STATE.lock:
            messages = STATE.messages
        return {"ret": 0} if messages is None else {"ret": 0, "data": messages}
    if method == "POST" and len(segments) == 7 and segments[1:5] == ["ziot-manager", "api", "v2", "external"] \
            and segments[6] == "forward":
        if verdicts["sig"] != "ok":
            return PUSH_ERROR_AUTH
        verdicts["keys"] = key_verdict(body, {"source", "params"}, (), {"source"})
        return {"ret": 0}
    if method == "POST" and path == "/packages/rules":
        verdicts["keys"] = key_verdict(body, {"clientModel", "ruleMarkList"}, (), {"clientModel"})
        with STATE.lock:
            return {"ret": 0, "data": STATE.rule_files}
    if method == "POST" and path == "/packages/pollLatest":
        verdicts["keys"] = key_verdict(body, PACKAGE_KEYS, (), PACKAGE_KEYS)
        with STATE.lock:
            return {"ret": 0, "data": STATE.package}
    if method == "GET" and path == "/upgradePush/getLatest":
        from urllib.parse import parse_qsl
        keys = [k for k, _ in parse_qsl(query, keep_blank_values=True)]
        verdicts["keys"] = "ok" if keys and keys[-1] == "clientId" and set(keys) <= {
            "clientModel", "clientPlatform", "customId", "clientId"} else "query " + query
        with STATE.lock:
            return {"ret": 0, "data": STATE.version}
    if method == "POST" and path.startswith(USS_PATH):
        return uss_answer(path[len(USS_PATH):], body, verdicts)
    if len(segments) >= 5 and segments[1] == "clients" and segments[3] == "usbs" and method in ("PUT", "DELETE"):
        if method == "PUT":
            verdicts["keys"] = key_verdict(body, USB_KEYS, (), USB_KEYS)
        else:
            verdicts["keys"] = "ok" if not body else "unexpected body"
        return {"ret": 0}
    if method != "POST" or len(segments) < 2 or segments[1] != "clients":
        return None
    if path == "/clients":
        verdicts["keys"] = key_verdict(body, REGISTER_KEYS, (), REGISTER_KEYS)
        return {"ret": 0}
    if len(segments) < 4:
        return None
    cid, route = unquote(segments[2]), segments[3:]
    if route == ["heart"]:
        verdicts["keys"] = "ok" if not body else "unexpected body"
        verdicts["query"] = "ok" if query == "expire=300" else query
        return {"ret": 0}
    if route == ["softwareStatus"]:
        verdicts["keys"] = other_info_verdict(body)
        return {"ret": 0}
    if len(route) == 1 and route[0] in FORM_PARTS:
        verdicts["keys"] = form_verdict(record["body"], route[0])
        if route[0] == "feedbacks":
            feedback_capture.CAPTURE.save(header_of(record, "Content-Type"), body)
        return {"ret": 0}
    if route == ["events"]:
        verdicts["keys"] = event_verdict(body)
        return {"ret": 0}
    if route == ["usbs"]:
        verdicts["keys"] = key_verdict(body, {"deviceInfoList"})
        if verdicts["keys"] == "ok":
            devices = json.loads(body.decode("utf-8"))["deviceInfoList"]
            bad = [v for v in (key_verdict(json.dumps(d).encode(), USB_KEYS, (), USB_KEYS) for d in devices)
                   if v != "ok"] if isinstance(devices, list) else ["not an array"]
            verdicts["keys"] = bad[0] if bad else "ok"
        return {"ret": 0}
    if route == ["pollConfig"]:
        verdicts["keys"] = "ok" if not body else "unexpected body"
        with STATE.lock:
            config = STATE.config
        return {"ret": 0} if config is None else {"ret": 0, "data": config}
    if len(route) == 3 and route[0] == "sessions" and route[2] == "progress":
        sid = unquote(route[1])
        verdicts["keys"] = key_verdict(body, {"status"}, (), {"status"})
        verdicts["query"] = "ok" if query == "expire=120" else query
        with STATE.lock:
            status = STATE.sessions.get(sid, "sessionProceeding")
        return {"ret": 0, "data": {"clientId": cid, "sessionId": sid, "status": status}}
    if len(route) == 3 and route[0] == "sessions" and route[2] == "status":
        if verdicts["sig"] != "ok":
            return PUSH_ERROR_AUTH
        return {"ret": 0, "data": {}}
    return None


USS_PATH = "/ziot-manager/api/v1/external"
PACKAGE_KEYS = {"clientArch", "clientId", "clientModel", "clientName", "clientPlatform", "clientType",
                "clientVersion", "clientVersionLeft", "clientVersionRight", "customId", "updateChannel"}
UPLOAD_BASE = {"url": ""}
FEEDBACK_KEYS = {
    "feedbackTitle": str, "feedbackCategory": str, "feedbackContent": str, "contactInfo": str, "talkUuid": str,
    "peerNumber": str, "peerName": str, "talkBeginTime": int, "logPath": str, "talkType": int,
    "feedbackType": int, "pairId": str, "activeFeedback": bool, "ratingScore": int,
}
ALARM_KEYS = {"alarmCode": str, "alarmName": str, "alarmType": str, "alarmLevel": str, "alarmDesc": str,
              "clientPlatform": str, "clientVersion": str, "alarmTime": int, "appId": str}
USB_KEYS = {"usbClientId", "clientModel", "clientVersion", "mac", "sn"}
# Route -> the file parts it takes.
FORM_PARTS = {"feedbacks": {"log", "image", "video", "audio"}, "configs": {"config"}, "logs": {"log"},
              "packets": {"packet"}, "alarms": {"log"}}


def event_verdict(body):
    """The event body: four members, "eventTime" a number, "eventData" the text of {isp, networkMode}."""
    try:
        value = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return "not json"
    verdict = typed_verdict(value, {"eventCode": str, "eventName": str, "eventTime": int, "eventData": str})
    if verdict != "ok":
        return verdict
    try:
        data = json.loads(value["eventData"])
    except ValueError:
        return "eventData not json"
    inner = typed_verdict(data, {"isp": str, "networkMode": str})
    return "ok" if inner == "ok" else "eventData " + inner


def typed_verdict(value, kinds):
    if not isinstance(value, dict):
        return "not an object"
    problems = []
    missing = sorted(set(kinds) - set(value))
    extra = sorted(set(value) - set(kinds))
    # Exact types: a JSON true is no number here, a number no flag.
    wrong = sorted(k for k, kind in kinds.items() if k in value and type(value[k]) is not kind)
    if missing:
        problems.append("missing " + ",".join(missing))
    if extra:
        problems.append("extra " + ",".join(extra))
    if wrong:
        problems.append("wrong type " + ",".join(wrong))
    return "; ".join(problems) or "ok"


def form_verdict(described, route):
    """The form's "param" and its file parts against what the route takes."""
    parts = described.get("parts") if isinstance(described, dict) else None
    if parts is None:
        return "not multipart"
    params = [p for p in parts if p["name"] == "param" and p["filename"] is None]
    files = [p for p in parts if p["name"] != "param"]
    if len(params) != 1:
        return "param missing"
    try:
        param = json.loads(params[0].get("text", ""))
    except ValueError:
        return "param not json"
    kinds = {"feedbacks": FEEDBACK_KEYS, "alarms": ALARM_KEYS}.get(route, {"sessionId": str})
    verdict = typed_verdict(param, kinds)
    if verdict != "ok":
        return "param " + verdict
    stray = sorted({p["name"] for p in files} - FORM_PARTS[route])
    return "parts " + ",".join(stray) if stray else "ok"


def uss_answer(route, body, verdicts):
    if verdicts["sig"] != "ok":
        return PUSH_ERROR_AUTH
    try:
        request = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        request = None
    with STATE.lock:
        uss = json.loads(json.dumps(STATE.uss))
    if route == "/negotiate":
        verdicts["keys"] = key_verdict(body, {"clientId", "supported"}, (), {"clientId"})
        if verdicts["keys"] == "ok" and request["supported"] != ["ussupload"]:
            verdicts["keys"] = "supported " + json.dumps(request["supported"])
        return {"ret": 0, "data": {"supported": uss["supported"]}}
    if route == "/files/getUploadUrl":
        verdicts["keys"] = key_verdict(body, {"clientId", "params"}, (), {"clientId"})
        params = request.get("params", []) if isinstance(request, dict) else []
        results = []
        for index, param in enumerate(params):
            if uss["urls"] is not None:
                if index >= len(uss["urls"]):
                    break
                url = uss["urls"][index]
            else:
                url = "%s/up/%d-%s" % (UPLOAD_BASE["url"], index, param.get("fileName", ""))
            results.append({"fileName": param.get("fileName"), "type": param.get("type"), "url": url,
                            "fileType": param.get("fileType")})
        feedback_capture.CAPTURE.upload_urls(results)
        return {"ret": 0, "data": {"sessionId": "up-1", "header": {"x-upload-token": "t1"}, "params": results}}
    if route == "/files/finishUpload":
        verdicts["keys"] = key_verdict(body, {"clientId", "sessionId"}, {"param"}, {"clientId", "sessionId"})
        feedback_capture.CAPTURE.finish_upload(request)
        return {"ret": 0}
    return None


REPORT_PATH = "/api/v1/report"
# The platform's own reading of the messages, kept apart from the client's schema.
SCHEMA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "proto")


def token_verdict(value):
    """encoded, raw or absent for the user-event token header: percent-encoded except RFC 3986's unreserved."""
    if value is None:
        return "absent"
    return "encoded" if urllib.parse.quote(urllib.parse.unquote(value), safe="-._~") == value else "raw"


def header_of(record, name):
    for key, value in record["headers"]:
        if key.lower() == name.lower():
            return value
    return None


def zlap_verdict(record, path):
    """ok, bad, stale or absent for the data platform's "Authorization" of a report."""
    auth = RAW_AUTH.get(id(record))
    if not auth:
        return "absent"
    key_id, _, sign = auth.partition(":")
    stamp = header_of(record, "Timestamp") or ""
    elements = ["POST", path, header_of(record, "Content-Type") or "", stamp, header_of(record, "Nonce") or "",
                header_of(record, "X-Z-Zlap-Pb-Version") or ""]
    environment = header_of(record, "X-Z-Zlap-Source-Environment")
    if environment:
        elements.append(environment)
    elements += [header_of(record, "X-Z-Zlap-Source-Platform") or "",
                 header_of(record, "X-Z-Zlap-Source-Tenant-Id") or "",
                 header_of(record, "X-Z-Zlap-Source-Client-Id") or ""]
    record["signedElements"] = len(elements)
    if key_id != SECRETS.get("zlap_key_id") or sign != data_sign(SECRETS.get("zlap_key_secret", ""),
                                                                  "\n".join(elements)):
        return "bad"
    if not stamp.isdigit() or abs(int(stamp) - int(time.time() * 1000)) > SIGN_WINDOW_MS:
        return "stale"
    return "ok"


def protoc_decode(message_type, proto, data):
    import subprocess
    result = subprocess.run(["protoc", "--proto_path=" + SCHEMA_DIR, "--decode=" + message_type, proto],
                            input=data, capture_output=True, timeout=20)
    return result.stdout.decode("utf-8", "replace") if result.returncode == 0 else None


def text_fields(text):
    """name: value lines of protoc's text form (one level, strings unescaped)."""
    import codecs
    fields = {}
    for line in (text or "").splitlines():
        name, _, value = line.strip().partition(": ")
        if not value:
            continue
        if value.startswith('"') and value.endswith('"'):
            value = codecs.escape_decode(value[1:-1].encode("latin-1", "backslashreplace"))[0].decode("utf-8")
        fields[name] = value
    return fields


def decode_behaviors(body):
    """The behaviour report as protoc reads it with the schema: {"time", "client_info": {...}}; None when it does not."""
    import codecs
    outer = protoc_decode("com.corvane.zdata.collector.protocol.Request", "collector_protocol.proto", body)
    if outer is None:
        return None
    items = [line.strip()[len('payloads: "'):-1] for line in outer.splitlines()
             if line.strip().startswith("payloads: ")]
    if len(items) != 1:
        return {"elements": len(items)}
    inner = codecs.escape_decode(items[0].encode("latin-1", "backslashreplace"))[0]
    text = protoc_decode("com.corvane.zdata.ingestion.behaviors.BehaviorsRequest", "ingestion_behaviors.proto", inner)
    if text is None:
        return None
    head, _, rest = text.partition("client_info {")
    return {"time": int(text_fields(head).get("report_time", "0")), "client_info": text_fields(rest.rsplit("}", 1)[0])}


POLLING_PATH = "/zpush/api/v1/polling"
GATEWAY_PATH = "/zpush/api/v1/gateway"
PUSH_ERROR_AUTH = {"ret": -1, "error": {"code": 720401, "message": "authorization failed"}}
PUSH_ERROR_REQUEST = {"ret": -1, "error": {"code": 720400, "message": "bad request"}}


def push_answer(path, body, verdict, after=None):
    """The push gateway's answer to a checksync, sync or ack body.

    Events that tell of the answer go to `after`, to be written once the
    answer is sent, else out at once."""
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
            held = not STATE.push and STATE.push_hold > 0
            if held:
                emit({"event": "held", "path": path})
            while not STATE.push and time.time() < deadline:
                STATE.queued.wait(max(0.0, deadline - time.time()))
            if held and STATE.push:
                released = {"event": "released", "path": path, "monotonic_ns": time.monotonic_ns()}
                if after is None:
                    emit(released)
                else:
                    after.append(released)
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


def spare_ports():
    """Ports of 127.0.0.1 below the kernel's ephemeral range, in random order.

    The kernel hands ports of that range to other processes' connections and
    port-0 binds at any moment, so a server that restarts on an earlier port
    of it may find the port taken in between; below it only a bind naming the
    port takes one. Ports under 10000 are left to fixed services."""
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    ports = list(range(10000, low))
    random.shuffle(ports)
    return ports or [0]


def port_lock_path(port):
    """The lock a restarting simulator's owner holds (shared) on each of its
    ports while nothing listens there; a spare pick skips a port so held."""
    folder = "/tmp/beamora-spare-ports-%d" % os.getuid()
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, str(port))


def bind_spare(server, port):
    """Binds and activates `server` at `port`, or when it is 0 at a free spare port."""
    for candidate in [port] if port else spare_ports():
        server.server_address = ("127.0.0.1", candidate)
        lock = None
        try:
            if not port:
                lock = open(port_lock_path(candidate), "a")
                try:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    continue  # another simulator restarts on it
            server.server_bind()
            server.server_activate()
            return
        except OSError as error:
            server.socket.close()
            if port or error.errno != errno.EADDRINUSE:
                raise
            server.socket = socket.socket(server.address_family, server.socket_type)
        finally:
            if lock:
                lock.close()
    raise OSError(errno.EADDRINUSE, "no spare port is free")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, role, contexts, entry=None, port=0):
        super().__init__(("127.0.0.1", port), Handler, bind_and_activate=False)
        bind_spare(self, port)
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
    """A spare port of 127.0.0.1 that nothing listens on (bound, then closed)."""
    for port in spare_ports():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.bind(("127.0.0.1", port))
            return sock.getsockname()[1]
        except OSError:
            continue
        finally:
            sock.close()
    raise OSError(errno.EADDRINUSE, "no spare port is free")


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
    parser.add_argument("--ports", default="{}", help="JSON object: role -> port to bind (0 or absent: a spare one)")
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
        port = int(json.loads(args.ports).get(role, 0))
        try:
            servers[role] = start_server(role, verify, args, port=port)
        except OSError as error:
            emit({"event": "failed", "error": "%s could not bind port %d: %s" % (role, port, error)})
            os._exit(1)
    entry_servers = []

    UPLOAD_BASE["url"] = "https://127.0.0.1:%d" % servers["upload"].server_address[1]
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
            elif name == "sync":
                pass
            elif name == "release_body":
                with STATE.lock:
                    released, STATE.body_release = STATE.body_release, threading.Event()
                released.set()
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
            elif name == "config":
                with STATE.lock:
                    STATE.config = command.get("record")
            elif name in ("rule_files", "package", "version", "feature"):
                with STATE.lock:
                    setattr(STATE, name, command.get("record"))
            elif name == "uss":
                with STATE.lock:
                    STATE.uss = {"supported": command.get("supported", ["ussupload"]), "urls": command.get("urls")}
            elif name == "messages":
                with STATE.lock:
                    STATE.messages = command.get("record")
            elif name == "session":
                with STATE.lock:
                    STATE.sessions[str(command["sid"])] = command["status"]
            elif name == "push_hold":
                with STATE.lock:
                    STATE.push_hold = float(command["seconds"])
            elif name == "form_capture":
                FORM_CAPTURE.start(command["folder"])
            elif name in event_capture.COMMANDS:
                emit(event_capture.CAPTURE.command(command))
                continue
            elif name in apm_capture.COMMANDS:
                emit(apm_capture.CAPTURE.command(command))
                continue
            elif name in feedback_capture.COMMANDS:
                emit(feedback_capture.CAPTURE.command(command))
                continue
            else:
                raise ValueError("unknown command %r" % name)
            emit({"done": name})
        except (ValueError, KeyError, TypeError, OSError) as error:
            emit({"done": None, "error": str(error)})
    os._exit(0)


if __name__ == "__main__":
    main()
