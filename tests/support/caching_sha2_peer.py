#!/usr/bin/python3
"""A scripted MySQL server peer for the driver's caching_sha2_password tests.

Speaks handshake v10, an optional TLS upgrade and caching_sha2_password the way MySQL 8 does:
a user whose password hash is cached passes with the fast scramble; otherwise (or on a mismatch)
full authentication follows, with the clear password over TLS or RSA-OAEP over plain TCP. It
checks the password it receives and answers every COM_QUERY with one row naming the path taken.

usage: caching_sha2_peer.py --dir DIR --user NAME:PASSWORD [--user ...] [--default-plugin P]
Prints "port N" once listening on 127.0.0.1; stops when its standard input closes.
"""
import argparse
import datetime
import hashlib
import ipaddress
import os
import socket
import ssl
import struct
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID

CLIENT_CONNECT_WITH_DB = 8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_SSL = 0x800
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_PLUGIN_AUTH = 1 << 19
CLIENT_PLUGIN_AUTH_LENENC = 1 << 21
SERVER_CAPS = (1 | 4 | CLIENT_CONNECT_WITH_DB | CLIENT_PROTOCOL_41 | CLIENT_SSL | CLIENT_TRANSACTIONS
               | CLIENT_SECURE_CONNECTION | CLIENT_PLUGIN_AUTH | CLIENT_PLUGIN_AUTH_LENENC)
SHA2 = b"caching_sha2_password"
NATIVE = b"mysql_native_password"


