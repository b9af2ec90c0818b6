#!/usr/bin/env python3
"""A small HTTP server for the web tests, on a free loopback port.

Prints "PORT <n>" once it listens. Serves the files under --root and a few
endpoints that script answers. Absolute request targets (a client that takes
this server for its HTTP proxy) are answered as if this server were the
host they name, so tests can talk to several host names on one port. Every
request is appended to --log as "METHOD HOST PATH|Cookie: value", and to
--targets as "METHOD PATH?QUERY<TAB>CONTENT-TYPE<TAB>BODY" (the query and
body as they came, line breaks in the body as \n), so tests see exactly
what a form sent.

  /echo                  the request's Cookie header as the body
  /set-cookie?v=V&v=W    one Set-Cookie header per v
  /bytes?n=N             N bytes (with Content-Length)
  /nolength?n=N          N bytes without Content-Length (closes at the end)
  /slow?n=N&ms=M         N bytes in 4 KB pieces, M ms apart
  /truncated?n=N         announces N bytes, sends half, closes
  /status?code=C         status C with a short body
  /redirect?to=U&code=C  a redirect (302 by default) to U
  /disposition?n=N       N bytes with Content-Disposition naming ../../evil
  /loop                  redirects to itself
  /redirect-endless?to=U&s=S
                         a redirect to U whose body goes on for S seconds (30)
  /auth                  401 asking for Basic credentials; with an
                         Authorization header, that header as the body
  /hang                  never answers (the connection stays open)
  /endless-header?s=S&lines=L
                         4 KB header lines for S seconds (30) or L lines,
                         whichever ends first, then an empty document
  /held?ms=M&n=N         a small PNG picture sent after M ms; the server
                         counts such requests in flight and keeps the most
  /inflight-max          that most (then reset to 0) as the body
  /content-type?t=T      a short body with Content-Type T
  /page?charset=C        a page with the byte 0xE4 in it, with that charset
"""
import argparse
import http.server
import os
import socketserver
import sys
import threading
import time
import urllib.parse


# A 2x2 red PNG.
PNG = bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000002000000020802000000fdd49a73"
    "0000001049444154789c63f8cfc000440c100a001fee03fd8b5f14d4"
    "0000000049454e44ae426082")


