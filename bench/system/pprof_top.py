#!/usr/bin/env python3
"""The functions a Go profile (pprof's gzip-compressed protobuf, as Prometheus's /debug/pprof
serves it) spends the most in: by their own samples (flat) and with their callees (cum).

The profile is read with a wire-format reader of its own, so that no Go tool chain is needed.
--type picks the sample type by name (e.g. alloc_space in an allocation profile); the last one
by default (cpu in a CPU profile, inuse_space in an allocation profile). --callers FUNC lists
instead the callers of FUNC, three frames deep, by the share of the profile that passes through
them.

Usage: bench/system/pprof_top.py PROFILE.pb.gz [--type NAME] [--top 25] [--callers FUNC]
"""

import argparse
import collections
import gzip


def varint(data, i):
    value = shift = 0
    while True:
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, i


def fields(data):
    """(field number, wire type, value) of each field of a message."""
    i = 0
    while i < len(data):
        key, i = varint(data, i)
        number, kind = key >> 3, key & 7
        if kind == 0:
            value, i = varint(data, i)
        elif kind == 1:
            value, i = data[i:i + 8], i + 8
        elif kind == 2:
            length, i = varint(data, i)
            value, i = data[i:i + length], i + length
        elif kind == 5:
            value, i = data[i:i + 4], i + 4
        else:
            raise ValueError(f"wire type {kind} in a profile")
        yield number, kind, value


def integers(value, kind):
    """A repeated integer field's values, packed or not."""
    if kind == 0:
        return [value]
    out, i = [], 0
    while i < len(value):
        x, i = varint(value, i)
        out.append(x)
    return out


def read_profile(path):
    """(sample type names, samples as (function names leaf first, values))."""
    with open(path, "rb") as f:
        data = gzip.decompress(f.read())
    strings, raw_samples, types, locations, functions = [], [], [], {}, {}
    for number, kind, value in fields(data):
        if number == 1:  # sample_type
            types.append(dict((n, v) for n, _, v in fields(value)).get(1, 0))
        elif number == 2:  # sample
            ids, values = [], []
            for n, k, v in fields(value):
                if n == 1:
                    ids += integers(v, k)
                elif n == 2:
                    values += integers(v, k)
            raw_samples.append((ids, values))
        elif number == 4:  # location: its lines' functions, innermost first
            location, lines = 0, []
            for n, _, v in fields(value):
                if n == 1:
                    location = v
                elif n == 4:
                    lines += [w for m, _, w in fields(v) if m == 1]
            locations[location] = lines
        elif number == 5:  # function
            entries = dict((n, v) for n, _, v in fields(value))
            functions[entries.get(1, 0)] = entries.get(2, 0)
        elif number == 6:
            strings.append(value.decode("utf-8", "replace"))
    samples = [([strings[functions[f]] for location in ids for f in locations.get(location, [])],
                values) for ids, values in raw_samples]
    return [strings[t] for t in types], samples


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("profile")
    parser.add_argument("--type", help="sample type to count (default: the last)")
    parser.add_argument("--top", type=int, default=25)
    parser.add_argument("--callers", metavar="FUNC")
    args = parser.parse_args()

    types, samples = read_profile(args.profile)
    index = types.index(args.type) if args.type else len(types) - 1
    total = sum(values[index] for _, values in samples) or 1
    print(f"{types[index]}: {total:,} in all")

    if args.callers:
        callers = collections.Counter()
        for names, values in samples:
            if args.callers in names:
                k = names.index(args.callers)
                callers[" < ".join(n.rsplit("/", 1)[-1] for n in names[k + 1:k + 4])] += \
                    values[index]
        print(f"{sum(callers.values()) / total:6.1%} through {args.callers}")
        for chain, value in callers.most_common(args.top):
            print(f"{value / total:6.1%}  {chain}")
        return

    flat, cum = collections.Counter(), collections.Counter()
    for names, values in samples:
        if names:
            flat[names[0]] += values[index]
        for name in set(names):
            cum[name] += values[index]
    for title, counter in (("flat", flat), ("cum", cum)):
        print(f"-- {title}")
        for name, value in counter.most_common(args.top):
            print(f"{value / total:6.1%}  {name}")


if __name__ == "__main__":
    main()
