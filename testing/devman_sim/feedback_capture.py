"""The feedback reports as the simulator keeps them.

Once {"cmd":"feedback_capture","folder":PATH} has named a folder, every
multipart POST to /clients/{cid}/feedbacks is kept there: its file parts as
<n>-<part name>-<file name> (n counting reports from 1 in arrival order).
{"cmd":"feedbacks"} answers {"done":"feedbacks","feedbacks":[...]} with one
entry per report: {"param": the parsed "param" part, "files": [{"name",
"filename", "file", "size"}]}. A new feedback_capture starts the list again.

A report through the upload service is kept the same way: the files the
client PUT to the URLs getUploadUrl handed out, named by the fileType asked
for ("log", "image", ...), and finishUpload's "param" once it carries a
feedback's title.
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
        self.upload_names = {}  # upload name (after /up/) -> (fileType, fileName)
        self.uploads = {}  # upload name -> body, of the session not yet finished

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
                report["files"].append(self._keep(number, name, filename, data))
            self.reports.append(report)

    def _keep(self, number, name, filename, data):
        """Writes one file part of report `number`; its description."""
        # Only the last component: a name from the client never leaves the folder.
        safe = os.path.basename((filename or "").replace("\\", "/")) or "unnamed"
        file = os.path.join(self.folder, "%d-%s-%s" % (number, os.path.basename(name), safe))
        with open(file, "wb") as stream:
            stream.write(data)
        return {"name": name, "filename": filename, "file": file, "size": len(data)}

    def upload_urls(self, results):
        """Notes what each URL getUploadUrl answered is for."""
        with self.lock:
            for result in results:
                url = result.get("url") or ""
                marker = url.find("/up/")
                if marker >= 0:
                    self.upload_names[url[marker + 4:]] = (result.get("fileType") or "", result.get("fileName"))

    def upload(self, name, body):
        """Keeps a PUT to /up/<name> while a folder is named."""
        with self.lock:
            if self.folder is not None and name in self.upload_names:
                self.uploads[name] = body

    def finish_upload(self, request):
        """finishUpload of a feedback: the report of the uploads before it."""
        with self.lock:
            param = request.get("param") if isinstance(request, dict) else None
            if self.folder is None or not isinstance(param, dict) or "feedbackTitle" not in param:
                return
            number = len(self.reports) + 1
            report = {"param": param, "files": []}
            for name, body in self.uploads.items():
                kind, filename = self.upload_names[name]
                report["files"].append(self._keep(number, kind, filename, body))
            self.uploads = {}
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
                self.uploads = {}
                return {"done": name}
            return {"done": name, "feedbacks": list(self.reports)}


CAPTURE = FeedbackCapture()
