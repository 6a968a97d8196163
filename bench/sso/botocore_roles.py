"""botocore's paginators over the same portal: every account, then every role of each, in turn.

  botocore_roles.py PORTAL_URL ACCESS_TOKEN RUNS
prints one line per run: seconds and the number of roles.
"""
import sys
import time

import botocore.config
import botocore.session


def main():
    url, token, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    session = botocore.session.get_session()
    client = session.create_client("sso", region_name="us-east-1", endpoint_url=url,
                                   config=botocore.config.Config(signature_version=botocore.UNSIGNED))
    for _ in range(runs):
        began = time.perf_counter()
        roles = 0
        for page in client.get_paginator("list_accounts").paginate(accessToken=token):
            for account in page.get("accountList", []):
                for roles_page in client.get_paginator("list_account_roles").paginate(
                        accessToken=token, accountId=account["accountId"]):
                    roles += len(roles_page.get("roleList", []))
        print("%.6f %d" % (time.perf_counter() - began, roles), flush=True)


if __name__ == "__main__":
    main()