def payload(n):
    pattern = bytes(range(256))
    return (pattern * (n // 256 + 1))[:n]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TalvoTestHTTP/1"

    def log_message(self, fmt, *args):
        pass

    def target(self):
        parsed = urllib.parse.urlsplit(self.path)
        host = self.headers.get("Host", "")
        if parsed.scheme:
            host = parsed.netloc
        path = parsed.path or "/"
        return host, path, urllib.parse.parse_qs(parsed.query)

    def record(self, host, path, body=b""):
        if not self.server.log:
            return
        with self.server.lock, open(self.server.log, "a") as f:
            f.write("%s %s %s|Cookie: %s\n" % (self.command, host, path, self.headers.get("Cookie", "")))
        if self.server.targets:
            query = urllib.parse.urlsplit(self.path).query
            target = path + ("?" + query if query or self.path.endswith("?") else "")
            text = body.decode("latin-1").replace("\\", "\\\\").replace("\n", "\\n")
            with self.server.lock, open(self.server.targets, "a", encoding="latin-1") as f:
                f.write("%s %s\t%s\t%s\n" % (self.command, target, self.headers.get("Content-Type", ""), text))

    def send_body(self, code, body, headers=(), length=True):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        host, path, q = self.target()
        self.record(host, path)
        n = int(q.get("n", ["0"])[0])
        if path == "/echo":
            return self.send_body(200, self.headers.get("Cookie", "").encode(), [("Content-Type", "text/plain")])
        if path == "/set-cookie":
            return self.send_body(200, b"ok", [("Set-Cookie", v) for v in q.get("v", [])] +
                                  [("Content-Type", "text/plain")])
        if path == "/bytes":
            return self.send_body(200, payload(n), [("Content-Type", "application/octet-stream")])
        if path == "/nolength":
            return self.send_body(200, payload(n), [("Content-Type", "application/octet-stream")], length=False)
        if path == "/disposition":
            return self.send_body(200, payload(n), [("Content-Type", "application/octet-stream"),
                                                    ("Content-Disposition", 'attachment; filename="../../evil.sh"')])
        if path == "/status":
            code = int(q.get("code", ["500"])[0])
            return self.send_body(code, b"status page", [("Content-Type", "text/plain")])
        if path == "/redirect":
            code = int(q.get("code", ["302"])[0])
            return self.send_body(code, b"moved", [("Location", q.get("to", ["/"])[0])])
        if path == "/auth":
            got = self.headers.get("Authorization", "")
            if not got:
                return self.send_body(401, b"who are you?", [("WWW-Authenticate", 'Basic realm="talvo"'),
                                                             ("Content-Type", "text/plain")])
            return self.send_body(200, got.encode(), [("Content-Type", "text/plain")])
        if path == "/redirect-endless":
            until = time.time() + float(q.get("s", ["30"])[0])
            self.send_response(302)
            self.send_header("Location", q.get("to", ["/"])[0])
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                while time.time() < until:
                    self.wfile.write(b"m" * 65536)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/held":
            with self.server.lock:
                self.server.inflight += 1
                self.server.inflight_max = max(self.server.inflight_max, self.server.inflight)
            try:
                time.sleep(int(q.get("ms", ["100"])[0]) / 1000.0)
            finally:
                with self.server.lock:
                    self.server.inflight -= 1
            return self.send_body(200, PNG, [("Content-Type", "image/png")])
        if path == "/inflight-max":
            with self.server.lock:
                most, self.server.inflight_max = self.server.inflight_max, 0
            return self.send_body(200, str(most).encode(), [("Content-Type", "text/plain")])
        if path == "/content-type":
            return self.send_body(200, b"some bytes", [("Content-Type", q.get("t", ["text/html"])[0])])
        if path == "/page":
            charset = q.get("charset", [""])[0]
            ctype = "text/html; charset=" + charset if charset else "text/html"
            return self.send_body(200, b"<html><body><p id=t>\xe4</p></body></html>", [("Content-Type", ctype)])
        if path == "/loop":
            return self.send_body(302, b"again", [("Location", "/loop")])
        if path == "/slow":
            ms = int(q.get("ms", ["50"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            data = payload(n)
            try:
                for i in range(0, n, 4096):
                    self.wfile.write(data[i:i + 4096])
                    self.wfile.flush()
                    time.sleep(ms / 1000.0)
            except (BrokenPipeError, ConnectionResetError):
                pass
            return
        if path == "/truncated":
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(payload(n)[: n // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/endless-header":
            until = time.time() + float(q.get("s", ["30"])[0])
            lines = int(q.get("lines", ["-1"])[0])
            self.send_response(200)
            self.flush_headers()
            try:
                i = 0
                while time.time() < until and i != lines:
                    self.wfile.write(b"X-Filler-%d: %s\r\n" % (i, b"f" * 4000))
                    i += 1
                self.send_header("Content-Length", "0")
                self.end_headers()
            except (BrokenPipeError, ConnectionResetError):
                pass
            self.close_connection = True
            return
        if path == "/hang":
            time.sleep(60)
            self.close_connection = True
            return
        # A file under the root.
        self.path = path
        if self.command == "HEAD":
            return super().do_HEAD()
        return super().do_GET()

    def do_GET(self):
        self.handle_any()

    def do_HEAD(self):
        self.handle_any()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        host, path, _ = self.target()
        self.record(host, path, body)
        self.send_body(200, body, [("Content-Type", "text/plain")])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", default="")
    ap.add_argument("--targets", default="")
    args = ap.parse_args()
    root = os.path.abspath(args.root)

    def make(*a, **kw):
        return Handler(*a, directory=root, **kw)

    server = Server(("127.0.0.1", 0), make)
    server.log = args.log
    server.targets = args.targets
    server.lock = threading.Lock()
    server.inflight = 0
    server.inflight_max = 0
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
