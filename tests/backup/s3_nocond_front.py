"""A storage that can't tell: a front for the test S3 service that answers 501 NotImplemented to
every PUT carrying If-None-Match and passes every other request through byte for byte.

Usage: s3_nocond_front.py BACKEND_PORT. Listens on a free port of 127.0.0.1, prints it on one line,
and serves until its standard input closes (so it ends with the test that started it). Each
request is read up to the end of its header lines; the request is passed on with
"Connection: close" so that the next request of the client comes on a new connection and is
looked at too. The Host header is passed on unchanged, so signatures made for the front's address
still verify.
"""
import socket
import sys
import threading

NOT_IMPLEMENTED = (b"<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NotImplemented</Code>"
                   b"<Message>A header you provided implies functionality that is not implemented"
                   b"</Message><Header>If-None-Match</Header></Error>")


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, backend_port):
    with client:
        head = b""
        while b"\r\n\r\n" not in head:
            data = client.recv(65536)
            if not data:
                return
            head += data
            if len(head) > 1 << 20:
                return
        header, rest = head.split(b"\r\n\r\n", 1)
        lines = header.split(b"\r\n")
        method = lines[0].split(b" ", 1)[0]
        names = [line.split(b":", 1)[0].strip().lower() for line in lines[1:]]
        if method == b"PUT" and b"if-none-match" in names:
            client.sendall(b"HTTP/1.1 501 Not Implemented\r\nContent-Type: application/xml\r\n"
                           b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(NOT_IMPLEMENTED)
                           + NOT_IMPLEMENTED)
            return
        kept = [line for line, name in zip(lines[1:], names) if name not in (b"connection", b"keep-alive")]
        forwarded = b"\r\n".join([lines[0]] + kept + [b"Connection: close"]) + b"\r\n\r\n" + rest
        with socket.create_connection(("127.0.0.1", backend_port)) as backend:
            backend.sendall(forwarded)
            up = threading.Thread(target=pump, args=(client, backend), daemon=True)
            up.start()
            pump(backend, client)
            up.join(5)


def main():
    backend_port = int(sys.argv[1])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, backend_port), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print(listener.getsockname()[1], flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
