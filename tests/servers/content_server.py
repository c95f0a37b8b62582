#!/usr/bin/env python3
"""Local stand-in for Quelm's content server and account server, for tests and the demo.

Speaks HTTPS (HTTP/1.1) on a loopback address only and serves a catalogue that it is given as
JSON data; it holds no account or password of its own. Python 3 standard library only.

    content_server.py --cert server.pem --key server.key [--catalogue FILE] [--static DIR]
                      [--host 127.0.0.1|::1] [--port 0] [--parent-pid PID] [--verbose]

The first line on standard output is "PORT <n>" once the server listens; nothing else is ever
written there. Requests are logged to standard error with --verbose.

Endpoints (the application's):
    GET       /update/<version>/?os=&os-version=&arch=   catalogue "update" (object), or {}
    POST|GET  /login/<product>/                          sign-in; form "username", "password",
                                                         "avatar" (MD5 of the client's picture);
                                                         without "username" the session cookie
                                                         resumes the sign-in
    GET       /logout/   (POST /logout/<product>/)       ends the session
    GET       /products/owned/?includeExpired=1          catalogue "owned" (or the user's own)  [session]
    GET       /products/list/mac/<id>.json               product information                    [session]
    GET       /products/urls/<version>/mac/<id>/         file list with download URLs           [session]
    POST      /crash/                                    multipart crash report upload
    POST      /version/                                  form "family", "version": markdown
    GET       /files/<path>                              files below --static

Control (tests only; never faulted, never recorded):
    POST /__control/fault       {"path": prefix, ...fault}      add a fault (see FAULT_KEYS)
    POST /__control/reset                                       drop faults and recorded requests,
                                                                and release held replies
    POST /__control/release                                     release the held replies
    POST /__control/catalogue   {...}                           replace the catalogue
    GET  /__control/requests                                    recorded requests, oldest first
    POST /__control/expire-sessions                             forget every signed-in session
    GET  /__control/ping

Catalogue (every member optional; "{{server}}" in any text becomes this server's base URL):
    "users":      [{"username", "password", "firstname", "fullname",
                    "avatar": Base64 PNG, "files": {member: value} added to the sign-in reply,
                    "owned": this user's owned-product list, "loginError": refuse with this}]
    "update":     the update reply object
    "owned":      the owned-product list ("families", "familyNames", "categories", "data",
                  "auto-downloads", "delete-list", "rename-list")
    "fileLists":  {"<id>": {"files": [{"NAME", "SOURCE": path below --static, "MTIME", "SIZE",
                  "CRC32C", "URL"}], "urls": {...}, "total_length": n}}; for an entry with
                  "SOURCE" the missing "SIZE", "CRC32C" and "MTIME" are taken from that file
                  and its URL is "fileBase" + "/" + SOURCE
    "fileBase":   base of generated download URLs, default "{{server}}/files"
    "productInfo": {"<id>": object}; default: "last_modification" (the product's
                  "LAST_MODIFICATION" in "owned") followed by its file list
    "versions":   {"<family>": markdown text, or {"<version>" or "*": markdown text}}
    "crashReply": reply to a valid crash upload, default {"status": "success"}
    "logoutReply": reply to a sign-out, default success with an emptied credentials file
    "messages":   {"badCredentials", "sessionExpired", "notSignedIn"}: texts of error replies
A reply value given as a text instead of an object is sent verbatim (for replies that are not
JSON).
"""

import argparse
import base64
import gzip
import hashlib
import hmac
import http.server
import io
import json
import mimetypes
import os
import re
import secrets
import socket
import socketserver
import ssl
import stat
import sys
import threading
import time
import traceback
import urllib.parse
from datetime import datetime, timedelta, timezone
from email.utils import format_datetime

SERVER_TOKEN = "{{server}}"
SESSION_COOKIE = "ardeno_session"
SESSION_DAYS = 30

MAX_REQUEST_BODY = 64 * 1024 * 1024
MAX_RECORDED_REQUESTS = 5000
MAX_RECORDED_BODY = 1024 * 1024
CONNECTION_IDLE_SECONDS = 30
MAX_TRICKLE_SECONDS = 120
MAX_DELAY_SECONDS = 60
# Only a test that never releases what it holds meets this.
MAX_HOLD_SECONDS = 600
MAX_REDIRECTS = 50
STREAM_CHUNK = 64 * 1024

