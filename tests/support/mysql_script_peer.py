#!/usr/bin/python3
"""A MySQL server peer that plays a fixed script per connection, for driver tests against a bad
server or a bad network: exact (and malformed) bytes, a stall with the socket left open, a close,
or a flood of maximum-size packets.

usage: mysql_script_peer.py --conn STEPS [--conn STEPS ...]
The n-th accepted connection plays the n-th --conn (the last one for any later connection).
STEPS is a comma-separated list of:
  send:HEX     send these bytes (whole packets, framed by the test)
  recv         read one packet from the client (ends the script if the client closed)
  mark:PATH    create the file PATH (so the test knows the script got this far)
  stall        send nothing more and keep the socket open until the client closes it
  hang         neither send nor read any more (the client's writes fill the socket), until the peer stops
  close        close the connection
  flood:N      send N packets of 0xFFFFFF bytes each (sequence ids from 0), until the client stops reading
Prints "port N" once listening on 127.0.0.1; stops when its standard input closes.
"""
import argparse
import socket
import sys
import threading

MAX = 0xFFFFFF


def recv_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    return out


def play(sock, steps):
    try:
        for step in steps:
            kind, _, arg = step.partition(":")
            if kind == "send":
                sock.sendall(bytes.fromhex(arg))
            elif kind == "recv":
                head = recv_exact(sock, 4)
                recv_exact(sock, head[0] | head[1] << 8 | head[2] << 16)
            elif kind == "mark":
                with open(arg, "w"):
                    pass
            elif kind == "stall":
                while sock.recv(65536):
                    pass
                return
            elif kind == "close":
                return
            elif kind == "hang":
                threading.Event().wait()
            elif kind == "flood":
                body = b"\0" * MAX
                for seq in range(int(arg)):
                    sock.sendall(bytes([0xFF, 0xFF, 0xFF, seq & 0xFF]) + body)
            else:
                raise ValueError("unknown step " + step)
        while sock.recv(65536):  # the script is done: wait for the client to go
            pass
    except (EOFError, OSError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--conn", action="append", required=True)
    args = ap.parse_args()
    scripts = [c.split(",") if c else [] for c in args.conn]
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("port %d" % srv.getsockname()[1], flush=True)

    def accept():
        n = 0
        while True:
            try:
                s, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=play, args=(s, scripts[min(n, len(scripts) - 1)]), daemon=True).start()
            n += 1

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our input
    srv.close()


if __name__ == "__main__":
    main()
