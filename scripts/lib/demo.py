#!/usr/bin/python3
"""Loads demo data into a running Axleon server through its own routes.

    demo.py PORT PARTS_DIR        (admin password in AXLEON_DEMO_PASSWORD)

Waits for the server, logs in as admin, uploads the load session in
PARTS_DIR (arguments.json, measures.xml, bad_measures.xml, as made by
gen-measurements --format xml) with POST /api/ldm/loadsession/add, then runs
the correlation (GET /api/ldm/correlcalc) and the prognosis
(GET /api/ldm/prognoz). Prints what it did; exits non-zero on a failure.
Used by scripts/run-local --demo.
"""

import hashlib
import json
import os
import sys
import time
import urllib.error
import urllib.request
import uuid

PARTS = ("arguments.json", "measures.xml", "bad_measures.xml")


def call(port, method, path, body=None, headers=None, timeout=3600):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), data=body, method=method,
                                     headers=headers or {})
    with urllib.request.urlopen(request, timeout=timeout) as reply:
        return reply.headers, reply.read()


def envelope(raw, what):
    doc = json.loads(raw.decode("utf-8"))
    status = doc.get("status", {})
    if status.get("error_code", 0) != 0:
        raise RuntimeError("%s: %s" % (what, status.get("error_message")))
    return doc.get("data")


def wait_for_server(port, seconds=120):
    deadline = time.monotonic() + seconds
    while True:
        try:
            call(port, "GET", "/api/version", timeout=5)
            return
        except (urllib.error.URLError, ConnectionError, OSError):
            if time.monotonic() > deadline:
                raise RuntimeError("the server did not answer within %d s" % seconds)
            time.sleep(0.5)


def multipart(folder):
    boundary = "axleonDemo" + uuid.uuid4().hex
    out = bytearray()
    for name in PARTS:
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        out += b"--" + boundary.encode() + b"\r\n"
        out += ('Content-Disposition: form-data; name="%s"; filename="%s"\r\n' % (name, name)).encode()
        out += b"Content-Type: text/xml; charset=UTF-8\r\n\r\n"
        out += data + b"\r\n"
    out += b"--" + boundary.encode() + b"--\r\n"
    return bytes(out), "multipart/form-data; boundary=" + boundary


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    password = os.environ.get("AXLEON_DEMO_PASSWORD", "")
    wait_for_server(port)
    digest = hashlib.sha256(("admin" + password).encode("utf-8")).hexdigest()
    login = json.dumps({"arguments": {"login": "admin", "hash": digest}}).encode()
    headers, raw = call(port, "PUT", "/api/login", login, {"Content-Type": "application/json"})
    envelope(raw, "login")
    token = headers.get("Auth-Token")
    if not token:
        raise RuntimeError("login gave no Auth-Token")
    auth = {"Auth-Token": token}

    body, content_type = multipart(folder)
    started = time.monotonic()
    _, raw = call(port, "POST", "/api/ldm/loadsession/add", body, dict(auth, **{"Content-Type": content_type}))
    session = envelope(raw, "upload")
    print("uploaded load session %s (%d bytes) in %.1f s" % (session.get("lds_id"), len(body),
                                                              time.monotonic() - started), flush=True)
    for path, what in (("/api/ldm/correlcalc", "correlation"), ("/api/ldm/prognoz", "prognosis")):
        started = time.monotonic()
        _, raw = call(port, "GET", path, headers=auth)
        envelope(raw, what)
        print("%s done in %.1f s" % (what, time.monotonic() - started), flush=True)
    _, raw = call(port, "GET", "/api/ldm/carriage?per_page=1000", headers=auth)
    carriages = envelope(raw, "carriage list") or []
    states = {}
    for c in carriages:
        states[c.get("crg_state")] = states.get(c.get("crg_state"), 0) + 1
    print("carriages: %d; by state (1 critical, 2 under control, 3 normal, 4 not enough data): %s"
          % (len(carriages), ", ".join("%s: %d" % (k, v) for k, v in sorted(states.items(), key=lambda i: str(i[0])))),
          flush=True)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Exception as exc:  # reported in the demo log, the server goes on
        print("demo failed: %s" % exc, file=sys.stderr, flush=True)
        sys.exit(1)
