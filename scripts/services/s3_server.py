"""moto's standalone S3 server with request authentication, for the tests.

Run with the python3 on PATH (it ships moto): s3_server.py PORT. Two checks of moto's signature
verifier are corrected so that correctly signed requests pass:
- the canonical request is rebuilt from the request URI exactly as it was sent (moto rebuilds it
  from the decoded URL, so keys with "+", non-ASCII or reserved characters, and a "/" delimiter or
  prefix sent as %2F, would be refused);
- a request without a body is hashed as an empty body (moto hashes its query string instead).
Everything else (key lookup, policies, error replies) stays moto's own.
"""
import sys
import threading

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


def main():
    port = int(sys.argv[1])
    app = DomainDispatcherApplication(create_backend_app)

    def with_raw_uri(environ, start_response):
        _request.raw_uri = environ.get("RAW_URI") or environ.get("REQUEST_URI")
        return app(environ, start_response)

    run_simple("127.0.0.1", port, with_raw_uri, threaded=True, use_reloader=False, use_debugger=False)


if __name__ == "__main__":
    main()