FAULT_KEYS = {
    "path",         # path prefix the fault applies to (default "/")
    "method",       # only requests of this method
    "times",        # how many requests it applies to (default: all)
    "status",       # reply with this status and an error page instead of the real reply
    "body",         # text of that error page
    "bodyBase64",   # reply with exactly these bytes (Base64) instead, status "status" or 200
    "contentType",  # its content type
    "headers",      # [[name, value], ...] added to the reply (repeats allowed)
    "delay",        # seconds to wait before answering
    "hold",         # answer only once /__control/release (or a reset) comes
    "releaseFirst", # with "hold": wait for that release before holding (tests of this server)
    "drop",         # close the connection without a reply
    "cut",          # true: send half the body, or a number: that many bytes; then close
    "wrongLength",  # true: state half the length, or a number: state that; send all; close
    "trickle",      # seconds during which the body goes out at "rate" bytes a second
    "rate",         # bytes a second while trickling (default 1)
    "burst",        # send the body in parts of this many bytes, standing still "gap" seconds between
    "gap",          # seconds between those parts
    "gaps",         # stand still only this many times, then send the rest at once (default: no limit)
    "gzip",         # gzip the body when the request accepts it
    "redirects",    # answer with a chain of this many redirects before the real reply
    "redirectTo",   # answer with a redirect to this URL
}

DEFAULT_MESSAGES = {
    "badCredentials": "The e-mail address or the password is not correct.",
    "sessionExpired": "Your session has expired. Please sign in again.",
    "notSignedIn": "Please sign in.",
}

EMPTY_OWNED = {
    "families": [], "familyNames": {}, "categories": {}, "data": {},
    "auto-downloads": [], "delete-list": [], "rename-list": [],
}


# ---------------------------------------------------------------------------------------------
# CRC-32C (Castagnoli), the checksum the file lists state for each file

def _crc32c_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0x82F63B78 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC32C_TABLE = _crc32c_table()


def crc32c(data, crc=0):
    crc ^= 0xFFFFFFFF
    table = _CRC32C_TABLE
    for byte in data:
        crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


# ---------------------------------------------------------------------------------------------

def substitute(value, base_url):
    if isinstance(value, str):
        return value.replace(SERVER_TOKEN, base_url)
    if isinstance(value, list):
        return [substitute(v, base_url) for v in value]
    if isinstance(value, dict):
        return {k: substitute(v, base_url) for k, v in value.items()}
    return value


def iso8601(timestamp):
    return datetime.fromtimestamp(int(timestamp), tz=timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def http_date(moment):
    return format_datetime(moment, usegmt=True)


def parse_header_params(value):
    """'form-data; name="a"; filename="b.zip"' -> ("form-data", {"name": "a", "filename": "b.zip"})"""
    parts = re.findall(r'(?:[^;"]|"(?:\\.|[^"\\])*")+', value)
    main = parts[0].strip().lower() if parts else ""
    params = {}
    for part in parts[1:]:
        if "=" not in part:
            continue
        key, _, val = part.strip().partition("=")
        val = val.strip()
        if len(val) >= 2 and val[0] == '"' and val[-1] == '"':
            val = re.sub(r'\\(.)', r'\1', val[1:-1])
        params[key.strip().lower()] = val
    return main, params


def parse_multipart(body, boundary):
    """Returns (fields, files) of a multipart/form-data body; files map a field name to
    (filename, content type, bytes)."""
    fields, files = {}, {}
    delimiter = b"--" + boundary
    if body.startswith(delimiter):
        body = b"\r\n" + body
    for section in body.split(b"\r\n" + delimiter)[1:]:
        if section.startswith(b"--"):
            break
        _, _, section = section.partition(b"\r\n")
        head, separator, content = section.partition(b"\r\n\r\n")
        if not separator:
            continue
        headers = {}
        for line in head.decode("utf-8", "replace").split("\r\n"):
            name, _, val = line.partition(":")
            headers[name.strip().lower()] = val.strip()
        _, params = parse_header_params(headers.get("content-disposition", ""))
        name = params.get("name")
        if name is None:
            continue
        if "filename" in params:
            files[name] = (params["filename"], headers.get("content-type", ""), content)
        else:
            fields[name] = content.decode("utf-8", "replace")
    return fields, files


def parse_cookies(header):
    cookies = {}
    for pair in header.split(";"):
        name, sep, val = pair.strip().partition("=")
        if sep and name:
            cookies[name] = val
    return cookies


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=utf-8",
                 headers=None, file_path=None):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = list(headers or [])
        self.file_path = file_path

    @staticmethod
    def json(value, status=200, headers=None):
        if isinstance(value, str):  # a catalogue value given verbatim
            return Reply(status, value.encode("utf-8"), "text/plain; charset=utf-8", headers)
        return Reply(status, json.dumps(value, ensure_ascii=False).encode("utf-8"), headers=headers)

    @staticmethod
    def error_page(status, text=None, content_type=None):
        phrase = http.server.BaseHTTPRequestHandler.responses.get(status, ("Error",))[0]
        if text is None:
            text = f"<html><body><h1>{status} {phrase}</h1></body></html>\n"
        return Reply(status, text.encode("utf-8"), content_type or "text/html; charset=utf-8")

    def length(self):
        return os.path.getsize(self.file_path) if self.file_path else len(self.body)

    def open(self):
        return open(self.file_path, "rb") if self.file_path else io.BytesIO(self.body)

    def load(self):
        if self.file_path:
            with open(self.file_path, "rb") as f:
                self.body = f.read()
            self.file_path = None


