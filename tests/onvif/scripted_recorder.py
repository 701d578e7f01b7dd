#!/usr/bin/python3
"""A stateful ONVIF recorder on 127.0.0.1 that records every request body.

  scripted_recorder.py --log FILE [--empty] [--seed JSON] [--control FILE]

The device service answers with a real recorder's captures (2bad/device-3), its addresses
rewritten to this server; the media (ver10) GetProfiles answer is 2bad/device-1's. The
recording service starts from the real ex_onvif GetRecordings and GetRecordingJobs answers
(--empty: no recordings, jobs nor receivers) and applies every Create/Set/Delete of
recordings, tracks, jobs and receivers, so that the next Get* shows them.
GetRecordingInformation, GetRecordingJobState and GetReceivers are written from that state.

--seed JSON adds objects: {"recordings": [...], "jobs": [...], "receivers": [...]} in the
shape this file keeps them (see new_recording, job_from, new_receiver).

--script FILE (JSON, read before every request) drives the search and replay services and
silence: {"summary": {"from": T, "until": T, "count": n}, "recordings": {TOKEN: recording},
"searches": [[poll, ...], ...], "replay_uri": URI, "silent": ["OP", ...] or ["*"]}. Search n
(from 1) answers its polls from searches[n-1] (the last one for later searches), poll k from
its k-th entry (the last one for later polls): {"state": "Searching"|"Completed", "fail": bool,
"recordings": [TOKEN, ...]}. Without a script a search completes at once with no recordings.
A silent operation is logged and never answered; the connection is held until the client
gives up. T is an xs:dateTime.

--control FILE is read before every request: each line "OP" or "OP TOKEN" makes every call of
operation OP (only those naming TOKEN) fail with a SOAP fault whose reason is
"Scripted failure of OP". A missing file means no faults.

FILE gets one record per request: the operation's element name, a newline, the request body
exactly, then the byte 0x1e. The bound port is printed as "PORT <n>".
"""
import argparse
import copy
import json
import os
import re
import sys
import threading
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.environ.get("MARLUNE_FIXTURES_DIR",
                          os.path.join(HERE, "..", "..", "..", "shared", "fixtures"))
ONVIF = os.path.join(FIXTURES, "onvif")
SEP = b"\x1e"

NS = ('xmlns:env="http://www.w3.org/2003/05/soap-envelope" '
      'xmlns:tt="http://www.onvif.org/ver10/schema" '
      'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
      'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
      'xmlns:trc="http://www.onvif.org/ver10/recording/wsdl" '
      'xmlns:tse="http://www.onvif.org/ver10/search/wsdl" '
      'xmlns:trv="http://www.onvif.org/ver10/receiver/wsdl" '
      'xmlns:trp="http://www.onvif.org/ver10/replay/wsdl" '
      'xmlns:ter="http://www.onvif.org/ver10/error"')

lock = threading.Lock()
state = {"recordings": [], "jobs": [], "receivers": [], "next": 1, "searches": 0, "polls": {}}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def child(node, name):
    if node is None:
        return None
    for c in node:
        if local(c.tag).lower() == name.lower():
            return c
    return None


def children(node, name):
    return [c for c in (node if node is not None else []) if local(c.tag).lower() == name.lower()]


def text(node, name, default=""):
    c = child(node, name)
    return (c.text or "") if c is not None else default


def duration_seconds(s):
    m = re.fullmatch(r"\s*P(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?\s*", s or "")
    if not m:
        return None
    d, h, mi, se = (int(x) if x else 0 for x in m.groups())
    return ((d * 24 + h) * 60 + mi) * 60 + se


def next_token(prefix):
    state["next"] += 1
    return "%s_%03d" % (prefix, state["next"])


# ---- state ----

def new_recording(token, source, content, retention, tracks=None):
    return {"token": token, "source": source, "content": content, "retention": retention,
            "tracks": tracks if tracks is not None else [], "status": "Stopped",
            "earliest": "2020-04-22T12:35:01Z", "latest": "2020-04-22T13:35:01Z"}


def source_from(node):
    return {k: text(node, k) for k in ("SourceId", "Name", "Location", "Description", "Address")}


