#!/usr/bin/python3
"""Orlu as a SAMP client against astropy's hub and clients (SAMPHubServer,
SAMPIntegratedClient), the viewer running under the X server this runs in and driven by
real X input where a user would act. Each case starts its own hub and viewer.

usage: samp_interop.py ORLU_BINARY SAMPLE_FITS CASE"""
import functools
import http.server
import os
import shutil
import socket
import urllib.parse
import sys
import tempfile
import threading
import time

import numpy as np
import Xlib.display
from astropy.io import fits
from astropy.samp import SAMPHubServer, SAMPIntegratedClient
from astropy.wcs import WCS

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from real_input import Failure, Viewer, expect  # noqa: E402


def first_image(path):
    """Pixels and header of the first HDU with data (the sample is tile-compressed, its image
    in an extension)."""
    with fits.open(path) as hdul:
        for hdu in hdul:
            if hdu.data is not None:
                return hdu.data.astype(np.float64), hdu.header.copy()
    raise Failure("no image in " + path)


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def orlu_id(client):
    for cid in client.get_registered_clients():
        try:
            if client.get_metadata(cid).get("samp.name") == "Orlu":
                return cid
        except Exception:
            pass
    return None


def call(client, cid, mtype, **params):
    return client.call_and_wait(cid, {"samp.mtype": mtype, "samp.params": params}, "20")


def error_text(reply):
    return reply.get("samp.error", {}).get("samp.errortxt", "")


class Setup:
    """A hub with its lock file in tmp, the viewer on the sample, a peer client."""

    def __init__(self, binary, sample, tmp, hub=True):
        self.lock = os.path.join(tmp, "samp-lock")
        self.hub = None
        if hub:
            self.hub = SAMPHubServer(lockfile=self.lock, web_profile=False, addr="127.0.0.1")
            self.hub.start(wait=False)
        os.environ["SAMP_HUB"] = "std-lockurl:file://" + self.lock
        self.viewer = Viewer(binary, [sample], tmp)
        self.client = None
        if hub:
            self.client = SAMPIntegratedClient(name="peer", description="interop peer")
            self.client.connect(hub=self.hub)
            self.id = wait_for(lambda: orlu_id(self.client), 20, "Orlu registered with the hub")

    def close(self):
        self.viewer.close()
        if self.client is not None and self.client.is_connected:
            self.client.disconnect()
        if self.hub is not None and self.hub.is_running:
            self.hub.stop()


def case_registers_and_opens(binary, sample, tmp):
    s = Setup(binary, sample, tmp)
    try:
        meta = s.client.get_metadata(s.id)
        expect(meta.get("samp.description.text"), "the viewer describes itself", meta)
        subs = s.client.get_subscriptions(s.id)
        for mtype in ("image.load.fits", "coord.pointAt.sky", "samp.app.ping"):
            expect(mtype in subs, "subscribed to " + mtype, subs)
        expect(call(s.client, s.id, "samp.app.ping")["samp.status"] == "samp.ok", "ping answered", {})

        sent = os.path.join(tmp, "sent image.fits")
        shutil.copy(sample, sent)
        r = call(s.client, s.id, "image.load.fits", url="file://" + sent.replace(" ", "%20"), name="sent")
        expect(r["samp.status"] == "samp.ok", "image.load.fits of a file answered ok: %s" % r, {})
        s.viewer.wait(lambda st: st["windows"] == 2, what="the sent file opened")

        # A web server on this host.
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=tmp)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            url = "http://127.0.0.1:%d/sent%%20image.fits" % server.server_address[1]
            r = call(s.client, s.id, "image.load.fits", url=url)
            expect(r["samp.status"] == "samp.ok", "image.load.fits over local http: %s" % r, {})
            s.viewer.wait(lambda st: st["windows"] == 3, what="the file from the web server opened")
            # Its copy lies in a folder removed at exit: Save asks where to keep it.
            s.viewer.focus_window_under_pointer()
            s.viewer.key("ctrl+s")
            s.viewer.wait(lambda st: st["dlg"] != "-", what="Save asking for a name")
            s.viewer.key("Escape")
            s.viewer.wait(lambda st: st["dlg"] == "-", what="the save dialog closed")
            r = call(s.client, s.id, "image.load.fits",
                     url="http://127.0.0.1:%d/missing.fits" % server.server_address[1])
            expect(r["samp.status"] == "samp.error" and "404" in error_text(r),
                   "a missing file on the web server: %s" % r, {})
        finally:
            server.shutdown()

        # A notification has no answer, but opens all the same.
        s.client.notify(s.id, {"samp.mtype": "image.load.fits", "samp.params": {"url": "file://" + sent.replace(" ", "%20")}})
        s.viewer.wait(lambda st: st["windows"] == 4, what="the notified file opened")
    finally:
        s.close()


