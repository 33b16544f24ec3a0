#!/usr/bin/python3
# sigclkd's --metrics file through Prometheus's own parser (python3-prometheus-client).
#
#   read_metrics.py values FILE          each sample as "NAME{LABEL=VALUE,...} VALUE", sorted
#   read_metrics.py watch FILE SECONDS   reads FILE over and over for SECONDS, or until SIGTERM;
#                                        each read must parse whole, with every family of the
#                                        first: status 1 and the text of the first that does not
import signal
import sys
import time

from prometheus_client.parser import text_string_to_metric_families


def families(text):
    return {f.name: f for f in text_string_to_metric_families(text)}


def read(path):
    with open(path) as f:
        return f.read()


def values(path):
    lines = []
    for family in families(read(path)).values():
        for s in family.samples:
            labels = ",".join("%s=%s" % kv for kv in sorted(s.labels.items()))
            lines.append("%s{%s} %r" % (s.name, labels, s.value))
    print("\n".join(sorted(lines)))


def watch(path, seconds):
    until = time.monotonic() + seconds
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    reads = 0
    names = None
    while time.monotonic() < until and not stopped:
        try:
            text = read(path)
        except FileNotFoundError:
            time.sleep(0.01)
            continue
        try:
            found = set(families(text))
        except Exception as e:
            print("read %d does not parse (%s):\n%s" % (reads + 1, e, text))
            return 1
        if names is None:
            names = found
        if found != names or not text.endswith("\n"):
            print("read %d is not whole:\n%s" % (reads + 1, text))
            return 1
        reads += 1
        time.sleep(0.005)
    print("%d reads, %d families" % (reads, len(names or ())))
    return 0 if reads > 0 else 1


if __name__ == "__main__":
    if sys.argv[1] == "values":
        values(sys.argv[2])
    else:
        sys.exit(watch(sys.argv[2], float(sys.argv[3])))
