"""Self-check of the simulator: its signatures against fixed vectors, and each
fault as the curl command line sees it."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devman_sim  # noqa: E402


def make_cert(folder, name):
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=30)
    return cert, key


class Signatures(unittest.TestCase):
    def test_vectors(self):
        nonce = "1766303659123:00000000"
        self.assertEqual(devman_sim.push_sign("testkey", nonce, "POST", "/zpush/api/v1/polling"),
                         "nHvW4UWci4wZbtppWdMTGPcDSVAokHzCiuDNGK0zRuI=")
        self.assertEqual(devman_sim.push_sign("testkey", nonce, "GET", "/feature"),
                         "zsCmD9HlCPCK8UUCMPfJ3WfJGjYsiRZdZRRZEC5ocRQ=")
        text = ("POST\n/api/v1/report/buried_point/behaviors\napplication/x-protobuf\n1766303659123\nn0nce\nv1\n"
                "COMMON\nnull\nc1")
        self.assertEqual(devman_sim.data_sign("secret", text), "be/6kV5FCKEvjwI/lKD1TQ9V9fiqIgEQjL5FkX0VwoI=")

    def test_verdicts(self):
        secrets = {"push_key": "testkey", "nonce_suffix": ":00000000"}
        nonce = "1766303659123:00000000"
        sign = devman_sim.push_sign("testkey", nonce, "GET", "/feature")
        header = 'appid="qds",nonce="%s",sign="%s"' % (nonce, sign)
        cases = [
            (header, 1766303659123, "ok"),
            (header + ',sign="other"', 1766303659123, "ok"),
            (header, 1766303659123 + 301000, "stale"),
            (header.replace(sign, "AAAA"), 1766303659123, "bad"),
            (header.replace(":00000000", ":11111111"), 1766303659123, "bad"),
            (None, 1766303659123, "absent"),
        ]
        for value, now, verdict in cases:
            self.assertEqual(devman_sim.push_verdict(secrets, value, "GET", "/feature", now), verdict, value)

    def test_token_verdicts(self):
        cases = [("a%2Bb%2Fc%3D", "encoded"), ("plain-token_1.x~", "encoded"), ("a+b/c=", "raw"),
                 ("a%2bb", "raw"), (None, "absent")]
        for value, verdict in cases:
            self.assertEqual(devman_sim.token_verdict(value), verdict, value)


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.cert, cls.key = make_cert(cls.folder.name, "server")
        cls.other_cert, cls.other_key = make_cert(cls.folder.name, "other")
        secrets = os.path.join(cls.folder.name, "secrets.json")
        with open(secrets, "w") as f:
            json.dump({"push_key": "testkey", "nonce_suffix": ":00000000"}, f)
        cls.sim = subprocess.Popen(
            [sys.executable, "-u", os.path.join(HERE, "devman_sim.py"), "--cert", cls.cert, "--key", cls.key,
             "--ca", cls.cert, "--untrusted-cert", cls.other_cert, "--untrusted-key", cls.other_key,
             "--secrets", secrets],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        cls.ports = json.loads(cls.sim.stdout.readline())["ports"]
        cls.lines = []
        cls.answers = []
        cls.cond = threading.Condition()
        threading.Thread(target=cls.read, daemon=True).start()

    @classmethod
    def read(cls):
        for line in cls.sim.stdout:
            with cls.cond:
                record = json.loads(line)
                (cls.answers if "done" in record else cls.lines).append(record)
                cls.cond.notify_all()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stdin.close()
        try:
            cls.sim.wait(timeout=5)
        except subprocess.TimeoutExpired:
            cls.sim.kill()
            cls.sim.wait()
        cls.folder.cleanup()

    def command(self, command):
        with self.cond:
            count = len(self.answers)
            self.sim.stdin.write(json.dumps(command) + "\n")
            self.sim.stdin.flush()
            self.assertTrue(self.cond.wait_for(lambda: len(self.answers) > count, timeout=5))
            return self.answers[count]

    def curl(self, path, *extra, role="plain"):
        url = "https://127.0.0.1:%d%s" % (self.ports[role], path)
        done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", self.cert, "-m", "3",
                               *extra, url], capture_output=True, text=True, timeout=20)
        return done.returncode, done.stdout

    def test_each_fault_as_curl_sees_it(self):
        rows = [
            ({"kind": "status", "code": 502}, (0, "502")),
            ({"kind": "hang", "seconds": 10}, (28, "000")),
            ({"kind": "stall_after_headers", "seconds": 10}, (28, "200")),
            ({"kind": "partial_body"}, (18, "200")),
            ({"kind": "close"}, (52, "000")),
            ({"kind": "delay_ms", "ms": 200}, (0, "200")),
        ]
        for index, (fault, expected) in enumerate(rows):
            path = "/fault/%d" % index
            self.assertEqual(self.command(dict(fault, cmd="fault", route=path))["done"], "fault")
            self.assertEqual(self.curl(path), expected, fault)
        self.assertEqual(self.curl("/fault/0"), (0, "200"))  # a fault meets only its count of requests

    def test_a_held_body_the_client_gives_up_on_is_logged_cut(self):
        body = os.path.join(self.folder.name, "big-body.bin")
        with open(body, "wb") as f:
            f.write(b"x" * (8 << 20))
        path = "/held/1"
        self.command({"cmd": "fault", "route": path, "kind": "hold_body", "bytes": 1 << 20})
        # curl's time limit ends the upload while the server holds the body.
        self.assertEqual(self.curl(path, "--data-binary", "@" + body, "-m", "2")[0], 28)
        self.command({"cmd": "release_body"})
        with self.cond:
            requests = lambda: [r for r in self.lines if r.get("path") == path and r.get("event") == "request"]
            self.assertTrue(self.cond.wait_for(requests, 5))
            self.assertTrue(any(r.get("path") == path and r.get("event") == "body_held" for r in self.lines))
            record = requests()[0]
        self.assertIsNone(record["status"])
        self.assertEqual(record["body"]["cut"], True)
        self.assertEqual(record["body"]["length"], 8 << 20)
        self.assertLess(record["body"]["received"], 8 << 20)
        # Held and then taken whole, a body is answered as its route answers.
        self.command({"cmd": "fault", "route": "/held/2", "kind": "hold_body", "bytes": 10, "seconds": 0.2})
        self.assertEqual(self.curl("/held/2", "--data-binary", "@" + body), (0, "200"))

    def test_slices_ranges_and_concurrent_transfers(self):
        served = os.path.join(self.folder.name, "served.bin")
        with open(served, "wb") as f:
            f.write(bytes(range(256)) * 4)
        self.assertEqual(self.command({"cmd": "file", "name": "r.bin", "path": served})["done"], "file")
        out = os.path.join(self.folder.name, "out.bin")
        rows = [
            ("/slices/r.bin/10-20", [], "200", bytes(range(10, 20))),
            ("/files/r.bin", ["-r", "1000-"], "206", (bytes(range(256)) * 4)[1000:]),
            ("/files/r.bin", ["-H", "Range: bytes=1024-"], "416", b""),
        ]
        for path, extra, status, body in rows:
            url = "https://127.0.0.1:%d%s" % (self.ports["plain"], path)
            done = subprocess.run(["curl", "-s", "-o", out, "-w", "%{http_code}", "--cacert", self.cert, "-m", "3",
                                   *extra, url], capture_output=True, text=True, timeout=20)
            self.assertEqual(done.stdout, status, path)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), body, path)
        self.command({"cmd": "fault", "route": "/files/r.bin", "kind": "ignore_range"})
        self.assertEqual(self.curl("/files/r.bin", "-H", "Range: bytes=1000-")[1], "200")
        # Bodies that end short or run long without an error curl can see.
        whole = bytes(range(256)) * 4
        rows = [
            ({"kind": "short_range", "bytes": 10}, ["-H", "Range: bytes=100-"], "206", whole[100:110]),
            ({"kind": "cut_clean", "bytes": 300}, [], "200", whole[:300]),
            ({"kind": "cut_clean", "bytes": 10}, ["-H", "Range: bytes=1000-"], "206", whole[1000:1010]),
            ({"kind": "past_end", "extra": 5000}, [], "200", None),
            ({"kind": "chunked", "bytes": 80}, [], "200", whole[:80]),
            ({"kind": "chunked"}, ["-H", "Range: bytes=1000-"], "206", whole[1000:]),
            ({"kind": "reply", "code": 204, "text": ""}, [], "204", b""),
            ({"kind": "chunked", "bytes": 10, "trailers": ["X-T: 1"]}, [], "200", whole[:10]),
            ({"kind": "status_line", "line": "HTTP/1.1  206 Partial Content"}, ["-H", "Range: bytes=1000-"], "206",
             whole[1000:]),
        ]
        for fault, extra, status, body in rows:
            self.command(dict(fault, cmd="fault", route="/files/r.bin"))
            url = "https://127.0.0.1:%d/files/r.bin" % self.ports["plain"]
            done = subprocess.run(["curl", "-s", "-o", out, "-w", "%{http_code}", "--cacert", self.cert, "-m", "3",
                                   *extra, url], capture_output=True, text=True, timeout=20)
            self.assertEqual((done.returncode, done.stdout), (0, status), fault)
            with open(out, "rb") as f:
                got = f.read()
            if body is None:
                self.assertEqual((got[:len(whole)], len(got)), (whole, len(whole) + 5000), fault)
            else:
                self.assertEqual(got, body, fault)
        self.command({"cmd": "transfers"})
        self.command({"cmd": "fault", "route": "/slices/r.bin/", "kind": "delay_ms", "ms": 500, "count": 3})
        runs = [threading.Thread(target=self.curl, args=("/slices/r.bin/0-1",)) for _ in range(3)]
        for run in runs:
            run.start()
        for run in runs:
            run.join()
        self.assertEqual(self.command({"cmd": "transfers"})["max"], 3)

    def test_error_answers_and_missing_date(self):
        rows = [
            ({"kind": "bad_signature"}, {"code": 720401, "message": "authorization failed"}),
            ({"kind": "push_error", "code": 720602}, {"code": 720602, "message": "push error"}),
        ]
        for index, (fault, error) in enumerate(rows):
            path = "/answer/%d" % index
            self.command(dict(fault, cmd="fault", route=path))
            url = "https://127.0.0.1:%d%s" % (self.ports["plain"], path)
            body = subprocess.run(["curl", "-s", "--cacert", self.cert, url], capture_output=True, text=True, timeout=20)
            self.assertEqual(json.loads(body.stdout), {"ret": -1, "error": error})
        self.command({"cmd": "fault", "route": "/answer/nodate", "kind": "no_date"})
        for path, has_date in (("/answer/nodate", False), ("/answer/date", True)):
            url = "https://127.0.0.1:%d%s" % (self.ports["plain"], path)
            head = subprocess.run(["curl", "-s", "-D", "-", "-o", "/dev/null", "--cacert", self.cert, url],
                                  capture_output=True, text=True, timeout=20)
            self.assertEqual("\ndate:" in head.stdout.lower(), has_date, path)

    def test_untrusted_certificate_and_required_client_certificate(self):
        self.assertEqual(self.command({"cmd": "fault", "kind": "untrusted_cert", "role": "upload"})["done"], "fault")
        self.assertEqual(self.curl("/cert", role="upload")[0], 60)
        self.command({"cmd": "clear"})
        self.assertEqual(self.curl("/cert", role="upload"), (0, "200"))
        # TLS 1.3 refuses after the handshake: curl meets it receiving (56) or still sending (55).
        self.assertIn(self.curl("/cert", role="verify")[0], (55, 56))

    def test_masked_headers_stay_out_of_the_log(self):
        self.assertEqual(self.curl("/masked", "-H", "Authorization: Bearer very-secret", "-H", "Cookie: c=crumb"),
                         (0, "200"))
        with self.cond:
            self.assertTrue(self.cond.wait_for(lambda: any(r.get("path") == "/masked" for r in self.lines), 5))
            text = json.dumps(self.lines)
        self.assertNotIn("very-secret", text)
        self.assertNotIn("crumb", text)
        self.assertIn('"***"', text)

    def test_apm_routes_judge_events_and_forms(self):
        folder = os.path.join(self.folder.name, "apm")
        self.assertEqual(self.command({"cmd": "apm_capture", "folder": folder})["done"], "apm_capture")
        shared = {"apm_client_id": "c", "apm_version": "1.0.1", "device_name": "h", "device_resolution": "1x1",
                  "device_type": "t", "disk_space": 0, "os_type": "o", "os_version": "v", "event_content": ""}
        latency = dict(shared, app_version="1", app_id=None, timestamp=None, cpu=None, mem=None, launch_time=None,
                       event_type="alert", key="viewLatency", name="PCUI viewLatency", extra_info="{}")
        json_headers = ["-H", "Content-Type: application/json", "-H", "accept: application/json"]
        rows = [
            (json_headers, [latency], "200"),
            (json_headers, [dict(latency, disk_space="0")], "400"),
            (json_headers, [dict(latency, stray=1)], "400"),
            (["-H", "Content-Type: application/json"], [latency], "400"),
        ]
        for headers, events, status in rows:
            self.assertEqual(self.curl("/events", *headers, "-d", json.dumps(events))[1], status, events)
        payload = os.path.join(self.folder.name, "crash.zip")
        with open(payload, "wb") as f:
            f.write(b"PK\x05\x06" + bytes(18))
        url = "https://127.0.0.1:%d/upload" % self.ports["plain"]
        done = subprocess.run(["curl", "-s", "--cacert", self.cert, "-m", "5", "-F", "file=@" + payload, url],
                              capture_output=True, text=True, timeout=20)
        self.assertEqual(json.loads(done.stdout), {"code": 0, "fileid": "apm-1"})
        self.assertEqual(self.curl("/upload", "-F", "file=@" + payload, "-F", "other=x")[1], "400")
        kept = self.command({"cmd": "apm"})
        self.assertEqual([e["verdict"] for e in kept["events"]][0], "ok")
        self.assertEqual(len(kept["events"]), 4)
        self.assertEqual(kept["uploads"][0]["filename"], "crash.zip")
        with open(kept["uploads"][0]["file"], "rb") as f:
            self.assertEqual(f.read(), b"PK\x05\x06" + bytes(18))
        self.assertEqual(kept["uploads"][1]["verdict"], "parts 2")

    def post(self, port, path, body, signed=True):
        """The JSON answer to a POST of `body` (an object), signed as the push gateway wants."""
        headers = ["-H", "Content-Type: application/json"]
        if signed:
            import time
            nonce = "%d:00000000" % int(time.time() * 1000)
            sign = devman_sim.push_sign("testkey", nonce, "POST", path)
            headers += ["-H", 'Z-Authorization: appid="qds",nonce="%s",sign="%s"' % (nonce, sign)]
        done = subprocess.run(["curl", "-s", "--cacert", self.cert, "-m", "5", *headers, "-d", json.dumps(body),
                               "https://127.0.0.1:%d%s" % (port, path)], capture_output=True, text=True, timeout=20)
        return json.loads(done.stdout)

    def test_server_info_and_push_gateway(self):
        answer = self.command({"cmd": "services", "services": {
            "zga": [{"name": "A", "verifyPort": True}],
            "devman": [{"name": "M"}, {"name": "D", "dead": True}]}})
        ports = answer["ports"]
        info = self.post(self.ports["dispatcher"], "/api/v1/service/multiple", {"services": []}, signed=False)
        self.assertEqual(info["ret"], 0)
        zga = info["data"]["zga"][0]
        self.assertEqual((zga["port"], zga["meta"]["external.soft_client_verify_port"]),
                         (ports["A"]["port"], str(ports["A"]["verifyPort"])))
        devman = info["data"]["devman"]
        self.assertEqual(devman[0]["meta"]["external.soft_client_port"], str(ports["M"]["port"]))
        self.assertEqual(devman[0]["meta"]["external.soft_client_verify_port"], "")
        self.assertEqual(self.curl("/", role="dispatcher")[1], "200")
        dead = subprocess.run(["curl", "-s", "--cacert", self.cert, "-m", "3",
                               "https://127.0.0.1:%d/" % ports["D"]["port"]], capture_output=True, timeout=20)
        self.assertEqual(dead.returncode, 7)

        port = ports["A"]["port"]
        basic = {"action": "checksync", "clientId": "c1", "platform": "pc", "tenantId": 200}
        self.command({"cmd": "push", "sid": 3, "msgType": 65536,
                      "items": [{"sender": "s", "content": "a", "stime": 2}, {"sender": "s", "content": "b", "stime": 1}]})
        self.command({"cmd": "ack_values", "values": {"3": 0}})
        self.assertEqual(self.post(port, "/zpush/api/v1/polling", {"basic": basic}), {"ret": 0, "data": {"3": 2}})
        self.assertEqual(self.post(port, "/zpush/api/v1/polling", {"basic": basic}, signed=False)["error"]["code"],
                         720401)
        synced = self.post(port, "/zpush/api/v1/gateway",
                           {"basic": dict(basic, action="sync"), "sids": [{"sid": 3, "limit": 1}, {"sid": 4, "limit": 10}]})
        self.assertEqual(list(synced["data"]), ["3"])
        self.assertEqual([item["content"] for item in synced["data"]["3"]["items"]], ["a"])
        seq = synced["data"]["3"]["items"][0]["seqId"]
        acked = self.post(port, "/zpush/api/v1/gateway",
                          {"basic": dict(basic, action="ack"), "sids": [{"sid": 3, "seqId": seq}]})
        self.assertEqual(acked, {"ret": 0, "data": {"3": 0}})
        rest = self.post(port, "/zpush/api/v1/gateway", {"basic": dict(basic, action="sync"), "sids": [{"sid": 3}]})
        self.assertEqual([item["content"] for item in rest["data"]["3"]["items"]], ["b"])

    def test_ports_lie_below_the_ephemeral_range_and_a_taken_one_is_told(self):
        # The kernel gives ports of its ephemeral range to anyone's connection
        # or port-0 bind while the simulator restarts on its earlier ports.
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
        answer = self.command({"cmd": "services", "services": {
            "zga": [{"name": "P", "verifyPort": True}], "devman": [{"name": "Q", "dead": True, "verifyPort": True}]}})
        bound = list(self.ports.values()) + [port for entry in answer["ports"].values() for port in entry.values()]
        self.assertEqual(len(bound), len(self.ports) + 4)
        if low > 10000:  # else there are no spare ports, and the kernel chooses
            self.assertTrue(all(10000 <= port < low for port in bound), (bound, low))
        # An entry asked for on a port another socket holds is an error answer,
        # and the simulator goes on.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            taken = {"cmd": "services", "services": {"zga": [{"name": "T", "port": holder.getsockname()[1]}]}}
            self.assertEqual(self.command(taken)["done"], None)
        self.assertEqual(self.command({"cmd": "sync"}), {"done": "sync"})

    def test_a_role_on_a_taken_port_says_so(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", 0))
            port = holder.getsockname()[1]
            sim = subprocess.Popen(
                [sys.executable, "-u", os.path.join(HERE, "devman_sim.py"), "--cert", self.cert, "--key", self.key,
                 "--ca", self.cert, "--ports", json.dumps({"verify": port})],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            out, _ = sim.communicate(timeout=20)
        self.assertNotEqual(sim.returncode, 0)
        failed = json.loads(out.splitlines()[0])
        self.assertEqual(failed["event"], "failed")
        self.assertIn("verify could not bind port %d" % port, failed["error"])

    def drain_push(self, port, basic):
        """Acks and syncs away whatever is queued, so that a checksync is held."""
        self.command({"cmd": "push_hold", "seconds": 0})
        for sid in self.post(port, "/zpush/api/v1/polling", {"basic": basic})["data"]:
            for action, extra in (("ack", {"seqId": 1 << 30}), ("sync", {})):
                self.post(port, "/zpush/api/v1/gateway",
                          {"basic": dict(basic, action=action), "sids": [dict({"sid": int(sid)}, **extra)]})

    def test_a_held_checksync_tells_when_items_release_it(self):
        import time
        port = self.command({"cmd": "services", "services": {"zga": [{"name": "H"}]}})["ports"]["H"]["port"]
        basic = {"action": "checksync", "clientId": "c2", "platform": "pc", "tenantId": 200}
        self.drain_push(port, basic)
        events = lambda name: [line for line in self.lines if line.get("event") == name]
        with self.cond:
            held, released = len(events("held")), len(events("released"))
        # Nothing queued: the hold runs out and tells no release.
        self.command({"cmd": "push_hold", "seconds": 0.3})
        self.assertEqual(self.post(port, "/zpush/api/v1/polling", {"basic": basic}), {"ret": 0, "data": {}})
        with self.cond:
            self.assertEqual((len(events("held")), len(events("released"))), (held + 1, released))
        self.command({"cmd": "push_hold", "seconds": 10})
        answers = []
        poll = threading.Thread(target=lambda: answers.append(self.post(port, "/zpush/api/v1/polling", {"basic": basic})))
        poll.start()
        with self.cond:
            self.assertTrue(self.cond.wait_for(lambda: len(events("held")) > held + 1, timeout=5))
        before = time.monotonic_ns()
        self.command({"cmd": "push", "sid": 9, "msgType": 65536, "items": [{"sender": "s", "content": "x", "stime": 1}]})
        poll.join(timeout=10)
        after = time.monotonic_ns()
        self.assertEqual(answers, [{"ret": 0, "data": {"9": 1}}])
        with self.cond:
            ends = events("released")[released:]
        self.assertEqual(len(ends), 1)
        self.assertTrue(before <= ends[0]["monotonic_ns"] <= after, (before, ends[0], after))
        self.drain_push(port, basic)

    def test_feedback_through_the_upload_service_is_kept(self):
        folder = os.path.join(self.folder.name, "reports")
        self.assertEqual(self.command({"cmd": "feedback_capture", "folder": folder})["done"], "feedback_capture")
        port = self.ports["plain"]
        route = "/ziot-manager/api/v1/external/files/"
        files = {"log": ("log.7z", b"7z archive"), "image": ("shot.png", b"png picture")}
        params = [{"fileName": name, "fileType": kind, "type": "feedback"} for kind, (name, _) in files.items()]
        urls = self.post(port, route + "getUploadUrl", {"clientId": "c1", "params": params})["data"]["params"]
        for url in urls:
            body = files[url["fileType"]][1]
            done = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", self.cert,
                                   "-m", "5", "-X", "PUT", "--data-binary", "@-", url["url"]],
                                  input=body, capture_output=True, timeout=20)
            self.assertEqual(done.stdout, b"200")
        # An alarm's end is no feedback.
        self.post(port, route + "finishUpload", {"clientId": "c1", "sessionId": "up-1", "param": {"alarmType": 1}})
        param = {"feedbackTitle": "Video", "feedbackContent": "froze"}
        self.post(port, route + "finishUpload", {"clientId": "c1", "sessionId": "up-1", "param": param})
        reports = self.command({"cmd": "feedbacks"})["feedbacks"]
        self.assertEqual(len(reports), 1)
        self.assertEqual(reports[0]["param"], param)
        kept = {}
        for f in reports[0]["files"]:
            self.assertEqual(os.path.dirname(f["file"]), folder)
            with open(f["file"], "rb") as stream:
                kept[f["name"]] = (f["filename"], stream.read())
        self.assertEqual(kept, files)


if __name__ == "__main__":
    unittest.main()
