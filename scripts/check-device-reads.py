#!/usr/bin/env python3
"""Fails on a direct read of a device record's shared lists outside the registry and the workers.

check-device-reads.py ROOT

The information thread (and a dialog's device job) replaces a device's profiles, sources,
configurations, PTZ lists, capabilities and device information under the device lock and frees
the old lists; GUI code reads them only through the registry's copies (app/registry/DeviceView.h
says how). This check reads the Qt side's sources under ROOT (app, liveview, dialogs, events, p2p)
and reports every read of those fields, and every call that follows the current profile, outside
the files that may: the registry's copies and the worker code, listed in ALLOWED.

A field only the device record has is reported on any receiver. "profiles", "caps" and "devinfo"
are names other records use too (the P2P device list has a "profiles" text): they are reported
when the receiver is declared in the file, or in its header, as an ONVIF_DEVICE or ONVIF_DEVICE_EX,
or is a call's result. An assignment to a field (a job filling its own copy) is no read.
"""
import os
import re
import sys

FOLDERS = ("app", "liveview", "dialogs", "events", "p2p")
ALLOWED = {
    "app/registry/DeviceView.cpp",      # the copies and the actions by token
    "app/registry/DeviceJob.cpp",       # a device job's copy of the record, under the lock
    "app/shell/DeviceWorkers.cpp",      # the information and status threads
}
RECORD_ONLY = ("curProfile", "cur_profile_token", "media_profiles", "video_src", "audio_src",
               "v_src_cfg", "a_src_cfg", "v_enc_cfg", "a_enc_cfg", "v_enc2_cfg", "a_enc2_cfg",
               "ptz_nodes", "ptz_cfg")
SHARED_NAMES = ("profiles", "caps", "devinfo")
CALLS = ("onvif_get_current_Profile", "onvif_set_current_Profile", "onvif_get_current_VideoSource")

FIELD = re.compile(r"(\)|\b\w+)\s*(->|\.)\s*(%s)\b(\s*=(?!=))?" % "|".join(RECORD_ONLY + SHARED_NAMES))
CALL = re.compile(r"\b(%s)\s*\(" % "|".join(CALLS))
DECL = re.compile(r"\bONVIF_DEVICE(?:_EX)?\b(?:\s*const)?\s*[*&]*\s*(?:const\s*)?[*&]*\s*(\w+)")
# Strings, character literals and comments, whichever comes first.
LITERAL = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)


def blank(m):
    text = m.group(0)
    if text[0] in "\"'":
        return text[0] * 2
    return "\n" * text.count("\n")


def code_of(path):
    """The file without comments and literals' contents, newlines kept for the line numbers."""
    with open(path, encoding="utf-8", errors="replace") as f:
        return LITERAL.sub(blank, f.read())


def device_names(code):
    return {m.group(1) for m in DECL.finditer(code)}


def check_file(path, rel):
    code = code_of(path)
    names = device_names(code)
    header = os.path.splitext(path)[0] + ".h"
    if path.endswith(".cpp") and os.path.exists(header):
        names |= device_names(code_of(header))
    found = []
    for m in FIELD.finditer(code):
        receiver, field, assigned = m.group(1), m.group(3), m.group(4)
        if assigned:
            continue
        if field in SHARED_NAMES and receiver != ")" and receiver not in names:
            continue
        line = code.count("\n", 0, m.start()) + 1
        found.append(f"{rel}:{line}: reads {receiver}{m.group(2)}{field}")
    for m in CALL.finditer(code):
        line = code.count("\n", 0, m.start()) + 1
        found.append(f"{rel}:{line}: calls {m.group(1)}")
    return found


def main():
    root = sys.argv[1]
    found = []
    files = 0
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                files += 1
                if rel in ALLOWED:
                    continue
                found += check_file(path, rel)
    for f in found:
        print(f)
    if found:
        print(f"{len(found)} direct read(s) of a device's shared lists: take the registry's copy "
              "(app/registry/DeviceView.h)")
        return 1
    print(f"{files} files, device lists read through the registry's copies only")
    return 0


if __name__ == "__main__":
    sys.exit(main())