def job_from(token, cfg):
    sources = []
    for s in children(cfg, "Source"):
        st = child(s, "SourceToken")
        src = {"token": text(st, "Token") if st is not None else None,
               "type": st.get("Type") if st is not None else None,
               "auto": text(s, "AutoCreateReceiver", None),
               "tracks": [[text(t, "SourceTag"), text(t, "Destination")] for t in children(s, "Tracks")]}
        sources.append(src)
    return {"token": token, "recording": text(cfg, "RecordingToken"), "mode": text(cfg, "Mode"),
            "priority": text(cfg, "Priority"), "sources": sources}


def new_receiver(token, cfg):
    setup = child(cfg, "StreamSetup")
    return {"token": token, "mode": text(cfg, "Mode"), "uri": text(cfg, "MediaUri"),
            "stream": text(setup, "Stream"),
            "protocol": text(child(setup, "Transport"), "Protocol")}


def load_fixtures():
    rec = ET.parse(os.path.join(ONVIF, "ex_onvif", "get_recordings.xml")).getroot()
    for item in rec.iter():
        if local(item.tag) != "RecordingItem":
            continue
        cfg = child(item, "Configuration")
        tracks = []
        for t in children(child(item, "Tracks"), "Track"):
            tc = child(t, "Configuration")
            tracks.append({"token": text(t, "TrackToken"), "type": text(tc, "TrackType"),
                           "description": text(tc, "Description"),
                           "from": "2020-04-22T12:35:01Z", "to": "2020-04-22T13:35:01Z"})
        state["recordings"].append(new_recording(
            text(item, "RecordingToken"), source_from(child(cfg, "Source")), text(cfg, "Content"),
            duration_seconds(text(cfg, "MaximumRetentionTime")), tracks))
    jobs = ET.parse(os.path.join(ONVIF, "ex_onvif", "get_recording_jobs.xml")).getroot()
    for item in jobs.iter():
        if local(item.tag) == "JobItem":
            state["jobs"].append(job_from(text(item, "JobToken"), child(item, "JobConfiguration")))


# ---- answers ----

def w(tag, value):
    return "<%s>%s</%s>" % (tag, escape(value if value is not None else ""), tag)


def source_xml(src):
    return "<tt:Source>" + "".join(w("tt:" + k, src.get(k, "")) for k in
                                   ("SourceId", "Name", "Location", "Description", "Address")) + "</tt:Source>"


def recording_config_xml(r):
    out = source_xml(r["source"]) + w("tt:Content", r["content"])
    if r["retention"] is not None:
        out += w("tt:MaximumRetentionTime", "PT%dS" % r["retention"])
    return out


def recordings_xml():
    out = ""
    for r in state["recordings"]:
        tracks = "".join("<tt:Track>%s<tt:Configuration>%s%s</tt:Configuration></tt:Track>" % (
            w("tt:TrackToken", t["token"]), w("tt:TrackType", t["type"]),
            w("tt:Description", t["description"])) for t in r["tracks"])
        out += ("<trc:RecordingItem>%s<tt:Configuration>%s</tt:Configuration>"
                "<tt:Tracks>%s</tt:Tracks></trc:RecordingItem>") % (
            w("tt:RecordingToken", r["token"]), recording_config_xml(r), tracks)
    return out


def job_config_xml(j):
    out = w("tt:RecordingToken", j["recording"]) + w("tt:Mode", j["mode"]) + w("tt:Priority", j["priority"])
    for s in j["sources"]:
        out += "<tt:Source>"
        if s["token"] is not None:
            attr = ' Type="%s"' % escape(s["type"], {'"': "&quot;"}) if s["type"] is not None else ""
            out += "<tt:SourceToken%s>%s</tt:SourceToken>" % (attr, w("tt:Token", s["token"]))
        if s.get("auto") is not None:
            out += w("tt:AutoCreateReceiver", s["auto"])
        for tag, dest in s["tracks"]:
            out += "<tt:Tracks>%s%s</tt:Tracks>" % (w("tt:SourceTag", tag), w("tt:Destination", dest))
        out += "</tt:Source>"
    return out


def information_xml(r):
    out = w("tt:RecordingToken", r["token"]) + source_xml(r["source"])
    if r.get("earliest"):
        out += w("tt:EarliestRecording", r["earliest"])
    if r.get("latest"):
        out += w("tt:LatestRecording", r["latest"])
    out += w("tt:Content", r["content"])
    for t in r["tracks"]:
        out += "<tt:Track>%s%s%s%s%s</tt:Track>" % (
            w("tt:TrackToken", t["token"]), w("tt:TrackType", t["type"]),
            w("tt:Description", t["description"]), w("tt:DataFrom", t.get("from", "")),
            w("tt:DataTo", t.get("to", "")))
    out += w("tt:RecordingStatus", r.get("status", "Stopped"))
    return out


