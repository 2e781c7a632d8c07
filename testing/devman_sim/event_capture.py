"""The data platform's event uploads as the simulator keeps them.

Once {"cmd":"event_capture","folder":PATH} has named a folder, every POST to
one of the event paths below (under /api/v1/report) is saved there as
<n>-<last path part>.bin, n counting from 1 in arrival order;
{"cmd":"events"} answers {"done":"events","events":[...]} with one entry per
saved body: {"path", "contentType", "file", "size", "zlap"} (the signature
verdict). A new event_capture starts the list again.
"""

import os
import threading

EVENT_PATHS = (
    "/buried_point/behaviors",
    "/buried_point/behaviors_event",
    "/media_quality/join",
    "/media_quality/report",
    "/media_quality/leave",
)
COMMANDS = ("event_capture", "events")


class EventCapture:
    def __init__(self):
        self.lock = threading.Lock()
        self.folder = None
        self.events = []

    def save(self, path, body, content_type, verdict):
        """Keeps `body` when `path` (after the report prefix) is an event path and a folder is named."""
        if path not in EVENT_PATHS:
            return
        with self.lock:
            if self.folder is None:
                return
            name = "%d-%s.bin" % (len(self.events) + 1, path.rsplit("/", 1)[1])
            file = os.path.join(self.folder, name)
            with open(file, "wb") as stream:
                stream.write(body)
            self.events.append({"path": path, "contentType": content_type, "file": file, "size": len(body),
                                "zlap": verdict})

    def command(self, command):
        """The answer to one of COMMANDS."""
        name = command["cmd"]
        with self.lock:
            if name == "event_capture":
                folder = command["folder"]
                os.makedirs(folder, exist_ok=True)
                self.folder = folder
                self.events = []
                return {"done": name}
            return {"done": name, "events": list(self.events)}


CAPTURE = EventCapture()
