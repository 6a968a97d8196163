"""Starts moto on 127.0.0.1 with an ephemeral port and signature checking on.

Creates an IAM user with full rights through the first unauthenticated calls, then prints
one JSON line {"url", "access_key", "secret_key"}. Stops when stdin closes.

With --no-signature-checks moto checks no signature at all: its check refuses a "/" in a query
value and a "(" or "+" in a key even from botocore, which sync's prefixes and conflict copies need."""
import json
import os
import sys

if "--no-signature-checks" not in sys.argv[1:]:
    os.environ["INITIAL_NO_AUTH_ACTION_COUNT"] = "3"
os.environ["AWS_EC2_METADATA_DISABLED"] = "true"
for v in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(v, None)

import boto3  # noqa: E402
from moto.server import ThreadedMotoServer  # noqa: E402

server = ThreadedMotoServer(ip_address="127.0.0.1", port=0, verbose=False)
server.start()
url = "http://127.0.0.1:%d" % server._server.server_port
iam = boto3.client("iam", endpoint_url=url, region_name="us-east-1",
                   aws_access_key_id="setup", aws_secret_access_key="setup")
iam.create_user(UserName="tester")
iam.put_user_policy(UserName="tester", PolicyName="all", PolicyDocument=json.dumps(
    {"Version": "2012-10-17", "Statement": [{"Effect": "Allow", "Action": "*", "Resource": "*"}]}))
key = iam.create_access_key(UserName="tester")["AccessKey"]
print(json.dumps({"url": url, "access_key": key["AccessKeyId"], "secret_key": key["SecretAccessKey"]}), flush=True)
sys.stdin.read()
server.stop()
