"""An SMTP sink on 127.0.0.1 for the mail tests.

Prints "PORT <n>" once it listens, then one JSON line per message taken.
With --user/--password it requires AUTH (offered on the plain connection).
With --tls-cert/--tls-key it offers STARTTLS, and AUTH only after it.
It stops when its standard input is closed.
"""
import argparse
import json
import socket
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    async def handle_DATA(self, server, session, envelope):
        print(json.dumps({
            "from": envelope.mail_from,
            "to": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
        }), flush=True)
        return "250 OK"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    warnings.simplefilter("ignore")  # AUTH without TLS is what these tests want
    parser = argparse.ArgumentParser()
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    options = {}
    tls = {}
    if args.tls_cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        tls = dict(tls_context=context)
    if args.user is not None:
        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = (isinstance(auth_data, LoginPassword)
                  and auth_data.login == args.user.encode()
                  and auth_data.password == (args.password or "").encode())
            # handled=False: the server itself answers 535 on a refusal.
            return AuthResult(success=ok, handled=False)
        options = dict(authenticator=authenticator, auth_required=True, auth_require_tls=bool(tls))

    port = free_port()
    controller = Controller(Sink(), hostname="127.0.0.1", port=port, **options, **tls)
    controller.start()
    print(f"PORT {port}", flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