# ---------------------------------------------------------------------------------------------

class State:
    """Everything the request threads share; guarded by one lock."""

    def __init__(self, catalogue, static_root):
        self.lock = threading.Lock()
        self.catalogue = catalogue
        self.static_root = os.path.realpath(static_root) if static_root else None
        self.faults = []
        self.requests = []
        self.sessions = {}  # token -> user name
        self.crc_cache = {}
        self.list_replies = {}  # (product id, with modification, base URL) -> (catalogue, signature, body)
        self.base_url = ""
        self.released = threading.Condition(self.lock)
        self.releases = 0  # counts /__control/release and resets

    def hold(self, seen):
        """Waits for a release after the one counted as seen (from record)."""
        with self.lock:
            self.released.wait_for(lambda: self.releases != seen, MAX_HOLD_SECONDS)

    def release(self):
        with self.lock:
            self.releases += 1
            self.released.notify_all()

    def take_fault(self, method, path):
        with self.lock:
            for fault in self.faults:
                if fault["times"] == 0 or not path.startswith(fault["path"]):
                    continue
                if fault.get("method") and fault["method"].upper() != method:
                    continue
                if fault["times"] > 0:
                    fault["times"] -= 1
                return dict(fault)
        return None

    def add_fault(self, fault):
        unknown = set(fault) - FAULT_KEYS
        if unknown:
            raise ValueError("unknown fault keys: " + ", ".join(sorted(unknown)))
        fault = dict(fault)
        fault.setdefault("path", "/")
        fault["times"] = int(fault.get("times", -1))
        for key, limit in (("trickle", MAX_TRICKLE_SECONDS), ("delay", MAX_DELAY_SECONDS),
                           ("gap", MAX_DELAY_SECONDS), ("redirects", MAX_REDIRECTS)):
            if key in fault and not 0 <= float(fault[key]) <= limit:
                raise ValueError(f"{key} must be between 0 and {limit}")
        if "rate" in fault and int(fault["rate"]) < 1:
            raise ValueError("rate must be at least 1")
        if "burst" in fault and int(fault["burst"]) < 1:
            raise ValueError("burst must be at least 1")
        if "status" in fault and not 100 <= int(fault["status"]) <= 599:
            raise ValueError("status must be an HTTP status")
        with self.lock:
            self.faults.append(fault)

    def record(self, entry):
        """Records a request and gives the releases counted so far: read with it, so that a
        release which comes once the request shows in the record lets its hold go."""
        with self.lock:
            if len(self.requests) >= MAX_RECORDED_REQUESTS:
                del self.requests[0]
            self.requests.append(entry)
            return self.releases

    def static_path(self, relative):
        """The file below the static root that a relative path names, or None when it names
        nothing there (also for paths that lead out of it)."""
        if not self.static_root:
            return None
        if "\0" in relative:
            return None
        candidate = os.path.realpath(os.path.join(self.static_root, relative.lstrip("/")))
        if not candidate.startswith(self.static_root + os.sep):
            return None
        return candidate if os.path.isfile(candidate) else None

    def listed_file(self, relative, folders):
        """static_path() and the file's status, for the entries of a file list: each folder is
        resolved once per list (in folders, a dict the caller keeps), so a list of thousands of
        files does not walk every one's path, as a real server would not."""
        if not self.static_root or "\0" in relative:
            return None
        folder, name = os.path.split(os.path.join(self.static_root, relative.lstrip("/")))
        if folder not in folders:
            folders[folder] = os.path.realpath(folder)
        candidate = os.path.join(folders[folder], name)
        try:
            st = os.lstat(candidate)
        except OSError:
            return None
        if stat.S_ISLNK(st.st_mode):
            candidate = self.static_path(relative)
            if candidate is None:
                return None
            st = os.stat(candidate)
        if not candidate.startswith(self.static_root + os.sep) or not stat.S_ISREG(st.st_mode):
            return None
        return candidate, st

    def listed_signature(self, spec):
        """What a file list's reply takes from outside the catalogue: the status of each file it
        lists (a link's target's), so that a file changed on disk is listed anew."""
        if not isinstance(spec, dict) or not self.static_root:
            return None
        signature = []
        for entry in spec.get("files", []):
            source = entry.get("SOURCE") if isinstance(entry, dict) else None
            if not isinstance(source, str):
                continue
            try:
                st = os.stat(os.path.join(self.static_root, source.lstrip("/")))
                signature.append((st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns))
            except (OSError, ValueError):
                signature.append(None)
        return tuple(signature)

    def file_crc(self, path, st=None):
        st = st or os.stat(path)
        key = (path, st.st_size, st.st_mtime_ns)
        with self.lock:
            if key in self.crc_cache:
                return self.crc_cache[key]
        crc = 0
        with open(path, "rb") as f:
            while chunk := f.read(STREAM_CHUNK):
                crc = crc32c(chunk, crc)
        with self.lock:
            self.crc_cache[key] = crc
        return crc


