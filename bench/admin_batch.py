#!/usr/bin/env python3
"""Fleet-scale recomputation: `marrowgrange-admin password --batch` over many requests
against one `marrowgrange-admin password` process per password, in the same run.

    admin_batch.py --admin PATH [--requests N] [--singles K] [--accounts A] [-- options...]

Writes N request lines (hosts with A accounts each, group mode, a spread of dates),
times the batch over all of them, times K single processes over the first K lines,
checks that those K passwords are the batch's first K lines byte for byte, and prints
both rates and their ratio. Options after "--" go to both forms (for example --pattern).
Needs no root: the secrets file is a temporary one.
"""

import argparse
import datetime
import os
import subprocess
import sys
import tempfile
import time


def requests(n, accounts):
    names = ["Administrator", "admin", "ops-\u00e4", "root", "svc"][:accounts]
    first = datetime.date(2024, 1, 1)
    for i in range(n):
        host, k = divmod(i, accounts)
        day = first + datetime.timedelta(days=host % 1096)  # three years, a leap day included
        yield "ws-%06d\t%s\t%s\n" % (host, names[k], day.isoformat())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--admin", required=True)
    parser.add_argument("--requests", type=int, default=1000000)
    parser.add_argument("--singles", type=int, default=500)
    parser.add_argument("--accounts", type=int, default=3, choices=range(1, 6))
    parser.add_argument("extra", nargs="*", help="options for both forms, after --")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="mg-batch-") as tmp:
        secrets = os.path.join(tmp, "secrets")
        fd = os.open(secrets, os.O_WRONLY | os.O_CREAT, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write("seedBaseSecret=000102030405060708090a0b0c0d0e0f\n"
                    "passConSecret=101112131415161718191a1b1c1d1e1f"
                    "202122232425262728292a2b2c2d2e2f\n")
        seed_file = os.path.join(tmp, "seed-base")
        with open(seed_file, "w") as f:
            f.write("fleet seed base\n")
        batch_file = os.path.join(tmp, "requests")
        with open(batch_file, "w", encoding="utf-8") as f:
            f.writelines(requests(args.requests, args.accounts))
        common = [args.admin, "password", "--seed-base-file", seed_file, "--secrets", secrets,
                  "--group"] + args.extra

        start = time.monotonic()
        with open(os.path.join(tmp, "out"), "wb") as out:
            batch = subprocess.run(common + ["--batch", batch_file], stdout=out,
                                   stderr=subprocess.PIPE)
        batch_time = time.monotonic() - start
        if batch.returncode != 0:
            sys.exit("the batch failed (%d): %s" % (batch.returncode, batch.stderr.decode()))
        with open(os.path.join(tmp, "out"), "rb") as f:
            head = [next(f) for _ in range(min(args.singles, args.requests))]

        singles = []
        start = time.monotonic()
        for line in list(requests(args.singles, args.accounts)):
            host, account, date = line.rstrip("\n").split("\t")
            r = subprocess.run(common + ["--host", host, "--account", account, "--date", date],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if r.returncode != 0:
                sys.exit("a single password failed: " + r.stderr.decode())
            singles.append(r.stdout)
        single_time = time.monotonic() - start
        if singles != head[:len(singles)]:
            sys.exit("the single form and the batch disagree")

    batch_rate = args.requests / batch_time
    single_rate = len(singles) / single_time
    print("batch:   %d passwords in %.2f s, %.0f passwords/s" % (args.requests, batch_time,
                                                                 batch_rate))
    print("singles: %d processes in %.2f s, %.0f passwords/s (the same %d passwords, byte for "
          "byte)" % (len(singles), single_time, single_rate, len(singles)))
    print("batch / one process per password: %.0f" % (batch_rate / single_rate))
    return 0


if __name__ == "__main__":
    sys.exit(main())