def case_hostile_messages(binary, sample, tmp):
    s = Setup(binary, sample, tmp)
    try:
        text = os.path.join(tmp, "notes.fits")
        with open(text, "w") as f:
            f.write("not an image\n" * 100)
        rows = [
            ("image.load.fits", {"url": "http://example.org/a.fits"}, "another host"),
            ("image.load.fits", {"url": "file://example.org/tmp/a.fits"}, "another host"),
            ("image.load.fits", {"url": "ftp://127.0.0.1/a.fits"}, "Only file"),
            ("image.load.fits", {"url": "file://" + text}, "Not a FITS file"),
            ("image.load.fits", {"url": "file://" + os.path.join(tmp, "missing.fits")}, "Cannot find file"),
            ("image.load.fits", {"url": "file://" + tmp}, "Not a file"),
            ("image.load.fits", {}, "without a url"),
            ("coord.pointAt.sky", {"ra": "x", "dec": "1"}, "needs ra and dec"),
            ("coord.pointAt.sky", {"ra": "10", "dec": "95"}, "out of range"),
        ]
        for mtype, params, words in rows:
            r = call(s.client, s.id, mtype, **params)
            expect(r["samp.status"] == "samp.error" and words in error_text(r),
                   "%s %s refused with '%s': %s" % (mtype, params, words, r), {})
        time.sleep(0.3)
        st = s.viewer.settle()
        expect(st["windows"] == 1, "nothing opened", st)
        expect(st["points"] == 0, "nothing marked", st)
        # The viewer still serves.
        expect(call(s.client, s.id, "samp.app.ping")["samp.status"] == "samp.ok", "ping after the refusals", {})
    finally:
        s.close()


def raw_exchange(host, port, data, timeout=15):
    """Sends bytes to the viewer's callback server; what comes back before it closes."""
    with socket.create_connection((host, port), timeout=timeout) as c:
        try:
            c.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
        chunks = []
        while True:
            try:
                b = c.recv(65536)
            except ConnectionResetError:
                break
            if not b:
                break
            chunks.append(b)
        return b"".join(chunks)


def case_hostile_callbacks(binary, sample, tmp):
    """Anything may connect to the callback server: bad requests are answered with an
    error and change nothing."""
    s = Setup(binary, sample, tmp)
    try:
        url = urllib.parse.urlsplit(s.hub._xmlrpc_endpoints[s.id][0])
        host, port, path = url.hostname, url.port, url.path or "/"

        def post(body, extra=b""):
            return (b"POST " + path.encode() + b" HTTP/1.0\r\nContent-Type: text/xml\r\n" + extra +
                    b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)

        load = ("<?xml version='1.0'?><methodCall><methodName>samp.client.receiveNotification"
                "</methodName><params><param><value>%s</value></param><param><value>c9</value></param>"
                "<param><value><struct><member><name>samp.mtype</name><value>image.load.fits</value>"
                "</member><member><name>samp.params</name><value><struct><member><name>url</name>"
                "<value>file://%s</value></member></struct></value></member></struct></value></param>"
                "</params></methodCall>")
        deep = b"<value><array><data>" * 500
        rows = [
            ("a GET", b"GET / HTTP/1.0\r\n\r\n", b" 400 "),
            ("no length", b"POST / HTTP/1.0\r\n\r\n", b" 400 "),
            ("an oversized length", b"POST / HTTP/1.0\r\nContent-Length: 999999999999\r\n\r\n", b" 400 "),
            ("an endless head", b"POST / HTTP/1.0\r\nX: " + b"a" * 40000, b" 400 "),
            ("not XML", post(b"\x00\xff garbage <<<"), b"<fault>"),
            ("nesting without end", post(b"<methodCall><methodName>m</methodName><params><param>" + deep),
             b"<fault>"),
            ("a wrong private key", post((load % ("not-the-key", sample)).encode()), b"<fault>"),
            ("an unknown method", post(b"<methodCall><methodName>system.listMethods</methodName></methodCall>"),
             b"<fault>"),
        ]
        for what, data, expected in rows:
            answer = raw_exchange(host, port, data)
            expect(expected in answer, "%s answered with %r: %r" % (what, expected, answer[:200]), {})
        # A connection that sends half a request and stalls does not block the others.
        stalled = socket.create_connection((host, port), timeout=15)
        stalled.sendall(b"POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\n<meth")
        try:
            expect(call(s.client, s.id, "samp.app.ping")["samp.status"] == "samp.ok",
                   "ping while a connection stalls", {})
        finally:
            stalled.close()
        st = s.viewer.settle()
        expect(st["windows"] == 1, "nothing opened", st)
    finally:
        s.close()


