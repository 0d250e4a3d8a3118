#!/usr/bin/env python3
"""A local HTTP and HTTPS server for the tests of the HTTP client and of crash reporting. Listens
on 127.0.0.1 (port 0: the system picks), writes "HTTP_PORT HTTPS_PORT" to --port-file once both
accept connections, and appends every request it receives to --log as one JSON line:
{"method", "path", "headers": [[name, value], ...], "body": hex digits}.

Paths:
  /ok                 200 "hello"
  /missing            404 "no such thing"
  /silent             reads the request and never answers
  /huge               200 with an endless chunked body
  /huge-declared      200 announcing a 1 GiB body
  /redirect           302 to /ok
  /redirect-to-file   302 to file:///etc/hostname (a client must not follow it)
  /echo               200 with the request as JSON (as in the log)
  /fail/...           500 "server trouble"
  /limited/...        429 with Retry-After: 60
  anything else       200 {"id": "..."} (what the crash-reporting service answers)
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.hex(),
        }
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
        return entry

    def _answer(self, status, body, content_type="text/plain", extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def _handle(self):
        entry = self._record()
        path = self.path
        if path == "/ok":
            self._answer(200, b"hello")
        elif path == "/missing":
            self._answer(404, b"no such thing")
        elif path == "/silent":
            time.sleep(3600)
        elif path == "/huge":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
            except OSError:
                return
        elif path == "/huge-declared":
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"x" * 65536)
            except OSError:
                return
        elif path == "/redirect":
            self._answer(302, b"", extra=[("Location", "/ok")])
        elif path == "/redirect-to-file":
            self._answer(302, b"", extra=[("Location", "file:///etc/hostname")])
        elif path == "/echo":
            self._answer(200, json.dumps(entry).encode(), "application/json")
        elif path.startswith("/fail/"):
            self._answer(500, b"server trouble")
        elif path.startswith("/limited/"):
            self._answer(429, b"", extra=[("Retry-After", "60")])
        else:
            self._answer(200, b'{"id":"00000000000000000000000000000000"}', "application/json")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = _handle

    def do_HEAD(self):
        self._record()
        self.send_response(200)
        self.send_header("Content-Length", "5")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    address_family = socket.AF_INET


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    Handler.log_path = args.log

    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)

    temp = args.port_file + ".tmp"
    with open(temp, "w") as f:
        f.write(f"{plain.server_address[1]} {secure.server_address[1]}")
    os.replace(temp, args.port_file)
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    plain.serve_forever()


if __name__ == "__main__":
    main()
