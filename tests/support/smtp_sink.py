#!/usr/bin/python3
"""SMTP server for the integration tests (python3-aiosmtpd).

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it accepts connections. Every message it
receives is stored in the spool folder as <n>.eml (the data, CRLF line ends) beside <n>.json (the envelope),
written through a temporary name so a reader never sees half a message. Mail for "user@any.domain" is also
delivered into <mail-root>/user/new when that Maildir exists, owned by the mailbox user, so the POP3 server
of the tests can hand it out.

With --tls-cert/--tls-key it is a submission server: STARTTLS is required before anything else, and mail
needs a login (AUTH PLAIN or LOGIN, offered only after STARTTLS) as --auth-user with --auth-password.
"""
import argparse
import asyncio
import json
import os
import signal
import socket
import ssl
import sys
import time

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class SpoolHandler:
    def __init__(self, spool, mail_root, uid, gid):
        self.spool = spool
        self.mail_root = mail_root
        self.uid = uid
        self.gid = gid
        self.count = 0

    def _write(self, folder, name, data):
        tmp = os.path.join(folder, ".tmp-" + name)
        with open(tmp, "wb") as f:
            f.write(data)
        if self.uid >= 0:
            os.chown(tmp, self.uid, self.gid)
        os.rename(tmp, os.path.join(folder, name))

    def _deliver(self, rcpt, data):
        if not self.mail_root:
            return
        user = rcpt.split("@", 1)[0].lower()
        if not user or "/" in user or user.startswith("."):
            return
        new_dir = os.path.join(self.mail_root, user, "new")
        if not os.path.isdir(new_dir):
            return
        name = "%d.S%06d.%s" % (int(time.time()), self.count, socket.gethostname())
        # Maildir messages use LF line ends; the POP3 server turns them back into CRLF.
        self._write(new_dir, name, data.replace(b"\r\n", b"\n"))

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        data = envelope.original_content if envelope.original_content is not None else envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        base = "%06d" % self.count
        envelope_json = json.dumps({"from": envelope.mail_from, "to": list(envelope.rcpt_tos)})
        self._write(self.spool, base + ".eml", data)
        self._write(self.spool, base + ".json", envelope_json.encode("utf-8"))
        for rcpt in envelope.rcpt_tos:
            self._deliver(rcpt, data)
        return "250 Message accepted for delivery"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        ok = auth_data.login == user.encode("utf-8") and auth_data.password == password.encode("utf-8")
        # handled=False: the server itself answers a refusal ("535 ..."), as a real one does.
        return AuthResult(success=ok, handled=False)
    return authenticate


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spool", required=True)
    parser.add_argument("--mail-root", default="")
    parser.add_argument("--uid", type=int, default=-1)
    parser.add_argument("--gid", type=int, default=-1)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    parser.add_argument("--auth-user", default="")
    parser.add_argument("--auth-password", default="")
    args = parser.parse_args()

    options = {}
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        options = dict(tls_context=context, require_starttls=True, auth_required=True, auth_require_tls=True,
                       authenticator=make_authenticator(args.auth_user, args.auth_password))

    handler = SpoolHandler(args.spool, args.mail_root, args.uid, args.gid)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        lambda: SMTP(handler, decode_data=False, enable_SMTPUTF8=True, hostname="smtp.test", **options),
        host="127.0.0.1", port=0))
    port = server.sockets[0].getsockname()[1]
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    print("PORT %d" % port, flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
