"""An FTP server on 127.0.0.1 for the FTP tests (pyftpdlib).

Prints "PORT <n>" once it listens. Every command line it receives goes to
the --log file, one line each, as the server saw it. It stops when its
standard input is closed.

Faults on request:
  --drop NAME=BYTES   drop the control and data connections once an upload
                      whose file name holds NAME has received BYTES bytes
                      (once per server)
  --die NAME=BYTES    end the server process at once (no goodbye on any
                      connection) when such an upload has received BYTES bytes
  --no-rename-over    refuse RNTO onto a file that exists
  --refuse-rnto NAME=K  refuse the K-th RNTO onto a path whose file name is
                      NAME (counting every RNTO onto that name)
  --room BYTES        a full disk: an upload fails ("No space left on device")
                      once it has taken more than BYTES bytes
  --port N            listen on port N instead of a free one (a server started
                      again after --die)
  --proxy-user U --proxy-password P   a second account, for the proxy log-in
  --bytes-names       names are bytes, not UTF-8: FEAT lists no UTF8, and a
                      name that is not UTF-8 is stored and listed as sent
  --backslash-separates  a backslash in a path separates folders, as "/"
                      does (as on servers over Windows file systems)
"""
import argparse
import errno
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--proxy-user")
    parser.add_argument("--proxy-password", default="")
    parser.add_argument("--log")
    parser.add_argument("--drop")
    parser.add_argument("--die")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--no-rename-over", action="store_true")
    parser.add_argument("--refuse-rnto")
    parser.add_argument("--room", type=int)
    parser.add_argument("--bytes-names", action="store_true")
    parser.add_argument("--backslash-separates", action="store_true")
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.proxy_user:
        authorizer.add_user(args.proxy_user, args.proxy_password, args.root, perm="elr")

    log = open(args.log, "a", encoding="utf-8", errors="replace", buffering=1) if args.log else None
    drop_name, drop_bytes, die = None, 0, False
    if args.drop or args.die:
        drop_name, _, count = (args.drop or args.die).rpartition("=")
        drop_bytes = int(count)
        die = bool(args.die)
    dropped = []
    refused_name, refused_turn, rnto_turns = None, 0, [0]
    if args.refuse_rnto:
        refused_name, _, turn = args.refuse_rnto.rpartition("=")
        refused_turn = int(turn)

    class CountingFile:
        """A file being uploaded that reports how much it has taken."""

        def __init__(self, file, on_bytes):
            self._file = file
            self._count = 0
            self._on_bytes = on_bytes

        def write(self, data):
            result = self._file.write(data)
            self._count += len(data)
            self._on_bytes(self._count)
            return result

        def __getattr__(self, name):
            return getattr(self._file, name)

    class FullDiskFile:
        """A file being uploaded onto a disk with room for `room` bytes."""

        def __init__(self, file, room):
            self._file = file
            self._room = room

        def write(self, data):
            self._room -= len(data)
            if self._room < 0:
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return self._file.write(data)

        def __getattr__(self, name):
            return getattr(self._file, name)

    class Files(AbstractedFS):
        def ftpnorm(self, ftppath):
            if args.backslash_separates:
                ftppath = ftppath.replace("\\", "/")
            return super().ftpnorm(ftppath)

        def open(self, filename, mode):
            file = super().open(filename, mode)
            if args.room is not None and "w" in mode:
                file = FullDiskFile(file, args.room)
            if not drop_name or dropped or "w" not in mode or drop_name not in os.path.basename(filename):
                return file
            handler = self.cmd_channel

            def on_bytes(count):
                if count >= drop_bytes and not dropped:
                    dropped.append(filename)
                    if die:
                        os._exit(3)
                    handler.close()

            return CountingFile(file, on_bytes)

    class Handler(FTPHandler):
        abstracted_fs = Files

        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write(line + "\n")
            if args.bytes_names and cmd == "FEAT":
                self.respond("211 No features.")
                return None
            return super().pre_process_command(line, cmd, arg)

        def ftp_RNTO(self, path):
            if refused_name and self._rnfr and os.path.basename(path) == refused_name:
                rnto_turns[0] += 1
                if rnto_turns[0] == refused_turn:
                    self._rnfr = None
                    self.respond("550 Refused on request.")
                    return None
            if args.no_rename_over and self._rnfr and os.path.lexists(path):
                self._rnfr = None
                self.respond("550 Target exists.")
                return None
            return super().ftp_RNTO(path)

    Handler.authorizer = authorizer
    if args.bytes_names:
        Handler.unicode_errors = "surrogateescape"
    Handler.banner = "test server ready"
    Handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", args.port), Handler)
    print("PORT %d" % server.socket.getsockname()[1], flush=True)

    def watch_input():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_input, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.CRITICAL)
    main()
