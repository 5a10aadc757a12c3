#!/usr/bin/env python3
"""Checks a trace-event file as a trace viewer reads it.

Usage: check_trace.py FILE EXPECTED_THREAD_NAME
Exit 0 when the file is valid JSON with the expected shape, else 1 with the reason.
"""
import json
import sys


def fail(reason):
    print(reason)
    sys.exit(1)


def main():
    path, expected_name = sys.argv[1], sys.argv[2]
    with open(path, encoding="utf-8") as f:
        trace = json.load(f)
    if trace.get("displayTimeUnit") != "ms":
        fail("displayTimeUnit is not ms")
    events = trace["traceEvents"]
    names = {}
    frames = []
    used_tids = set()
    for event in events:
        ph = event.get("ph")
        if ph not in ("M", "i", "X"):
            fail("unknown ph %r" % ph)
        if event.get("pid") != 1:
            fail("pid is not 1")
        tid = event["tid"]
        if ph == "M":
            if event["name"] != "thread_name":
                fail("metadata that is not a thread name")
            if tid in names:
                fail("tid %d named twice" % tid)
            names[tid] = event["args"]["name"]
            continue
        used_tids.add(tid)
        if event["ts"] < 0:
            fail("negative ts")
        if ph == "X" and event["dur"] < 0:
            fail("negative dur")
        if ph == "i":
            if event.get("s") != "t" or not isinstance(event["args"]["value"], int):
                fail("instant without a thread scope or an integer value")
            if event["name"] == "frame":
                frames.append(event["args"]["value"])
    for tid in used_tids:
        if tid not in names:
            fail("tid %d has events but no thread_name" % tid)
    if expected_name not in names.values():
        fail("no thread named %r in %r" % (expected_name, sorted(names.values())))
    if frames != sorted(frames) or len(frames) < 2:
        fail("frame marks not ascending: %r" % frames)
    print("ok: %d events, %d threads" % (len(events), len(names)))


main()
