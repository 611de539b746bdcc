#!/usr/bin/env bash
# s3.sh start STATE_DIR ENV_FILE | stop STATE_DIR
# An S3-compatible server on 127.0.0.1 that checks SigV4 signatures: moto's standalone server from
# the python3 on PATH, wrapped by s3_server.py (raw request URI and empty-body hash in its verifier).
# A test IAM user with an s3:* policy and one bucket are made, then authentication is switched on;
# from then on every request must be signed with the user's key. Path-style addressing.
#
# ENV_FILE exports:
#   QUARN_TEST_S3_ENDPOINT     http://127.0.0.1:PORT
#   QUARN_TEST_S3_ACCESS_KEY   access key id of the test user
#   QUARN_TEST_S3_SECRET_KEY   its secret access key (random for every start)
#   QUARN_TEST_S3_REGION       us-east-1
#   QUARN_TEST_S3_BUCKET       a bucket made for the tests ("quarn-test")
#   QUARN_TEST_S3_PYTHON       the python that runs the server; it has boto3 and botocore
# With QUARN_TEST_S3_SEED="PREFIX:DUMPS:OBJECTS" set, the bucket starts out holding that many dump
# folders under PREFIX (for benchmarks).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"

cmd=${1:?usage: s3.sh start STATE_DIR ENV_FILE | stop STATE_DIR}
state=${2:?state dir}

if [ "$cmd" = stop ]; then stop_pids "$state/pids"; exit 0; fi
[ "$cmd" = start ] || { echo "s3.sh: unknown command $cmd" >&2; exit 2; }
envfile=${3:?env file}

py=$(python3 -c 'import sys; print(sys.executable)')
"$py" -c 'import moto, boto3, botocore' 2>/dev/null || { echo "s3.sh: $py lacks moto/boto3" >&2; exit 1; }

mkdir -p "$state"
state=$(cd "$state" && pwd)
port=$(free_port)
region=us-east-1
bucket=quarn-test
seed=()
if [ -n "${QUARN_TEST_S3_SEED:-}" ]; then
  IFS=: read -r seed_prefix seed_dumps seed_objects <<<"$QUARN_TEST_S3_SEED"
  seed=("$bucket" "$seed_prefix" "$seed_dumps" "$seed_objects")
fi
"$py" "$here/s3_server.py" "$port" "${seed[@]}" >"$state/server.log" 2>&1 &
record_pid "$state/pids" $!
wait_port 127.0.0.1 "$port" 300 || { echo "s3.sh: server did not start (see $state/server.log)" >&2; exit 1; }

# Before authentication is on, any key is accepted: make the user, its key, the policy, the bucket.
creds=$("$py" - "http://127.0.0.1:$port" "$region" "$bucket" <<'PY'
import json, sys, urllib.request
import boto3
endpoint, region, bucket = sys.argv[1:4]
kw = dict(endpoint_url=endpoint, region_name=region, aws_access_key_id="setup", aws_secret_access_key="setup")
iam = boto3.client("iam", **kw)
iam.create_user(UserName="quarn-test")
key = iam.create_access_key(UserName="quarn-test")["AccessKey"]
doc = {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "s3:*", "Resource": "*"}]}
arn = iam.create_policy(PolicyName="quarn-test-s3", PolicyDocument=json.dumps(doc))["Policy"]["Arn"]
iam.attach_user_policy(UserName="quarn-test", PolicyArn=arn)
s3 = boto3.client("s3", **kw)
try:
    s3.create_bucket(Bucket=bucket)
except s3.exceptions.BucketAlreadyOwnedByYou:
    pass  # made while seeding
req = urllib.request.Request(endpoint + "/moto-api/reset-auth", data=b"0",
                             headers={"Content-Type": "text/plain"}, method="POST")
urllib.request.urlopen(req).read()
print(key["AccessKeyId"], key["SecretAccessKey"])
PY
)
read -r access secret <<<"$creds"
umask 077
cat >"$envfile" <<ENV
export QUARN_TEST_S3_ENDPOINT=http://127.0.0.1:$port
export QUARN_TEST_S3_ACCESS_KEY=$access
export QUARN_TEST_S3_SECRET_KEY=$secret
export QUARN_TEST_S3_REGION=$region
export QUARN_TEST_S3_BUCKET=$bucket
export QUARN_TEST_S3_PYTHON=$py
ENV