def job_state_xml(j):
    st = "Active" if j["mode"] == "Active" else "Idle"
    out = w("tt:RecordingToken", j["recording"]) + w("tt:State", st)
    for s in j["sources"]:
        attr = ' Type="%s"' % escape(s["type"] or "", {'"': "&quot;"})
        out += "<tt:Sources><tt:SourceToken%s>%s</tt:SourceToken>%s<tt:Tracks>" % (
            attr, w("tt:Token", s["token"] or ""), w("tt:State", st))
        for tag, dest in s["tracks"]:
            out += "<tt:Track>%s%s%s%s</tt:Track>" % (w("tt:SourceTag", tag), w("tt:Destination", dest),
                                                      w("tt:Error", ""), w("tt:State", st))
        out += "</tt:Tracks></tt:Sources>"
    return out


def receiver_xml(v):
    return ("%s<tt:Configuration>%s%s<tt:StreamSetup>%s<tt:Transport>%s</tt:Transport>"
            "</tt:StreamSetup></tt:Configuration>") % (
        w("tt:Token", v["token"]), w("tt:Mode", v["mode"]), w("tt:MediaUri", v["uri"]),
        w("tt:Stream", v["stream"]), w("tt:Protocol", v["protocol"]))


def envelope(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<env:Envelope %s><env:Body>%s</env:Body>'
            '</env:Envelope>\n' % (NS, body))


def fault(reason, subcode="ter:InvalidArgVal"):
    return envelope('<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>%s'
                    '</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang="en">%s'
                    '</env:Text></env:Reason></env:Fault>' % (subcode, escape(reason)))


def find(items, token):
    for i in items:
        if i["token"] == token:
            return i
    return None


class NoSuch(Exception):
    pass


def need(items, token):
    i = find(items, token)
    if i is None:
        raise NoSuch(token)
    return i


