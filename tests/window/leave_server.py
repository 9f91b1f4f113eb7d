#!/usr/bin/env python3
"""A minimal orchestrator stand-in on 127.0.0.1: records the method and path
of every request in a file and answers 204. Prints its port first."""
import http.server
import sys

log = open(sys.argv[1], "a", buffering=1)


class Handler(http.server.BaseHTTPRequestHandler):
    def _answer(self):
        log.write("%s %s\n" % (self.command, self.path))
        self.send_response(204)
        self.end_headers()

    do_GET = do_POST = do_DELETE = do_PUT = _answer

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
