"""Loopback FTP peer for the remote-update tests (python3-pyftpdlib).

Serves --root on 127.0.0.1 (an ephemeral port, printed as the first line) with two accounts:
  --user/--password            full rights
  reader/reader                read-only
--throttle B limits uploads to B bytes per second. Ends by itself after --lifetime seconds.
Exits with 77 and a reason when pyftpdlib is missing.
"""
import argparse
import sys
import time

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as e:  # pragma: no cover
    print('skip: pyftpdlib is not available: %s' % e, flush=True)
    sys.exit(77)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', required=True)
    ap.add_argument('--user', default='tester')
    ap.add_argument('--password', default='secret')
    ap.add_argument('--throttle', type=int, default=0)
    ap.add_argument('--lifetime', type=float, default=120)
    a = ap.parse_args()

    auth = DummyAuthorizer()
    auth.add_user(a.user, a.password, a.root, perm='elradfmwMT')
    auth.add_user('reader', 'reader', a.root, perm='elr')
    handler = type('Handler', (FTPHandler,), {})
    handler.authorizer = auth
    handler.passive_ports = None
    handler.banner = 'pqrsw test peer'
    if a.throttle > 0:
        dtp = type('Dtp', (ThrottledDTPHandler,), {})
        dtp.read_limit = a.throttle
        dtp.write_limit = 0
        handler.dtp_handler = dtp
    # Quiet: nobody reads this process's log, and a full pipe would stall the server.
    import logging
    logging.disable(logging.CRITICAL)
    server = FTPServer(('127.0.0.1', 0), handler)
    print(server.address[1], flush=True)
    deadline = time.monotonic() + a.lifetime
    try:
        while time.monotonic() < deadline:
            server.serve_forever(timeout=0.2, blocking=False, handle_exit=False)
    except KeyboardInterrupt:
        pass
    server.close_all()
    sys.exit(0)


if __name__ == '__main__':
    main()
