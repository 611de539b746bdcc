"""moto's standalone S3 server with request authentication, for the tests.

Run with the python3 on PATH (it ships moto): s3_server.py PORT [BUCKET PREFIX DUMPS OBJECTS].
With the seed arguments, BUCKET is made and filled before the server answers: DUMPS dump folders
under PREFIX, OBJECTS objects each ("@.json", "@.done.json" and data files), written straight into
moto's store, since uploading many objects one request at a time takes minutes. Two checks of moto's signature
verifier are corrected so that correctly signed requests pass:
- the canonical request is rebuilt from the request URI exactly as it was sent (moto rebuilds it
  from the decoded URL, so keys with "+", non-ASCII or reserved characters, and a "/" delimiter or
  prefix sent as %2F, would be refused);
- a request without a body is hashed as an empty body (moto hashes its query string instead).
Everything else (key lookup, policies, error replies) stays moto's own.

Faults for the tests, on the same port and without signing (loopback only):
  POST   /quarn-test/faults  {"method": "GET", "params": {"max-keys": "1"}, "prefix_startswith": "p/",
                              "prefix_endswith": "-2/", "path_endswith": ".reserved", "status": 503,
                              "times": 1}
         answers the next `times` requests that match every given field with `status` and an S3
         error body (fields left out match anything);
  GET    /quarn-test/faults  the faults with their remaining times and hits, as JSON;
  DELETE /quarn-test/faults  removes them all.
"""
import json
import sys
import threading
from urllib.parse import parse_qs

from botocore.awsrequest import AWSRequest
from werkzeug.serving import run_simple

import moto.iam.access_control as access_control
from moto.server import DomainDispatcherApplication, create_backend_app

_request = threading.local()


def _signed_headers(headers):
    auth = headers.get("Authorization") or headers.get("authorization") or ""
    start = auth.find("SignedHeaders=")
    if start < 0:
        return []
    start += len("SignedHeaders=")
    end = auth.find(",", start)
    return auth[start:end if end >= 0 else None].strip().split(";")


def _create_aws_request(self):
    headers = self._headers
    host = headers.get("Host") or headers.get("host") or "localhost"
    raw_uri = getattr(_request, "raw_uri", None) or self._path
    body = self._body if isinstance(self._body, (bytes, bytearray)) and len(self._body) else b""
    signed = self._create_headers_for_aws_request(_signed_headers(headers), headers)
    request = AWSRequest(method=self._method, url="http://" + host + raw_uri, data=body, headers=signed)
    request.context["timestamp"] = headers.get("X-Amz-Date") or headers.get("x-amz-date")
    return request


access_control.IAMRequestBase._create_aws_request = _create_aws_request


def seed(bucket, prefix, dumps, objects):
    from moto.core import DEFAULT_ACCOUNT_ID
    from moto.s3.models import s3_backends

    backend = s3_backends[DEFAULT_ACCOUNT_ID]["aws"]
    backend.create_bucket(bucket, "us-east-1")
    for d in range(dumps):
        day, rest = divmod(d, 24 * 60)
        folder = "%s/2025-01-%02dT%02d-%02d-00" % (prefix, 1 + day, rest // 60, rest % 60)
        begin = "2025-01-%02d %02d:%02d:00" % (1 + day, rest // 60, rest % 60)
        meta = '{"begin": "%s", "schemas": ["shop"], "version": "2.0.1", "origin": "dumpInstance"}' % begin
        backend.put_object(bucket, folder + "/@.json", meta.encode())
        backend.put_object(bucket, folder + "/@.done.json", b'{"dataBytes": 1000}')
        for i in range(objects - 2):
            backend.put_object(bucket, "%s/shop@orders@@%d.tsv.zst" % (folder, i), b"0123456789")


def main():
    port = int(sys.argv[1])
    if len(sys.argv) >= 6:
        seed(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    app = DomainDispatcherApplication(create_backend_app)
    faults = []
    faults_lock = threading.Lock()

    def answer(start_response, status, body, content_type="application/xml"):
        data = body.encode()
        start_response(status, [("Content-Type", content_type), ("Content-Length", str(len(data)))])
        return [data]

    def control(environ, start_response):
        method = environ["REQUEST_METHOD"]
        with faults_lock:
            if method == "POST":
                length = int(environ.get("CONTENT_LENGTH") or 0)
                fault = json.loads(environ["wsgi.input"].read(length) or b"{}")
                fault.setdefault("times", 1)
                fault["hits"] = 0
                faults.append(fault)
            elif method == "DELETE":
                faults.clear()
            return answer(start_response, "200 OK", json.dumps(faults), "application/json")

    def matching_fault(environ):
        params = {k: v[0] for k, v in parse_qs(environ.get("QUERY_STRING", ""), keep_blank_values=True).items()}
        path = environ.get("PATH_INFO", "")
        prefix = params.get("prefix", "")
        with faults_lock:
            for f in faults:
                if f["times"] <= 0:
                    continue
                if f.get("method") and f["method"] != environ["REQUEST_METHOD"]:
                    continue
                if any(params.get(k) != v for k, v in f.get("params", {}).items()):
                    continue
                if not prefix.startswith(f.get("prefix_startswith", "")):
                    continue
                if not prefix.endswith(f.get("prefix_endswith", "")):
                    continue
                if not path.endswith(f.get("path_endswith", "")):
                    continue
                f["times"] -= 1
                f["hits"] += 1
                return f
        return None

    def with_raw_uri(environ, start_response):
        if environ.get("PATH_INFO", "").startswith("/quarn-test/faults"):
            return control(environ, start_response)
        fault = matching_fault(environ)
        if fault:
            code = int(fault.get("status", 503))
            body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SlowDown</Code>"
                    "<Message>Injected fault %d for the tests</Message></Error>" % code)
            return answer(start_response, "%d Injected" % code, body)
        _request.raw_uri = environ.get("RAW_URI") or environ.get("REQUEST_URI")
        return app(environ, start_response)

    run_simple("127.0.0.1", port, with_raw_uri, threaded=True, use_reloader=False, use_debugger=False)


if __name__ == "__main__":
    main()