# ---------------------------------------------------------------------------------------------

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Small replies otherwise wait for the peer's delayed acknowledgement.
    disable_nagle_algorithm = True
    server_version = "QuelmTestServer/1"
    timeout = CONNECTION_IDLE_SECONDS

    ROUTES = [
        (("GET",), re.compile(r"^/update/([^/]+)/$"), "update"),
        (("GET", "POST"), re.compile(r"^/login/([^/]+)/$"), "login"),
        (("GET", "POST"), re.compile(r"^/logout/(?:([^/]+)/)?$"), "logout"),
        (("GET",), re.compile(r"^/products/owned/$"), "owned"),
        (("GET",), re.compile(r"^/products/list/mac/(-?\d+)\.json$"), "product_info"),
        (("GET",), re.compile(r"^/products/urls/([^/]+)/mac/(-?\d+)/$"), "file_list"),
        (("POST",), re.compile(r"^/crash/$"), "crash"),
        (("GET", "POST"), re.compile(r"^/version/$"), "version"),
        (("GET",), re.compile(r"^/files/(.+)$"), "static_file"),
    ]

    @property
    def state(self):
        return self.server.state

    def handle(self):
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().handle()

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("%s %s\n" % (self.address_string(), fmt % args))

    def do_GET(self):
        self.serve()

    def do_POST(self):
        self.serve()

    def do_HEAD(self):
        self.serve()

    def do_PUT(self):
        self.serve()

    def do_DELETE(self):
        self.serve()

    # --- request ---------------------------------------------------------------------------

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            chunks, total = [], 0
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                total += size
                if total > MAX_REQUEST_BODY:
                    raise ValueError("request body too large")
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        if length > MAX_REQUEST_BODY:
            raise ValueError("request body too large")
        return self.rfile.read(length) if length > 0 else b""

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        try:
            body = self.read_body()
        except ValueError:
            self.close_connection = True
            self.deliver(Reply.error_page(413), None)
            return

        if path.startswith("/__control/"):
            self.deliver(self.control(path, body), None)
            return

        query = [(k, v) for k, v in urllib.parse.parse_qsl(url.query, keep_blank_values=True)]
        hop = next((v for k, v in query if k == "__hop"), None)
        query = [(k, v) for k, v in query if k != "__hop"]

        self.params = dict(query)
        self.body = body
        self.form, self.files = {}, {}
        content_type = self.headers.get("Content-Type", "")
        main_type, type_params = parse_header_params(content_type)
        if main_type == "application/x-www-form-urlencoded":
            self.form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                    keep_blank_values=True))
        elif main_type == "multipart/form-data" and "boundary" in type_params:
            self.form, self.files = parse_multipart(body, type_params["boundary"].encode())
        self.cookies = parse_cookies(self.headers.get("Cookie", ""))

        record = {
            "method": self.command,
            "path": path,
            "query": urllib.parse.urlencode(query),
            "params": self.params,
            "headers": self.header_map(),
            "cookies": self.cookies,
            "form": self.form,
            "files": {name: {"filename": f[0], "contentType": f[1], "size": len(f[2]),
                             "base64": base64.b64encode(f[2][:MAX_RECORDED_BODY]).decode()}
                      for name, f in self.files.items()},
            "body": body[:MAX_RECORDED_BODY].decode("utf-8", "replace"),
            "bodyBase64": base64.b64encode(body[:MAX_RECORDED_BODY]).decode(),
            "bodySize": len(body),
            "protocol": self.request_version,
            "clientPort": self.client_address[1],
            "time": time.time(),
            "bodySent": 0,  # reply body bytes written so far, while it goes out
        }

        fault = None
        if hop is not None:
            reply = self.redirect_hop(path, query, int(hop) if hop.isdigit() else 0)
        else:
            fault = self.state.take_fault(self.command, path)
            reply = self.faulted_reply(path, query, fault) if fault else None
        if reply is None:
            reply = self.route(path)
        if fault and fault.get("headers"):
            reply.headers += [(str(n), str(v)) for n, v in fault["headers"]]

        record["status"] = 0 if fault and fault.get("drop") else reply.status
        record["fault"] = fault
        seen = self.state.record(record)

        if fault and fault.get("hold"):
            if fault.get("releaseFirst"):
                self.state.hold(seen)
            self.state.hold(seen)
        if fault and fault.get("delay"):
            time.sleep(float(fault["delay"]))
        if fault and fault.get("drop"):
            self.close_connection = True
            return
        self.deliver(reply, fault, record)

    def header_map(self):
        headers = {}
        for name, value in self.headers.items():
            key = name.lower()
            headers[key] = headers[key] + ", " + value if key in headers else value
        return headers

    # --- faults ----------------------------------------------------------------------------

    def faulted_reply(self, path, query, fault):
        if fault.get("redirects"):
            return self.redirect_hop(path, query, int(fault["redirects"]))
        if fault.get("redirectTo"):
            target = substitute(str(fault["redirectTo"]), self.state.base_url)
            return Reply(302, b"", "text/plain", [("Location", target)])
        if "bodyBase64" in fault:
            return Reply(int(fault.get("status", 200)), base64.b64decode(fault["bodyBase64"]),
                         fault.get("contentType") or "application/json")
        if "status" in fault:
            status = int(fault["status"])
            reply = Reply.error_page(status, fault.get("body"), fault.get("contentType"))
            if status == 429:
                reply.headers.append(("Retry-After", "1"))
            return reply
        return None

    def redirect_hop(self, path, query, remaining):
        """One link of a redirect chain: "__hop" counts the redirects still to come."""
        if remaining <= 0:
            return None
        target = self.state.base_url + urllib.parse.quote(path) + "?" + urllib.parse.urlencode(
            query + [("__hop", str(remaining - 1))])
        return Reply(302, b"", "text/plain", [("Location", target)])

    # --- reply -----------------------------------------------------------------------------

    def deliver(self, reply, fault, record=None):
        fault = fault or {}
        if reply is None:
            reply = Reply.error_page(404)
        if fault.get("gzip") and "gzip" in self.headers.get("Accept-Encoding", "").lower():
            reply.load()
            reply.body = gzip.compress(reply.body)
            reply.headers += [("Content-Encoding", "gzip"), ("Vary", "Accept-Encoding")]

        length = reply.length()
        stated, to_send = length, length
        if fault.get("cut"):
            cut = fault["cut"]
            to_send = length // 2 if cut is True else max(0, min(length, int(cut)))
            self.close_connection = True
        if fault.get("wrongLength"):
            wrong = fault["wrongLength"]
            stated = (length // 2 if length >= 2 else length + 1) if wrong is True else int(wrong)
            self.close_connection = True

        try:
            self.send_response(reply.status)
            if reply.content_type:
                self.send_header("Content-Type", reply.content_type)
            for name, value in reply.headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(stated))
            if self.close_connection and not fault.get("cut"):
                self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                with reply.open() as source:
                    self.write_body(source, to_send, int(fault.get("trickle", 0)),
                                    int(fault.get("rate", 1)), record, fault)
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True  # the client went away; nothing left to do

    def write_body(self, source, limit, trickle_seconds, rate, record=None, fault=None):
        sent = 0

        def write(chunk):
            nonlocal sent
            self.wfile.write(chunk)
            sent += len(chunk)
            if record is not None:
                record["bodySent"] = sent

        fault = fault or {}
        if fault.get("burst"):
            # Flushed before each pause: the part must reach the client, not wait in a buffer.
            burst, gap = int(fault["burst"]), float(fault.get("gap", 0))
            gaps = int(fault.get("gaps", -1))
            while sent < limit and gaps != 0:
                chunk = source.read(min(burst, limit - sent))
                if not chunk:
                    return
                write(chunk)
                self.wfile.flush()
                if sent < limit:
                    time.sleep(gap)
                    gaps -= 1

        for _ in range(trickle_seconds):
            chunk = source.read(min(rate, limit - sent))
            if not chunk:
                return
            write(chunk)
            time.sleep(1.0)
        while sent < limit:
            chunk = source.read(min(STREAM_CHUNK, limit - sent))
            if not chunk:
                return
            write(chunk)

    # --- control ---------------------------------------------------------------------------

    def control(self, path, body):
        state = self.state
        try:
            if path == "/__control/ping":
                return Reply.json({"ok": True, "port": self.server.server_address[1]})
            if path == "/__control/requests" and self.command == "GET":
                with state.lock:
                    return Reply.json(list(state.requests))
            if self.command != "POST":
                return Reply.json({"error": "use POST"}, 405)
            if path == "/__control/reset":
                with state.lock:
                    state.faults.clear()
                    state.requests.clear()
                state.release()
                return Reply.json({"ok": True})
            if path == "/__control/release":
                state.release()
                return Reply.json({"ok": True})
            if path == "/__control/fault":
                fault = json.loads(body or b"{}")
                if not isinstance(fault, dict):
                    raise ValueError("a fault is a JSON object")
                state.add_fault(fault)
                return Reply.json({"ok": True})
            if path == "/__control/catalogue":
                catalogue = json.loads(body or b"{}")
                if not isinstance(catalogue, dict):
                    raise ValueError("a catalogue is a JSON object")
                with state.lock:
                    state.catalogue = catalogue
                return Reply.json({"ok": True})
            if path == "/__control/expire-sessions":
                with state.lock:
                    state.sessions.clear()
                return Reply.json({"ok": True})
        except (ValueError, TypeError) as error:
            return Reply.json({"error": str(error)}, 400)
        return Reply.json({"error": "no such control"}, 404)

    # --- endpoints -------------------------------------------------------------------------

    def route(self, path):
        for methods, pattern, name in self.ROUTES:
            match = pattern.match(path)
            if match:
                method = "GET" if self.command == "HEAD" else self.command
                if method not in methods:
                    return Reply.error_page(405)
                with self.state.lock:
                    catalogue = self.state.catalogue
                try:
                    return getattr(self, name)(catalogue, *match.groups())
                except Exception as error:  # a catalogue the endpoint cannot use
                    traceback.print_exc()
                    return Reply.error_page(500, f"{type(error).__name__}: {error}\n",
                                            "text/plain; charset=utf-8")
        return Reply.error_page(404)

    def message(self, catalogue, key):
        return catalogue.get("messages", {}).get(key, DEFAULT_MESSAGES[key])

    def reply_from(self, value, status=200, headers=None):
        return Reply.json(substitute(value, self.state.base_url), status, headers)

    def session_user(self, catalogue):
        token = self.cookies.get(SESSION_COOKIE)
        with self.state.lock:
            name = self.state.sessions.get(token) if token else None
        return (token, self.find_user(catalogue, name)) if name else (None, None)

    @staticmethod
    def find_user(catalogue, name):
        for user in catalogue.get("users", []):
            if str(user.get("username", "")).casefold() == str(name).casefold():
                return user
        return None

    def require_session(self, catalogue):
        _, user = self.session_user(catalogue)
        if user is None:
            return None, Reply.json({"status": "error",
                                     "message": self.message(catalogue, "notSignedIn")}, 401)
        return user, None

    def fields(self):
        return {**self.params, **self.form}

    def update(self, catalogue, version):
        return self.reply_from(catalogue.get("update", {}))

    def login(self, catalogue, product):
        fields = self.fields()
        username, password = fields.get("username", ""), fields.get("password", "")
        if username:
            user = self.find_user(catalogue, username)
            expected = str(user.get("password", "")) if user else ""
            if user is None or not password or not hmac.compare_digest(
                    password.encode("utf-8"), expected.encode("utf-8")):
                return Reply.json({"status": "error",
                                   "message": self.message(catalogue, "badCredentials")})
            if user.get("loginError"):
                return Reply.json({"status": "error", "message": str(user["loginError"])})
            token = secrets.token_hex(16)
            with self.state.lock:
                self.state.sessions[token] = str(user.get("username"))
        else:
            token, user = self.session_user(catalogue)
            if user is None:
                return Reply.json({"status": "error",
                                   "message": self.message(catalogue, "sessionExpired")})

        reply = {"status": "success", "message": ""}
        reply[f"credentials_{product}_json"] = {
            key: user[key] for key in ("username", "firstname", "fullname") if key in user}
        avatar = user.get("avatar")
        if avatar:
            md5 = hashlib.md5(base64.b64decode(avatar)).hexdigest()
            if fields.get("avatar", "").lower() != md5:
                reply["avatar_png"] = avatar
        reply.update(user.get("files", {}))

        expires = datetime.now(timezone.utc) + timedelta(days=SESSION_DAYS)
        cookie = (f"{SESSION_COOKIE}={token}; expires={http_date(expires)}; "
                  f"Max-Age={SESSION_DAYS * 86400}; path=/; secure; HttpOnly")
        return self.reply_from(reply, headers=[("Set-Cookie", cookie)])

    def logout(self, catalogue, product=None):
        token = self.cookies.get(SESSION_COOKIE)
        if token:
            with self.state.lock:
                self.state.sessions.pop(token, None)
        reply = catalogue.get("logoutReply", {
            "status": "success", "message": "", "credentials_ardeno_json": {}})
        cookie = (f"{SESSION_COOKIE}=deleted; expires=Thu, 01 Jan 1970 00:00:01 GMT; "
                  "Max-Age=0; path=/; secure; HttpOnly")
        return self.reply_from(reply, headers=[("Set-Cookie", cookie)])

    def owned(self, catalogue):
        user, refusal = self.require_session(catalogue)
        if refusal:
            return refusal
        return self.reply_from(user.get("owned", catalogue.get("owned", EMPTY_OWNED)))

    def build_file_list(self, catalogue, product_id):
        spec = catalogue.get("fileLists", {}).get(str(product_id))
        if spec is None or isinstance(spec, str):
            return spec
        base = substitute(catalogue.get("fileBase", SERVER_TOKEN + "/files"),
                          self.state.base_url).rstrip("/")
        urls = dict(spec.get("urls", {}))
        files, total, folders = [], 0, {}
        for entry in spec.get("files", []):
            entry = dict(entry)
            source, url = entry.pop("SOURCE", None), entry.pop("URL", None)
            if source is not None:
                found = self.state.listed_file(source, folders)
                if found:
                    path, st = found
                    entry.setdefault("MTIME", iso8601(st.st_mtime))
                    entry.setdefault("SIZE", st.st_size)
                    if "CRC32C" not in entry:
                        entry["CRC32C"] = self.state.file_crc(path, st)
                if url is None:
                    url = base + "/" + urllib.parse.quote(source.lstrip("/"))
            if url is not None and "CRC32C" in entry:
                urls.setdefault(str(entry["CRC32C"]), url)
            total += int(entry.get("SIZE", 0))
            files.append(entry)
        result = {k: v for k, v in spec.items() if k not in ("files", "urls", "total_length")}
        result["urls"] = urls
        result["files"] = files
        result["total_length"] = spec.get("total_length", total)
        return result

    @staticmethod
    def last_modification(catalogue, product_id):
        owned = catalogue.get("owned", {})
        if not isinstance(owned, dict):
            return ""
        for categories in owned.get("data", {}).values():
            for products in categories.values():
                for product in products:
                    if str(product.get("PRODUCT_ID")) == str(product_id):
                        return str(product.get("LAST_MODIFICATION", ""))
        return ""

    def product_info(self, catalogue, product_id):
        _, refusal = self.require_session(catalogue)
        if refusal:
            return refusal
        info = catalogue.get("productInfo", {}).get(str(product_id))
        if info is not None:
            return self.reply_from(info)
        return self.file_list_reply(catalogue, product_id, with_modification=True)

    def file_list(self, catalogue, version, product_id):
        _, refusal = self.require_session(catalogue)
        if refusal:
            return refusal
        return self.file_list_reply(catalogue, product_id, with_modification=False)

    def file_list_reply(self, catalogue, product_id, with_modification):
        """A product's file list, made once and sent again while the catalogue and the files it
        lists stay as they were, as a real server keeps its lists ready: making a list of
        thousands of files for every request (a tenth of a second, more while other requests
        hold the interpreter) made the stand-in, not the client, the slow part of a run."""
        key = (str(product_id), with_modification, self.state.base_url)
        signature = self.state.listed_signature(catalogue.get("fileLists", {}).get(str(product_id)))
        with self.state.lock:
            kept = self.state.list_replies.get(key)
        if kept is not None and kept[0] is catalogue and kept[1] == signature:
            return Reply(200, kept[2])
        file_list = self.build_file_list(catalogue, product_id)
        if file_list is None:
            return Reply.error_page(404)
        if isinstance(file_list, str):
            return self.reply_from(file_list)
        if with_modification:
            file_list = {"last_modification": self.last_modification(catalogue, product_id),
                         **file_list}
        reply = self.reply_from(file_list)
        with self.state.lock:
            self.state.list_replies[key] = (catalogue, signature, reply.body)
        return reply

    def crash(self, catalogue):
        for name in ("product", "platform", "version", "userID"):
            if not self.form.get(name):
                return Reply.json({"status": "error", "message": f"missing field {name}"}, 400)
        upload = self.files.get("files")
        if upload is None or not upload[0] or not upload[2].startswith(b"PK\x03\x04"):
            return Reply.json({"status": "error", "message": "missing zipped report"}, 400)
        return self.reply_from(catalogue.get("crashReply", {"status": "success"}))

    def version(self, catalogue):
        fields = self.fields()
        history = catalogue.get("versions", {}).get(fields.get("family", "").lower())
        # {"latin1": text} serves the text's code points as bytes: a reply that is not UTF-8.
        if isinstance(history, dict) and isinstance(history.get("latin1"), str):
            return Reply(200, history["latin1"].encode("latin-1"), "text/markdown; charset=utf-8")
        if isinstance(history, dict):
            history = history.get(fields.get("version", ""), history.get("*"))
        if not isinstance(history, str):
            return Reply(404, b"", "text/plain")
        return Reply(200, history.encode("utf-8"), "text/markdown; charset=utf-8")

    def static_file(self, catalogue, relative):
        path = self.state.static_path(relative)
        if path is None:
            return Reply.error_page(404)
        content_type = mimetypes.guess_type(path)[0] or "application/octet-stream"
        modified = datetime.fromtimestamp(os.path.getmtime(path), tz=timezone.utc)
        return Reply(200, content_type=content_type, file_path=path,
                     headers=[("Last-Modified", http_date(modified))])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    # As a real server's: a burst of new connections is taken, not refused.
    request_queue_size = 128

    def __init__(self, address, context, state, verbose):
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.context = context
        self.state = state
        self.verbose = verbose
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer would look the host name up; nothing here needs it.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def get_request(self):
        sock, address = self.socket.accept()
        sock.settimeout(CONNECTION_IDLE_SECONDS)
        # The handshake runs on the connection's own thread (Handler.handle), so a client that
        # never completes one cannot stall the accepting thread.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        error = sys.exc_info()[1]
        if not isinstance(error, (OSError, ssl.SSLError)) or self.verbose:
            super().handle_error(request, client_address)


