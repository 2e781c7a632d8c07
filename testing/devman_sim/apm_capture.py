"""The performance-monitoring server's two routes as the simulator answers them.

POST /events takes a JSON array of event objects; each is judged against the
key table of its kind (its "key": "anr", "viewLatency" or "memcrash") and the
request's "Content-Type" and "accept" headers must both be
"application/json". POST /upload takes a multipart form of exactly one part,
named "file" and carrying a file name; it answers {"fileid": "apm-<n>"}.

Once {"cmd":"apm_capture","folder":PATH} has named a folder, every uploaded
file is kept there as <n>-<file name> (n counting uploads from 1), and
{"cmd":"apm"} answers {"done":"apm","events":[...],"uploads":[...]}: one
entry per /events request ({"events": the array, "verdict"}) and per
/upload request ({"filename", "file", "size", "fileid", "verdict"}). A new
apm_capture starts both lists again; without a folder nothing is kept, but
the routes still answer.
"""

import email.parser
import email.policy
import json
import os
import threading

COMMANDS = ("apm_capture", "apm")

SHARED_KEYS = {
    "apm_client_id": str, "apm_version": str, "device_name": str, "device_resolution": str, "device_type": str,
    "disk_space": int, "os_type": str, "os_version": str, "event_content": str,
}
# Per kind: the keys beyond the shared ones (None: any JSON value) and whether
# others may appear (the stuck event carries the keys of its log line).
KINDS = {
    "memcrash": ({
        "device_mem": str, "cpu_type": str, "serverType": str, "timestamp": int, "app_version": str,
        "event_type": str, "key": str, "name": str, "extra_info": str, "attachment": str, "process_id": str,
        "app_id": str, "app_name": str,
    }, False),
    "anr": ({
        "device_mem": str, "cpu_type": str, "serverType": str, "event_type": str, "key": str, "name": str,
        "extra_info": str, "attachment": str,
    }, True),
    "viewLatency": ({
        "app_version": None, "app_id": None, "timestamp": None, "cpu": None, "mem": None, "launch_time": None,
        "event_type": str, "key": str, "name": str, "extra_info": str,
    }, False),
}


def event_verdict(event):
    """ok, or what one event object lacks, has too many or holds in a wrong type."""
    if not isinstance(event, dict):
        return "not an object"
    kind = event.get("key")
    if kind not in KINDS:
        return "unknown key %r" % (kind,)
    own, open_ended = KINDS[kind]
    kinds = dict(SHARED_KEYS, **own)
    problems = []
    missing = sorted(set(kinds) - set(event))
    extra = [] if open_ended else sorted(set(event) - set(kinds))
    # Exact types: a JSON true is no number here.
    wrong = sorted(k for k, t in kinds.items() if t is not None and k in event and type(event[k]) is not t)
    if missing:
        problems.append("missing " + ",".join(missing))
    if extra:
        problems.append("extra " + ",".join(extra))
    if wrong:
        problems.append("wrong type " + ",".join(wrong))
    return "; ".join(problems) or "ok"


def events_verdict(headers, body):
    """ok, or the first thing wrong with an /events request."""
    lowered = {name.lower(): value for name, value in headers}
    for name in ("content-type", "accept"):
        if lowered.get(name) != "application/json":
            return "header %s %r" % (name, lowered.get(name))
    try:
        events = json.loads(body.decode("utf-8"))
    except (ValueError, UnicodeDecodeError):
        return "not json"
    if not isinstance(events, list):
        return "not an array"
    for index, event in enumerate(events):
        verdict = event_verdict(event)
        if verdict != "ok":
            return "event %d: %s" % (index, verdict)
    return "ok"


class ApmCapture:
    def __init__(self):
        self.lock = threading.Lock()
        self.folder = None
        self.events = []
        self.uploads = []
        self.count = 0

    def post_events(self, headers, body):
        """(verdict, answer) of one /events request."""
        verdict = events_verdict(headers, body)
        with self.lock:
            if self.folder is not None:
                try:
                    events = json.loads(body.decode("utf-8"))
                except (ValueError, UnicodeDecodeError):
                    events = None
                self.events.append({"events": events, "verdict": verdict})
        return verdict, {"code": 0, "message": "ok"}

    def upload(self, content_type, body):
        """(verdict, answer) of one /upload request."""
        parts = []
        if (content_type or "").lower().startswith("multipart/form-data"):
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
            parts = list(message.iter_parts())
        if not parts:
            return "not multipart/form-data", {"code": 1, "message": "no form"}
        if len(parts) != 1:
            verdict = "parts %d" % len(parts)
        elif parts[0].get_param("name", header="content-disposition") != "file":
            verdict = "part name %r" % parts[0].get_param("name", header="content-disposition")
        elif not parts[0].get_filename():
            verdict = "no file name"
        else:
            verdict = "ok"
        part = parts[0]
        data = part.get_payload(decode=True) or b""
        filename = part.get_filename() or ""
        with self.lock:
            self.count += 1
            fileid = "apm-%d" % self.count
            if self.folder is not None:
                # Only the last component: a name from the client never leaves the folder.
                safe = os.path.basename(filename.replace("\\", "/")) or "unnamed"
                file = os.path.join(self.folder, "%d-%s" % (self.count, safe))
                with open(file, "wb") as stream:
                    stream.write(data)
                self.uploads.append({"filename": filename, "file": file, "size": len(data), "fileid": fileid,
                                     "verdict": verdict})
        if verdict != "ok":
            return verdict, {"code": 1, "message": verdict}
        return verdict, {"code": 0, "fileid": fileid}

    def command(self, command):
        """The answer to one of COMMANDS."""
        name = command["cmd"]
        with self.lock:
            if name == "apm_capture":
                folder = command["folder"]
                os.makedirs(folder, exist_ok=True)
                self.folder = folder
                self.events = []
                self.uploads = []
                return {"done": name}
            return {"done": name, "events": list(self.events), "uploads": list(self.uploads)}


CAPTURE = ApmCapture()
