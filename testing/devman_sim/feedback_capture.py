"""The feedback reports as the simulator keeps them.

Once {"cmd":"feedback_capture","folder":PATH} has named a folder, every
multipart POST to /clients/{cid}/feedbacks is kept there: its file parts as
<n>-<part name>-<file name> (n counting reports from 1 in arrival order).
{"cmd":"feedbacks"} answers {"done":"feedbacks","feedbacks":[...]} with one
entry per report: {"param": the parsed "param" part, "files": [{"name",
"filename", "file", "size"}]}. A new feedback_capture starts the list again.
"""

import email.parser
import email.policy
import json
import os
import threading

COMMANDS = ("feedback_capture", "feedbacks")


class FeedbackCapture:
    def __init__(self):
        self.lock = threading.Lock()
        self.folder = None
        self.reports = []

    def save(self, content_type, body):
        """Keeps one report's form when a folder is named."""
        with self.lock:
            if self.folder is None or not (content_type or "").lower().startswith("multipart/"):
                return
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
                b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
            number = len(self.reports) + 1
            report = {"param": None, "files": []}
            for part in message.iter_parts():
                data = part.get_payload(decode=True) or b""
                name = part.get_param("name", header="content-disposition") or ""
                filename = part.get_filename()
                if filename is None:
                    if name == "param":
                        try:
                            report["param"] = json.loads(data.decode("utf-8"))
                        except ValueError:
                            report["param"] = None
                    continue
                # Only the last component: a name from the client never leaves the folder.
                safe = os.path.basename(filename.replace("\\", "/")) or "unnamed"
                file = os.path.join(self.folder, "%d-%s-%s" % (number, os.path.basename(name), safe))
                with open(file, "wb") as stream:
                    stream.write(data)
                report["files"].append({"name": name, "filename": filename, "file": file, "size": len(data)})
            self.reports.append(report)

    def command(self, command):
        """The answer to one of COMMANDS."""
        name = command["cmd"]
        with self.lock:
            if name == "feedback_capture":
                folder = command["folder"]
                os.makedirs(folder, exist_ok=True)
                self.folder = folder
                self.reports = []
                return {"done": name}
            return {"done": name, "feedbacks": list(self.reports)}


CAPTURE = FeedbackCapture()
