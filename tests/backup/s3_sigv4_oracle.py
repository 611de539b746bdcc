"""Signs request descriptions with botocore's S3SigV4Auth at a fixed time.

stdin: a JSON array of {method, url, region, access, secret, timestamp, payloadHash}
stdout: a JSON array of {canonicalRequest, stringToSign, authorization}
"""
import json
import sys

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

out = []
for case in json.load(sys.stdin):
    request = AWSRequest(method=case["method"], url=case["url"],
                         headers={"X-Amz-Date": case["timestamp"],
                                  "X-Amz-Content-SHA256": case["payloadHash"]})
    request.context["timestamp"] = case["timestamp"]
    auth = S3SigV4Auth(Credentials(case["access"], case["secret"]), "s3", case["region"])
    canonical = auth.canonical_request(request)
    to_sign = auth.string_to_sign(request, canonical)
    signature = auth.signature(to_sign, request)
    signed = auth.signed_headers(auth.headers_to_sign(request))
    scope = auth.credential_scope(request)
    out.append({
        "canonicalRequest": canonical,
        "stringToSign": to_sign,
        "authorization": "AWS4-HMAC-SHA256 Credential=%s/%s, SignedHeaders=%s, Signature=%s"
        % (case["access"], scope, signed, signature),
    })
json.dump(out, sys.stdout)