def watch_parent(parent_pid):
    """Ends the server when the process that started it is gone, even after a crash."""
    while True:
        if os.getppid() != parent_pid:
            os._exit(0)
        time.sleep(0.25)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server key (PEM)")
    parser.add_argument("--catalogue", help="catalogue JSON file")
    parser.add_argument("--static", help="folder served below /files/")
    parser.add_argument("--host", default="127.0.0.1", choices=["127.0.0.1", "::1"])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--parent-pid", type=int, help="stop when this parent process is gone")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    catalogue = {}
    if args.catalogue:
        with open(args.catalogue, "rb") as f:
            catalogue = json.load(f)
        if not isinstance(catalogue, dict):
            parser.error("the catalogue must be a JSON object")
    if args.static and not os.path.isdir(args.static):
        parser.error("--static must name a folder")

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    context.set_alpn_protocols(["http/1.1"])

    state = State(catalogue, args.static)
    server = Server((args.host, args.port), context, state, args.verbose)
    port = server.server_address[1]
    host = f"[{args.host}]" if ":" in args.host else args.host
    state.base_url = f"https://{host}:{port}"

    if args.parent_pid:
        threading.Thread(target=watch_parent, args=(args.parent_pid,), daemon=True).start()

    sys.stdout.write(f"PORT {port}\n")
    sys.stdout.flush()
    server.serve_forever(poll_interval=0.25)


if __name__ == "__main__":
    main()
