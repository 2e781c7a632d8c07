#!/usr/bin/env python3
"""The data platform's reading of one captured report body.

    decode_events.py --kind KIND BODY_FILE [--content-type TYPE]
                     [--since MS --until MS] [--vocabulary]

KIND is the upload path's last part: behaviors_event, behaviors, report,
join or leave. The messages come from the platform's own schema in proto/,
compiled here with `protoc --python_out` into a temporary folder, so nothing
of the client's generated code takes part.

Prints one JSON object: the decoded content ("events", "report_time" and
"client_info", "meeting_reports" or "data" as hex) and "problems", a list of
what the platform would refuse: a Content-Type other than
application/x-protobuf, other than one payload, unknown fields, a message
that does not parse (strings that are not UTF-8 among them), event times
outside [since, until], repeated event UUIDs and, with --vocabulary, scenes
or key ids outside the platform's vocabulary. Exits 0 when there is none.
"""

import argparse
import glob
import importlib
import json
import os
import subprocess
import sys
import tempfile

PROTO_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "proto")

SCENES = {
    "homepage", "quickmeeting", "joinmeeting", "meetingoption", "audiovideo", "sharescreen", "flow", "vote",
    "record", "meetinginvite", "im", "loginpage", "P2P", "feedback", "meetingim", "videoai",
}
KEY_IDS = {
    "QuickMeetingHome", "JoinMeetingHome", "OrderMeetingHome", "ShareScreenHome", "MeetingHistoryHome",
    "QuickMeetingClick", "QuickMeetingResult", "QuickMeetingSkipPreview", "JoinMeetingClick",
    "JoinMeetingResult", "JoinMeetingSkipPreview", "MeetingLayout", "ShareScreenClick", "ShareScreenMethod",
    "ShareScreenResult", "FlowComment", "FlowEject", "HostVote", "MeetingRecord", "EndRecord", "MeetingInvite",
    "BarrageEmoji", "JoinWithoutLogin", "ScheduleMeeting", "TurnToCalendarPage", "JoinP2PSession",
    "AftMtFeedback", "JoinMeetingChat", "SendBulletMsg", "UseVideoAIFunction", "ShareScreen", "ShareWhiteboard",
    "UseDualScrMode", "AftMtFeedbackClose",
}


def load_modules(folder):
    protos = sorted(glob.glob(os.path.join(PROTO_DIR, "*.proto")))
    subprocess.run(["protoc", "--proto_path=" + PROTO_DIR, "--python_out=" + folder] + protos,
                   check=True, timeout=60)
    sys.path.insert(0, folder)
    return {name: importlib.import_module(name + "_pb2")
            for name in ("collector_protocol", "ingestion_behaviors", "ingestion_client")}


def parse(message_class, data, what, problems):
    message = message_class()
    try:
        message.ParseFromString(data)
    except Exception as error:  # the runtime's DecodeError, or a bad UTF-8 string
        problems.append("%s does not parse: %s" % (what, error))
        return None
    if len(message.UnknownFields()):
        problems.append("%s has unknown fields" % what)
    return message


def decode(kind, body, modules, problems):
    out = {}
    request = parse(modules["collector_protocol"].Request, body, "Request", problems)
    if request is None:
        return out
    out["payloads"] = len(request.payloads)
    if len(request.payloads) != 1:
        problems.append("%d payloads" % len(request.payloads))
        return out
    payload = request.payloads[0]
    behaviors = modules["ingestion_behaviors"]
    if kind == "behaviors_event":
        batch = parse(behaviors.BehaviorsEventReportRequest, payload, "BehaviorsEventReportRequest", problems)
        events = []
        for index, item in enumerate(batch.event_reports if batch else []):
            report = parse(behaviors.BehaviorsEventReport, item, "event %d" % index, problems)
            if report is not None:
                events.append({"event_time": report.event_time, "event_uuid": report.event_uuid,
                               "event_scenes": report.event_scenes, "event_keyid": report.event_keyid,
                               "event_attributes": dict(report.event_attributes)})
        out["events"] = events
    elif kind == "behaviors":
        base = parse(behaviors.BehaviorsRequest, payload, "BehaviorsRequest", problems)
        if base is not None:
            info = base.client_info
            out["report_time"] = base.report_time
            out["client_info"] = {field.name: value for field, value in info.ListFields()}
    elif kind == "report":
        reports = parse(modules["ingestion_client"].MeetingReportList, payload, "MeetingReportList", problems)
        out["meeting_reports"] = [item.hex() for item in (reports.meeting_reports if reports else [])]
    elif kind in ("join", "leave"):
        out["data"] = payload.hex()
    else:
        problems.append("unknown kind " + kind)
    return out


def judge_events(events, args, problems):
    uuids = [event["event_uuid"] for event in events]
    if len(set(uuids)) != len(uuids):
        problems.append("repeated event uuid")
    for index, event in enumerate(events):
        if args.since is not None and event["event_time"] < args.since:
            problems.append("event %d before the window" % index)
        if args.until is not None and event["event_time"] > args.until:
            problems.append("event %d after the window" % index)
        if args.vocabulary and event["event_scenes"] not in SCENES:
            problems.append("event %d scene %r" % (index, event["event_scenes"]))
        if args.vocabulary and event["event_keyid"] not in KEY_IDS:
            problems.append("event %d key id %r" % (index, event["event_keyid"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", required=True)
    parser.add_argument("--content-type")
    parser.add_argument("--since", type=int)
    parser.add_argument("--until", type=int)
    parser.add_argument("--vocabulary", action="store_true")
    parser.add_argument("body")
    args = parser.parse_args()
    with open(args.body, "rb") as stream:
        body = stream.read()
    problems = []
    if args.content_type is not None and args.content_type != "application/x-protobuf":
        problems.append("content type %r" % args.content_type)
    with tempfile.TemporaryDirectory() as folder:
        out = decode(args.kind, body, load_modules(folder), problems)
    judge_events(out.get("events", []), args, problems)
    out["problems"] = problems
    print(json.dumps(out, ensure_ascii=False))
    return 0 if not problems else 1


if __name__ == "__main__":
    sys.exit(main())
