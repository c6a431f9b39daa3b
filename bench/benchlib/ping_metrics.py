"""The daemon's round-trip histogram, as its scrape shows it.

The bucket bounds are the daemon's (src/ping/ping_histogram.hpp): each scrape is read for its
own `le` values rather than for bounds written out here, so that a change of the bounds cannot
leave the benchmarks reading a bucket that is gone."""

import urllib.request

PREFIX = b"ping_rtt_milliseconds_"


def scrape_histogram(port):
    """Sums over every ping_rtt_milliseconds series: the count, the lowest bucket (a 0 ms
    reply, truncated to whole milliseconds, counts there alone) and the count less the largest
    finite bucket (the timeouts, recorded above every finite bound)."""
    count = 0
    buckets = {}  # le as written -> its sum over the series
    url = f"http://127.0.0.1:{port}/metrics"
    with urllib.request.urlopen(url, timeout=600) as body:
        for raw in body:
            if not raw.startswith(PREFIX):
                continue
            series, value = raw.rsplit(b" ", 1)
            value = int(float(value))
            if raw.startswith(PREFIX + b"count"):
                count += value
            elif raw.startswith(PREFIX + b"bucket"):
                # le is the last label: the last `le="` of the line is its own.
                le = series[series.rindex(b'le="') + 4:series.rindex(b'"')]
                buckets[le] = buckets.get(le, 0) + value
    finite = sorted((float(le), total) for le, total in buckets.items() if le != b"+Inf")
    if not finite:
        return count, 0, count
    return count, finite[0][1], count - finite[-1][1]