def make_tls(directory):
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                                                        x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
            .sign(key, hashes.SHA256()))
    cert_path, key_path = os.path.join(directory, "peer-cert.pem"), os.path.join(directory, "peer-key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_path, key_path)
    return ctx


def sha256(b):
    return hashlib.sha256(b).digest()


def xor(a, b):
    return bytes(x ^ b[i % len(b)] for i, x in enumerate(a))


def lenenc(n):
    if n < 0xFB:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfc" + struct.pack("<H", n)
    return b"\xfd" + struct.pack("<I", n)[:3]


def lenenc_str(b):
    return lenenc(len(b)) + b


class Conn:
    def __init__(self, sock):
        self.sock, self.seq, self.tls = sock, 0, False

    def recv_exact(self, n):
        out = b""
        while len(out) < n:
            chunk = self.sock.recv(n - len(out))
            if not chunk:
                raise EOFError
            out += chunk
        return out

    def read(self):
        head = self.recv_exact(4)
        length = head[0] | head[1] << 8 | head[2] << 16
        self.seq = (head[3] + 1) & 0xFF
        return self.recv_exact(length)

    def send(self, payload):
        self.sock.sendall(struct.pack("<I", len(payload))[:3] + bytes([self.seq]) + payload)
        self.seq = (self.seq + 1) & 0xFF

    def ok(self):
        self.send(b"\x00\x00\x00\x02\x00\x00\x00")

    def err(self, code, state, message):
        self.send(b"\xff" + struct.pack("<H", code) + b"#" + state + message.encode())


class Peer:
    def __init__(self, users, tls_ctx, default_plugin):
        self.users, self.tls_ctx, self.default_plugin = users, tls_ctx, default_plugin
        self.cache, self.lock = set(), threading.Lock()
        self.rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.next_id = 1

    def nonce(self):
        raw = os.urandom(20)
        return bytes(1 + b % 126 for b in raw)  # no NUL, as real servers do

    def serve(self, sock):
        conn = Conn(sock)
        try:
            self.session(conn)
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.sock.close()
            except OSError:
                pass

    def session(self, conn):
        with self.lock:
            cid, self.next_id = self.next_id, self.next_id + 1
        nonce = self.nonce()
        plugin = self.default_plugin
        hs = (b"\x0a" + b"8.0.36-quarn-peer\x00" + struct.pack("<I", cid) + nonce[:8] + b"\x00"
              + struct.pack("<H", SERVER_CAPS & 0xFFFF) + bytes([255]) + struct.pack("<H", 2)
              + struct.pack("<H", SERVER_CAPS >> 16) + bytes([21]) + b"\x00" * 10 + nonce[8:] + b"\x00"
              + plugin + b"\x00")
        conn.send(hs)
        resp = conn.read()
        caps = struct.unpack("<I", resp[:4])[0]
        if len(resp) == 32 and caps & CLIENT_SSL:
            conn.sock = self.tls_ctx.wrap_socket(conn.sock, server_side=True)
            conn.tls = True
            resp = conn.read()
            caps = struct.unpack("<I", resp[:4])[0]
        pos = 32
        end = resp.index(b"\x00", pos)
        user = resp[pos:end].decode()
        pos = end + 1
        if caps & CLIENT_PLUGIN_AUTH_LENENC:
            n = resp[pos]
            pos += 1
        else:
            n = resp[pos]
            pos += 1
        scramble = resp[pos:pos + n]
        pos += n
        if caps & CLIENT_CONNECT_WITH_DB:
            end = resp.index(b"\x00", pos)
            pos = end + 1
        client_plugin = resp[pos:resp.index(b"\x00", pos)] if caps & CLIENT_PLUGIN_AUTH else b""
        if client_plugin != SHA2:
            nonce = self.nonce()
            conn.send(b"\xfe" + SHA2 + b"\x00" + nonce + b"\x00")
            scramble = conn.read()
        password = self.users.get(user)
        path = self.authenticate(conn, user, password, scramble, nonce)
        if path is None:
            conn.err(1045, b"28000", "Access denied for user '%s'@'localhost' (using password: %s)"
                     % (user, "YES" if scramble else "NO"))
            return
        conn.ok()
        while True:
            conn.seq = 0
            try:
                cmd = conn.read()
            except EOFError:
                return
            if not cmd or cmd[0] == 0x01:
                return
            conn.seq = 1
            if cmd[0] != 0x03:
                conn.err(1047, b"08S01", "Unknown command")
                continue
            conn.send(lenenc(1))
            conn.send(lenenc_str(b"def") + lenenc_str(b"") + lenenc_str(b"") + lenenc_str(b"")
                      + lenenc_str(b"path") + lenenc_str(b"") + b"\x0c" + struct.pack("<HIBHB", 45, 64, 253, 0, 0)
                      + b"\x00\x00")
            conn.send(b"\xfe\x00\x00\x02\x00")
            conn.send(lenenc_str(path.encode()))
            conn.send(b"\xfe\x00\x00\x02\x00")

    def authenticate(self, conn, user, password, scramble, nonce):
        """Returns the path taken, or None when the password is wrong."""
        if password is None:
            return None
        if password == "":
            return "empty" if scramble == b"" else None
        if scramble == b"":
            return None
        expected = xor(sha256(password.encode()), sha256(sha256(sha256(password.encode())) + nonce))
        with self.lock:
            cached = user in self.cache
        if cached and scramble == expected:
            conn.send(b"\x01\x03")
            return "fast"
        conn.send(b"\x01\x04")
        reply = conn.read()
        if conn.tls:
            given, path = reply, "full-tls"
        elif reply == b"\x02":
            pem = self.rsa_key.public_key().public_bytes(serialization.Encoding.PEM,
                                                         serialization.PublicFormat.SubjectPublicKeyInfo)
            conn.send(b"\x01" + pem)
            sealed = conn.read()
            try:
                plain = self.rsa_key.decrypt(sealed, padding.OAEP(mgf=padding.MGF1(hashes.SHA1()),
                                                                  algorithm=hashes.SHA1(), label=None))
            except ValueError:
                return None
            given, path = xor(plain, nonce), "rsa"
        else:
            return None  # a clear password over plain TCP is refused
        if given != password.encode() + b"\x00":
            return None
        with self.lock:
            self.cache.add(user)
        return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--user", action="append", default=[])
    ap.add_argument("--default-plugin", default="caching_sha2_password")
    args = ap.parse_args()
    users = dict(u.split(":", 1) for u in args.user)
    peer = Peer(users, make_tls(args.dir), args.default_plugin.encode())
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    print("port %d" % srv.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                s, _ = srv.accept()
            except OSError:
                return
            threading.Thread(target=peer.serve, args=(s,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()  # ends when the test closes our input
    srv.close()


if __name__ == "__main__":
    main()