def handle(op, ns, req, port, script=None):
    """The answer body of one operation (the element inside env:Body), or None."""
    pre = {"recording": "trc", "search": "tse", "receiver": "trv"}
    svc = next((p for k, p in pre.items() if "/ver10/%s/wsdl" % k in ns), None)
    if svc == "trc":
        recs, jobs = state["recordings"], state["jobs"]
        if op == "GetRecordings":
            return recordings_xml()
        if op == "CreateRecording":
            cfg = child(req, "RecordingConfiguration")
            tok = next_token("REC")
            r = new_recording(tok, source_from(child(cfg, "Source")), text(cfg, "Content"),
                              duration_seconds(text(cfg, "MaximumRetentionTime", None)))
            r["earliest"] = r["latest"] = None
            r["status"] = "Initiated"
            r["tracks"] = [{"token": "VIDEO001", "type": "Video", "description": "", "from": "", "to": ""}]
            recs.append(r)
            return w("trc:RecordingToken", tok)
        if op == "SetRecordingConfiguration":
            r = need(recs, text(req, "RecordingToken"))
            cfg = child(req, "RecordingConfiguration")
            r["source"] = source_from(child(cfg, "Source"))
            r["content"] = text(cfg, "Content")
            r["retention"] = duration_seconds(text(cfg, "MaximumRetentionTime", None))
            return ""
        if op == "GetRecordingConfiguration":
            return "<trc:RecordingConfiguration>%s</trc:RecordingConfiguration>" % recording_config_xml(
                need(recs, text(req, "RecordingToken")))
        if op == "DeleteRecording":
            recs.remove(need(recs, text(req, "RecordingToken")))
            return ""
        if op == "CreateTrack":
            r = need(recs, text(req, "RecordingToken"))
            cfg = child(req, "TrackConfiguration")
            tok = next_token("TRACK")
            r["tracks"].append({"token": tok, "type": text(cfg, "TrackType"),
                                "description": text(cfg, "Description"), "from": "", "to": ""})
            return w("trc:TrackToken", tok)
        if op == "SetTrackConfiguration":
            r = need(recs, text(req, "RecordingToken"))
            t = need(r["tracks"], text(req, "TrackToken"))
            cfg = child(req, "TrackConfiguration")
            t["type"], t["description"] = text(cfg, "TrackType"), text(cfg, "Description")
            return ""
        if op == "DeleteTrack":
            r = need(recs, text(req, "RecordingToken"))
            r["tracks"].remove(need(r["tracks"], text(req, "TrackToken")))
            return ""
        if op == "GetRecordingJobs":
            return "".join("<trc:JobItem>%s<trc:JobConfiguration>%s</trc:JobConfiguration></trc:JobItem>" % (
                w("trc:JobToken", j["token"]), job_config_xml(j)) for j in jobs)
        if op == "CreateRecordingJob":
            tok = next_token("JOB")
            j = job_from(tok, child(req, "JobConfiguration"))
            jobs.append(j)
            return w("trc:JobToken", tok) + "<trc:JobConfiguration>%s</trc:JobConfiguration>" % job_config_xml(j)
        if op == "SetRecordingJobConfiguration":
            old = need(jobs, text(req, "JobToken"))
            j = job_from(old["token"], child(req, "JobConfiguration"))
            old.clear()
            old.update(j)
            return "<trc:JobConfiguration>%s</trc:JobConfiguration>" % job_config_xml(j)
        if op == "GetRecordingJobConfiguration":
            return "<trc:JobConfiguration>%s</trc:JobConfiguration>" % job_config_xml(
                need(jobs, text(req, "JobToken")))
        if op == "SetRecordingJobMode":
            need(jobs, text(req, "JobToken"))["mode"] = text(req, "Mode")
            return ""
        if op == "DeleteRecordingJob":
            jobs.remove(need(jobs, text(req, "JobToken")))
            return ""
        if op == "GetRecordingJobState":
            return "<trc:State>%s</trc:State>" % job_state_xml(need(jobs, text(req, "JobToken")))
        if op == "GetServiceCapabilities":
            return fixture_body(os.path.join(ONVIF, "ex_onvif", "get_recording_service_capabilities.xml"), port)
    if "/ver10/search/wsdl" in ns:
        script = script or {}
        scripted = script.get("recordings", {})
        if op == "GetRecordingInformation":
            tok = text(req, "RecordingToken")
            r = scripted.get(tok) or need(state["recordings"], tok)
            return "<tse:RecordingInformation>%s</tse:RecordingInformation>" % information_xml(r)
        if op == "GetRecordingSummary":
            sm = script.get("summary", {})
            return "<tse:Summary>%s%s%s</tse:Summary>" % (
                w("tt:DataFrom", sm.get("from", "1970-01-01T00:00:00Z")),
                w("tt:DataUntil", sm.get("until", "1970-01-01T00:00:00Z")),
                w("tt:NumberRecordings", str(sm.get("count", 0))))
        if op == "FindRecordings":
            state["searches"] += 1
            tok = "search-%d" % state["searches"]
            state["polls"][tok] = (state["searches"], 0)
            return w("tse:SearchToken", tok)
        if op == "GetRecordingSearchResults":
            tok = text(req, "SearchToken")
            if tok not in state["polls"]:
                raise NoSuch(tok)
            n, k = state["polls"][tok]
            state["polls"][tok] = (n, k + 1)
            searches = script.get("searches") or [[{"state": "Completed"}]]
            polls = searches[min(n, len(searches)) - 1]
            poll = polls[min(k + 1, len(polls)) - 1]
            if poll.get("fail"):
                return ("FAULT", "Scripted failure of GetRecordingSearchResults")
            infos = "".join("<tt:RecordingInformation>%s</tt:RecordingInformation>" % information_xml(scripted[t])
                            for t in poll.get("recordings", []))
            return "<tse:ResultList>%s%s</tse:ResultList>" % (w("tt:SearchState", poll.get("state", "Completed")),
                                                               infos)
        if op == "EndSearch":
            tok = text(req, "SearchToken")
            if state["polls"].pop(tok, None) is None:
                raise NoSuch(tok)
            return w("tse:Endpoint", "2025-03-15T16:28:00Z")
    if "/ver10/replay/wsdl" in ns and op == "GetReplayUri":
        return w("trp:Uri", (script or {}).get("replay_uri", "rtsp://127.0.0.1:%d/replay" % port))
    if svc == "trv":
        rcv = state["receivers"]
        if op == "GetReceivers":
            return "".join("<trv:Receivers>%s</trv:Receivers>" % receiver_xml(v) for v in rcv)
        if op == "GetReceiver":
            return "<trv:Receiver>%s</trv:Receiver>" % receiver_xml(need(rcv, text(req, "ReceiverToken")))
        if op == "CreateReceiver":
            v = new_receiver(next_token("RECEIVER"), child(req, "Configuration"))
            rcv.append(v)
            return "<trv:Receiver>%s</trv:Receiver>" % receiver_xml(v)
        if op == "ConfigureReceiver":
            v = need(rcv, text(req, "ReceiverToken"))
            v.update(new_receiver(v["token"], child(req, "Configuration")))
            return ""
        if op == "DeleteReceiver":
            rcv.remove(need(rcv, text(req, "ReceiverToken")))
            return ""
    if "/ver10/media/wsdl" in ns and op == "GetProfiles":
        return fixture_body(os.path.join(ONVIF, "2bad", "device-1", "media.GetProfiles.xml"), port)
    if "/ver10/device/wsdl" in ns:
        path = os.path.join(ONVIF, "2bad", "device-3", "device.%s.xml" % op)
        if op == "GetCapabilities":
            path = os.path.join(ONVIF, "2bad", "device-3", "device.GetCapabilitiesWithoutMinorVersion.xml")
        if os.path.exists(path):
            return fixture_body(path, port)
    return None


