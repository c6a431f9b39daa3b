#!/usr/bin/env python3
"""Which exponential schema the ping histogram's native buckets use: for each schema, what a
host costs (counter slots kept per series, populated buckets sent per scrape) against what it
resolves (bucket width, and the error of the quantiles Prometheus interpolates from the
buckets), over RTT populations a pinger sees. Pure arithmetic, no daemon: RTTs are whole
milliseconds 0..3000 and a timeout is 5000, as they are recorded."""

import math
import random
import statistics

ZERO_THRESHOLD = 0.5  # below every whole millisecond but 0
HIGHEST = 5000.0
OBSERVATIONS = 86_400  # a day at one echo a second


def index_of(v, schema):
    return math.ceil(math.log2(v) * 2**schema - 1e-9)


def upper(i, schema):
    return 2 ** (i / 2**schema)


def slots(schema):
    return index_of(HIGHEST, schema) - index_of(ZERO_THRESHOLD, schema)


def population(median, spread, loss, rng):
    out = []
    for _ in range(OBSERVATIONS):
        if rng.random() < loss:
            out.append(5000)
        else:
            out.append(min(3000, int(rng.lognormvariate(math.log(median), spread))))
    return out


def quantile_from_buckets(buckets, zero, total, q, schema):
    """Linear interpolation inside the bucket holding the rank, as PromQL does for native
    histograms of this Prometheus version."""
    rank = q * total
    if rank <= zero:
        return 0.0
    seen = zero
    for i in sorted(buckets):
        if seen + buckets[i] >= rank:
            lo, hi = upper(i - 1, schema), upper(i, schema)
            return lo + (hi - lo) * (rank - seen) / buckets[i]
        seen += buckets[i]
    return upper(max(buckets), schema)


def main():
    rng = random.Random(22)
    hosts = [
        ("loopback", 0.4, 0.5, 0.0),
        ("LAN 1 ms", 1.2, 0.3, 0.001),
        ("metro 8 ms", 8, 0.15, 0.005),
        ("continent 40 ms", 40, 0.1, 0.01),
        ("jittery 120 ms", 120, 0.5, 0.02),
        ("satellite 600 ms", 600, 0.2, 0.05),
    ]
    populations = [(name, population(m, s, l, rng)) for name, m, s, l in hosts]
    print(f"zero threshold {ZERO_THRESHOLD} ms, highest value {HIGHEST:g} ms, "
          f"{OBSERVATIONS} observations per host")
    print("schema  width  slots/series  bytes/series(2 sides x 8 B)  "
          "populated buckets per host (min/median/max)  p50 err  p99 err (median over hosts)")
    for schema in range(0, 6):
        counts, p50_errors, p99_errors = [], [], []
        for _, values in populations:
            buckets, zero = {}, 0
            for v in values:
                if v <= ZERO_THRESHOLD:
                    zero += 1
                else:
                    i = index_of(v, schema)
                    buckets[i] = buckets.get(i, 0) + 1
            counts.append(len(buckets))
            ordered = sorted(values)
            for q, errors in ((0.5, p50_errors), (0.99, p99_errors)):
                true = ordered[min(len(ordered) - 1, int(q * len(ordered)))]
                est = quantile_from_buckets(buckets, zero, len(values), q, schema)
                errors.append(abs(est - true) / max(true, 1))
        width = 2 ** (2**-schema) - 1
        print(f"{schema:6d}  {width:5.1%}  {slots(schema):12d}  {16 * slots(schema):27d}  "
              f"{min(counts):5d} / {statistics.median(counts):5g} / {max(counts):5d}"
              f"{'':22s}{statistics.median(p50_errors):6.1%}  {statistics.median(p99_errors):6.1%}")


if __name__ == "__main__":
    main()
