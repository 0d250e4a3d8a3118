#!/usr/bin/env python3
"""Serves a folder over https on the loopback addresses (127.0.0.1 and ::1, one port) for the
shell and the end-to-end tests. With port 0 the system picks a free port, written to --port-file
once the server accepts connections."""
import argparse
import functools
import http.server
import os
import socket
import ssl
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    quiet = True

    def end_headers(self):
        # The pages change while developing; a stale copy in the browser's cache only confuses.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        if not self.quiet:
            super().log_message(format, *args)


class Server4(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Server6(Server4):
    address_family = socket.AF_INET6


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=8443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    Handler.quiet = not args.verbose
    handler = functools.partial(Handler, directory=os.path.abspath(args.root))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    servers = [Server4(("127.0.0.1", args.port), handler)]
    port = servers[0].server_address[1]
    try:
        servers.append(Server6(("::1", port), handler))
    except OSError:
        pass  # no IPv6 loopback: clients fall back to 127.0.0.1
    for server in servers:
        server.socket = context.wrap_socket(server.socket, server_side=True)

    if args.port_file:
        temp = args.port_file + ".tmp"
        with open(temp, "w") as f:
            f.write(str(port))
        os.replace(temp, args.port_file)
    print(f"serving {args.root} on https://localhost:{port}", file=sys.stderr, flush=True)
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
