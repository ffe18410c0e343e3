#!/usr/bin/env python3
"""Local stand-in for the maker's firmware service, for tests and demos.

Answers the version query ("<anything>/getfirmware?model=...&...") with the
XML reply the wizard reads, and serves the image files of a folder. Images
are offered per model by file name:

    DIR/<model>-<major>.<minor>.bin     e.g. nx65orbit-1.12.bin

where <model> is the query's model value (the model name in lower case
without "-" and blanks). The highest version of a model is offered; its link
is /files/<file name> on this service.

Failures can be switched on per run (--query, --image, --link, --reply) so that every
way the real service, or a hostile one, can misbehave can be shown: errors,
HTML pages, silence, headers without a body, a drip of single bytes,
oversized bodies (announced or actual) and redirects. With --tls-dir the service
speaks HTTPS with a certificate from a throw-away CA made in that folder
(ca.pem is the CA certificate a client has to trust).

On start it prints one line "fwservice listening on <base address>" to
stdout; with --port 0 the system picks a free port. Every request is then
reported as one line "REQUEST <json>" with the path and the decoded query.
"""

import argparse
import html
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# Misbehaviours that either answer can show; what each does is told in
# Handler.misbehave.
MISBEHAVIOURS = ["silent", "headers-only", "drip", "huge-announced", "huge-actual",
                 "redirect", "redirect-loop"]
QUERY_MODES = ["xml", "http-error", "html", "bad-xml", "no-link"] + MISBEHAVIOURS
IMAGE_MODES = ["ok", "http-error", "html", "stall", "stall-unsized"] + MISBEHAVIOURS
IMAGE_NAME = re.compile(r"^(?P<model>.+)-(?P<major>\d+)\.(?P<minor>\d+)\.bin$")
# How long a stalled body keeps the connection open at most.
STALL_LIMIT_S = 600
# Chunk size of an oversized body that is actually sent.
HUGE_CHUNK = 64 * 1024

print_lock = threading.Lock()


def report(line):
    with print_lock:
        print(line, flush=True)


