#!/usr/bin/python3
"""A real FTP server for the tests (pyftpdlib from Debian's python3-pyftpdlib).

Serves --root read-only to anonymous users on a free loopback port and
prints "PORT <n>" once it listens. --rate limits downloads to that many
bytes per second (so a test can cancel one while it runs).
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--rate", type=int, default=0)
    args = ap.parse_args()
    logging.basicConfig(level=logging.CRITICAL)

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elr")
    handler = type("Handler", (FTPHandler,), {})
    handler.authorizer = authorizer
    if args.rate > 0:
        dtp = type("Throttled", (ThrottledDTPHandler,), {})
        dtp.write_limit = args.rate  # what the server sends: downloads
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
