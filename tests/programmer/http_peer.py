"""Loopback HTTP peer for the update tests.

Serves the files of --root on 127.0.0.1 (an ephemeral port, printed as the first line) with
python's http.server, and answers paths under these prefixes badly, whatever follows them:
  /errorbody/  200 with an HTML error page
  /short/      a Content-Length of 1000 and only 10 bytes, then the connection closes
  /stall/      a Content-Length of 100, 5 bytes, then nothing until the peer ends
  /ftpredirect/  302 to an ftp:// address
  /drip/       files as they are, but a .rar as a Content-Length of 1 MB sent one byte every
               quarter second (never still long enough to look stalled)
Ends by itself after --lifetime seconds.
"""
import argparse
import functools
import http.server
import sys
import threading
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path.startswith('/errorbody/'):
            body = b'<html><body><h1>Error</h1>Not found</body></html>'
            self.send_response(200)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if self.path.startswith('/short/'):
            self.send_response(200)
            self.send_header('Content-Length', '1000')
            self.end_headers()
            self.wfile.write(b'UPDATA\x15\x00xx')
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path.startswith('/stall/'):
            self.send_response(200)
            self.send_header('Content-Length', '100')
            self.end_headers()
            self.wfile.write(b'UPDAT')
            self.wfile.flush()
            time.sleep(self.server.lifetime)
            return
        if self.path.startswith('/drip/'):
            if not self.path.endswith('.rar'):
                self.path = self.path[len('/drip'):]
                super().do_GET()
                return
            self.send_response(200)
            self.send_header('Content-Length', '1000000')
            self.end_headers()
            try:
                deadline = time.time() + self.server.lifetime
                while time.time() < deadline:
                    self.wfile.write(b'R')
                    self.wfile.flush()
                    time.sleep(0.25)
            except OSError:
                pass
            return
        if self.path.startswith('/ftpredirect/'):
            self.send_response(302)
            self.send_header('Location', 'ftp://127.0.0.1:1/x')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        super().do_GET()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--root', required=True)
    ap.add_argument('--lifetime', type=float, default=120)
    a = ap.parse_args()
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), functools.partial(Handler, directory=a.root))
    server.daemon_threads = True
    server.lifetime = a.lifetime
    print(server.server_address[1], flush=True)
    threading.Timer(a.lifetime, server.shutdown).start()
    server.serve_forever()
    sys.exit(0)


if __name__ == '__main__':
    main()