def latest_images(folder):
    """Maps each model to (major, minor, file name) of its newest image."""
    latest = {}
    if not folder:
        return latest
    for name in sorted(os.listdir(folder)):
        match = IMAGE_NAME.match(name)
        if not match:
            continue
        version = (int(match["major"]), int(match["minor"]))
        model = match["model"]
        if model not in latest or version > latest[model][:2]:
            latest[model] = version + (name,)
    return latest


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1, localhost and firmware.test
    (the name tests give the service where it must not look like this
    computer, e.g. behind a proxy), made once."""
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_pem = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr")
    pem, ext = os.path.join(folder, "server.pem"), os.path.join(folder, "server.ext")
    if os.path.exists(pem) and os.path.exists(key):
        return pem, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=Fermlink throw-away test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(ext, "w") as out:
        out.write("basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:firmware.test\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
            "-CAcreateserial", "-out", pem, "-days", "2", "-extfile", ext)
    return pem, key


class Handler(BaseHTTPRequestHandler):
    server_version = "fwservice/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        sys.stderr.write("fwservice: " + (fmt % args) + "\n")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        report("REQUEST " + json.dumps({"path": url.path, "query": query}))
        if url.path.endswith("/getfirmware"):
            self.answer_query(query)
        elif url.path.startswith("/files/"):
            self.serve_image(urllib.parse.unquote(url.path[len("/files/"):]))
        else:
            self.send_body(404, "text/plain", b"unknown path\n")

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def base_address(self):
        options = self.server.options
        scheme = "https" if options.tls_dir else "http"
        host = self.headers.get("Host") or "127.0.0.1:%d" % self.server.server_port
        return "%s://%s" % (scheme, host)

    def answer_query(self, query):
        options = self.server.options
        mode = options.query
        if options.reply:
            with open(options.reply, "rb") as reply:
                self.send_body(200, "text/xml", reply.read())
            return
        if mode == "http-error":
            self.send_body(options.error_status, "text/plain", b"query refused\n")
            return
        if mode == "html":
            self.send_body(200, "text/html",
                           b"<html><body><h1>Service unavailable</h1></body></html>\n")
            return
        if mode == "bad-xml":
            self.send_body(200, "text/xml", b"<firmware><VERSION>1.2</VERSION><LINK>")
            return
        model = query.get("model", [""])[0]
        newest = latest_images(options.dir).get(model)
        info = options.info if options.info is not None else (
            "Firmware for %s" % model if newest else "No firmware for %s" % model)
        parts = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<firmware>"]
        if options.version is not None:
            parts.append("<VERSION>%s</VERSION>" % html.escape(options.version))
        elif newest:
            parts.append("<VERSION>%d.%d</VERSION>" % newest[:2])
        link = options.link or (
            newest and "%s/files/%s" % (self.base_address(), urllib.parse.quote(newest[2])))
        if link and mode != "no-link":
            parts.append("<LINK>%s</LINK>" % html.escape(link))
        parts.append("<INFO>%s</INFO>" % html.escape(info))
        parts.append("</firmware>")
        body = "\n".join(parts).encode()
        if mode in MISBEHAVIOURS:
            self.misbehave(mode, "text/xml; charset=utf-8", body)
            return
        self.send_body(200, "text/xml; charset=utf-8", body)

    def serve_image(self, name):
        options = self.server.options
        path = os.path.join(options.dir or "", os.path.basename(name))
        if options.image == "http-error" or not options.dir or not os.path.isfile(path):
            self.send_body(options.error_status if options.image == "http-error" else 404,
                           "text/plain", b"no such file\n")
            return
        if options.image == "html":
            self.send_body(200, "text/html",
                           b"<html><body>The file has moved.</body></html>\n")
            return
        with open(path, "rb") as image:
            body = image.read()
        if options.image in ("stall", "stall-unsized"):
            self.stall(body, announce_length=options.image == "stall")
            return
        if options.image in MISBEHAVIOURS:
            self.misbehave(options.image, "application/octet-stream", body)
            return
        self.send_body(200, "application/octet-stream", body)

    def send_headers_only(self, content_type, length):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.flush()

    def misbehave(self, mode, content_type, body):
        """Answers as a broken or hostile server would instead of with body.

        silent          accepts the request and sends nothing
        headers-only    sends the headers of body, then nothing
        drip            sends the headers, then body one byte per --drip-ms
        huge-announced  announces --announced-length bytes, then sends nothing
        huge-actual     sends --huge-bytes bytes without announcing a length
        redirect        answers 302 with --redirect-to as the new location
        redirect-loop   answers 302 to the same path, for ever
        """
        options = self.server.options
        self.close_connection = True
        try:
            if mode == "silent":
                self.hold()
            elif mode == "headers-only":
                self.send_headers_only(content_type, len(body))
                self.hold()
            elif mode == "drip":
                self.send_headers_only(content_type, len(body))
                for i in range(len(body)):
                    time.sleep(options.drip_ms / 1000.0)
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
            elif mode == "huge-announced":
                self.send_headers_only(content_type, options.announced_length)
                self.hold()
            elif mode == "huge-actual":
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Connection", "close")
                self.end_headers()
                chunk = (body or b"\0") * (HUGE_CHUNK // max(len(body), 1) + 1)
                sent = 0
                while sent < options.huge_bytes:
                    piece = chunk[:min(HUGE_CHUNK, options.huge_bytes - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
                self.wfile.flush()
            elif mode == "redirect":
                self.send_redirect(options.redirect_to)
            elif mode == "redirect-loop":
                url = urllib.parse.urlsplit(self.path)
                hop = int(urllib.parse.parse_qs(url.query).get("hop", ["0"])[0]) + 1
                self.send_redirect("%s?hop=%d" % (url.path, hop))
        except (OSError, ssl.SSLError):
            pass  # the client gave up, as it should

    def send_redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def stall(self, body, announce_length=True):
        """Sends half the body, then nothing until the client gives up.

        Without announce_length the answer has no Content-Length, as from a
        server that streams what it sends: the client cannot know the total.
        """
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announce_length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        self.close_connection = True
        self.hold()

    def hold(self):
        """Keeps the connection open, sending nothing, until the client closes it."""
        deadline = time.monotonic() + STALL_LIMIT_S
        self.connection.settimeout(1.0)
        while time.monotonic() < deadline:
            try:
                if not self.connection.recv(1024):
                    return  # the client closed the connection
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that drop the connection or refuse the certificate are part
        # of what the service is used for; one line is enough.
        sys.stderr.write("fwservice: connection from %s ended: %s\n"
                         % (client_address, sys.exc_info()[1]))


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port, 0 for a free one")
    parser.add_argument("--dir", help="folder with the images <model>-<major>.<minor>.bin")
    parser.add_argument("--query", choices=QUERY_MODES, default="xml",
                        help="how the version query is answered")
    parser.add_argument("--image", choices=IMAGE_MODES, default="ok",
                        help="how image downloads are answered")
    parser.add_argument("--link", help="download link to announce instead of the image's")
    parser.add_argument("--info", help="INFO text to announce")
    parser.add_argument("--version", help="VERSION text to announce instead of the image's")
    parser.add_argument("--drip-ms", type=int, default=5000,
                        help="pause before each byte of the drip mode, in ms")
    parser.add_argument("--announced-length", type=int, default=2 ** 31,
                        help="Content-Length of the huge-announced mode")
    parser.add_argument("--huge-bytes", type=int, default=256 * 1024 * 1024,
                        help="bytes the huge-actual mode sends at most")
    parser.add_argument("--redirect-to", help="location of the redirect mode")
    parser.add_argument("--reply", help="answer every version query with this file as it is")
    parser.add_argument("--error-status", type=int, default=404,
                        help="HTTP status of the error modes")
    parser.add_argument("--tls-dir", help="serve HTTPS; CA and certificate are made here")
    return parser.parse_args(argv)


def main(argv):
    options = parse_arguments(argv)
    server = Server((options.host, options.port), Handler)
    server.options = options
    scheme = "http"
    if options.tls_dir:
        pem, key = make_certificates(options.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    report("fwservice listening on %s://%s:%d/" % (scheme, options.host, server.server_port))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