def case_point_at(binary, sample, tmp):
    s = Setup(binary, sample, tmp)
    try:
        w = WCS(first_image(sample)[1])
        x, y = 100.0, 80.0  # 0-based pixel, row 0 the first row of the file
        ra, dec = w.wcs_pix2world([[x, y]], 0)[0]
        r = call(s.client, s.id, "coord.pointAt.sky", ra=repr(float(ra)), dec=repr(float(dec)))
        expect(r["samp.status"] == "samp.ok", "pointAt answered ok: %s" % r, {})
        st = s.viewer.wait(lambda st: st["points"] == 1, what="the position marked")
        # The mark is measured there: its centroid lies near the pixel.
        px, py = (float(v) for v in st["pt"].split(",")) if isinstance(st["pt"], str) else st["pt"]
        expect(abs(px - x) < 6 and abs(py - y) < 6, "marked near (%g, %g)" % (x, y), st)
        # A position far outside the image.
        far_ra, far_dec = (float(ra) + 180) % 360, -float(dec)
        r = call(s.client, s.id, "coord.pointAt.sky", ra=repr(far_ra), dec=repr(far_dec))
        expect(r["samp.status"] == "samp.error" and "outside" in error_text(r), "far position refused: %s" % r, {})
        st = s.viewer.settle()
        expect(st["points"] == 1, "the mark stays", st)
    finally:
        s.close()


def case_send_image(binary, sample, tmp):
    s = Setup(binary, sample, tmp)
    got = []
    receiver = SAMPIntegratedClient(name="receiver")
    try:
        receiver.connect(hub=s.hub)

        def on_image(private_key, sender_id, msg_id, mtype, params, extra):
            got.append(params)

        receiver.bind_receive_notification("image.load.fits", on_image)
        # The user: File > Send image to > receiver.
        s.viewer.focus_window_under_pointer()
        s.viewer.menu_item("alt+f", "Send image to/receiver")
        params = wait_for(lambda: got, 20, "the image received")[0]
        # Sending writes a copy: the document keeps its name.
        st = s.viewer.settle()
        expect(st["title"] == "#1_sample.fits", "the sent document keeps its name", st)
        url = params["url"]
        expect(url.startswith("file://"), "a file URL: " + url, {})
        path = url[len("file://"):].replace("%20", " ")
        a, h = first_image(path)
        b = first_image(sample)[0]
        expect(a.shape == b.shape and np.array_equal(a, b), "the received file has the same pixels", {})
        expect(h.get("CTYPE1", "").startswith("RA---TAN") and "CRVAL1" in h,
               "the received header carries the solution", {})
        # Exit through the menu: the viewer unregisters.
        s.viewer.focus_window_under_pointer()
        s.viewer.menu_item("alt+f", "Exit")
        wait_for(lambda: s.viewer.proc.poll() is not None, 20, "the viewer ended")
        wait_for(lambda: orlu_id(s.client) is None, 10, "the viewer unregistered")
    finally:
        if receiver.is_connected:
            receiver.disconnect()
        s.close()


def case_hub_shutdown(binary, sample, tmp):
    s = Setup(binary, sample, tmp)
    try:
        s.client.disconnect()
        s.hub.stop()
        st = s.viewer.wait(lambda st: "SAMP_hub_has_shut_down" in st["st1"], what="the shutdown noted")
        expect(s.viewer.proc.poll() is None, "the viewer runs on", st)
    finally:
        s.close()


def case_no_hub(binary, sample, tmp):
    """No hub, a dead hub, a broken lock file: the viewer runs, and says so in the status
    line where there is something to say."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        dead_port = probe.getsockname()[1]  # closed again when the viewer looks
    rows = [
        ("no lock file", None, None),
        ("a hub that is gone", "samp.secret=abc\nsamp.hub.xmlrpc.url=http://127.0.0.1:%d/\n" % dead_port,
         "No_SAMP_hub"),
        ("a lock file without a secret", "samp.hub.xmlrpc.url=http://127.0.0.1:1/\n", "samp.secret"),
        ("a hub elsewhere than http", "samp.secret=abc\nsamp.hub.xmlrpc.url=file:///etc/passwd\n",
         "not_an_http_URL"),
    ]
    # One connection held for the case: the virtual server ends when its last client goes.
    keep = Xlib.display.Display()
    try:
        for i, (what, lock, words) in enumerate(rows):
            sub = os.path.join(tmp, str(i))
            os.makedirs(sub)
            if lock is not None:
                with open(os.path.join(sub, "samp-lock"), "w") as f:
                    f.write(lock)
            s = Setup(binary, sample, sub, hub=False)
            try:
                if words:
                    st = s.viewer.wait(lambda st: words in st["st1"], what="%s noted" % what)
                else:
                    st = s.viewer.settle()
                expect(s.viewer.proc.poll() is None and st["windows"] == 1, "the viewer runs with " + what, st)
            finally:
                s.close()
    finally:
        keep.close()


CASES = {f.__name__[5:]: f for f in (case_registers_and_opens, case_hostile_messages, case_hostile_callbacks,
                                     case_point_at,
                                     case_send_image, case_hub_shutdown, case_no_hub)}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        sys.exit("usage: samp_interop.py ORLU_BINARY SAMPLE_FITS CASE (%s)" % ", ".join(CASES))
    binary, sample, case = sys.argv[1:]
    with tempfile.TemporaryDirectory() as tmp:
        try:
            CASES[case](binary, sample, tmp)
        except Failure as e:
            print("FAIL %s: %s" % (case, e))
            return 1
    print("ok %s" % case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
