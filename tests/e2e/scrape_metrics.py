#!/usr/bin/env python3
"""Scrapes a Prometheus endpoint and prints every sample as `name{k=v,...} value`, one a line,
parsed by prometheus_client's own text parser (so a malformed exposition fails here).
With --status URL: prints the HTTP status code, then the body (a health endpoint)."""
import sys
import urllib.error
import urllib.request

from prometheus_client.parser import text_string_to_metric_families


def status(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as response:
            code, body = response.status, response.read()
    except urllib.error.HTTPError as error:
        code, body = error.code, error.read()
    print(code)
    sys.stdout.write(body.decode("utf-8"))


def main():
    if sys.argv[1] == "--status":
        status(sys.argv[2])
        return
    url = sys.argv[1]
    with urllib.request.urlopen(url, timeout=10) as response:
        text = response.read().decode("utf-8")
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            labels = ",".join("%s=%s" % (k, v) for k, v in sorted(sample.labels.items()))
            print("%s{%s} %r" % (sample.name, labels, float(sample.value)))


if __name__ == "__main__":
    main()