def fixture_body(path, port):
    """The whole answer of a captured file, its addresses pointing here."""
    with open(path, encoding="utf-8") as f:
        doc = f.read()
    return ("RAW", re.sub(r"http://192\.0\.2\.14(:80)?/", "http://127.0.0.1:%d/" % port, doc))


def read_script(path):
    if not path or not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as f:
        text_ = f.read()
    return json.loads(text_) if text_.strip() else {}


def faults(path, op, req):
    if not path or not os.path.exists(path):
        return False
    body = ET.tostring(req, encoding="unicode") if req is not None else ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split()
            if not parts or parts[0] != op:
                continue
            if len(parts) == 1 or ">%s<" % escape(parts[1]) in body:
                return True
    return False


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, doc):
        data = doc.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/soap+xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass                        # the client called its request off

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(n)
        op, ns, req = "?", "", None
        try:
            root = ET.fromstring(raw)
            body = next(c for c in root if local(c.tag) == "Body")
            req = body[0]
            ns, op = req.tag[1:].split("}", 1) if req.tag.startswith("{") else ("", req.tag)
        except Exception:
            pass
        with lock:
            with open(self.server.log, "ab") as f:
                f.write(op.encode() + b"\n" + raw + SEP)
            script = read_script(self.server.script)
            silent = script.get("silent", [])
            if req is not None and ("*" in silent or op in silent):
                out = "SILENT"
            elif req is None:
                return self.answer(400, fault("Not a SOAP request"))
            elif faults(self.server.control, op, req):
                return self.answer(400, fault("Scripted failure of %s" % op))
            else:
                try:
                    out = handle(op, ns, req, self.server.server_port, script)
                except NoSuch as e:
                    return self.answer(400, fault("No such token: %s" % e.args[0]))
        if out == "SILENT":
            # Says nothing; the client's time-out or cancel ends the exchange.
            self.close_connection = True
            while self.rfile.read(1):
                pass
            return None
        if isinstance(out, tuple) and out[0] == "FAULT":
            return self.answer(400, fault(out[1]))
        if out is None:
            return self.answer(400, fault("Optional Action Not Implemented", "ter:ActionNotSupported"))
        if isinstance(out, tuple):
            return self.answer(200, out[1])
        pfx = {"recording": "trc", "search": "tse", "receiver": "trv", "media": "trt", "replay": "trp"}
        tag = next((p for k, p in pfx.items() if "/ver10/%s/wsdl" % k in ns), "tds")
        return self.answer(200, envelope("<%s:%sResponse>%s</%s:%sResponse>" % (tag, op, out, tag, op)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--empty", action="store_true")
    ap.add_argument("--seed")
    ap.add_argument("--control")
    ap.add_argument("--script")
    a = ap.parse_args()
    if not a.empty:
        load_fixtures()
    if a.seed:
        with open(a.seed, encoding="utf-8") as f:
            seed = json.load(f)
        for k in ("recordings", "jobs", "receivers"):
            for item in seed.get(k, []):
                base = new_recording(item["token"], {}, "", None) if k == "recordings" else {}
                base.update(copy.deepcopy(item))
                state[k].append(base)
    open(a.log, "wb").close()
    srv = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    srv.log, srv.control, srv.script = a.log, a.control, a.script
    print("PORT %d" % srv.server_port, flush=True)
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
