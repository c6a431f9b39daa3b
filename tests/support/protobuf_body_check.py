#!/usr/bin/python3
"""Decodes a scrape body in protobuf with Python's protobuf package (messages compiled by
protoc from metrics.proto beside this file) and compares every value with the text body of
the same gathering, read by a parser of its own. Where the observations of a histogram
series are given, its exponential buckets are checked against them too.

Usage: protobuf_body_check.py PROTOBUF_BODY TEXT_BODY OBSERVATIONS
OBSERVATIONS: one line per series, "family<TAB>series position<TAB>values separated by spaces".
   or: protobuf_body_check.py --native-only NATIVE_ONLY_BODY BOTH_LAYOUTS_BODY
compares two protobuf bodies of the same gathering: the first must hold no classic bucket in a
histogram that has native buckets, and otherwise every field of the second.
Exits 0 when everything agrees; otherwise prints what differs and exits 1."""

import math
import os
import subprocess
import sys
import tempfile

from google.protobuf.internal.decoder import _DecodeVarint32

HERE = os.path.dirname(os.path.abspath(__file__))


def compiled_messages():
    out = tempfile.mkdtemp()
    subprocess.run(["protoc", f"--proto_path={HERE}", f"--python_out={out}", "metrics.proto"],
                   check=True)
    sys.path.insert(0, out)
    import metrics_pb2  # noqa: E402
    return metrics_pb2


def decode_delimited(body, messages):
    families, at = [], 0
    while at < len(body):
        size, at = _DecodeVarint32(body, at)
        family = messages.MetricFamily()
        family.ParseFromString(body[at:at + size])
        at += size
        families.append(family)
    return families


# --- the text body ---------------------------------------------------------------------------

def unescape(text, quotes):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            n = text[i + 1]
            out.append("\n" if n == "n" else n)
            assert n in ("n", "\\") or (quotes and n == '"'), text
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def parse_sample(line):
    brace = line.find("{")
    space = line.rfind(" ")
    if brace < 0 or brace > space:
        return line[:space], [], line[space + 1:]
    name, rest, labels = line[:brace], line[brace + 1:], []
    while True:
        eq = rest.index('="')
        label, rest = rest[:eq], rest[eq + 2:]
        end = 0
        while rest[end] != '"':
            end += 2 if rest[end] == "\\" else 1
        labels.append((label, unescape(rest[:end], True)))
        rest = rest[end + 1:]
        if rest.startswith(","):
            rest = rest[1:]
            continue
        assert rest.startswith("} "), rest
        return name, labels, rest[2:]


def number(text):
    special = {"+Inf": math.inf, "inf": math.inf, "-inf": -math.inf, "NaN": math.nan}
    return special[text] if text in special else float(text)


def parse_text(body):
    """Families in order: name, help, type, series in order (labels, samples by suffix)."""
    families = []
    for line in body.decode("utf-8").split("\n")[:-1]:
        if line.startswith("# HELP "):
            name, _, help_text = line[7:].partition(" ")
            families.append({"name": name, "help": unescape(help_text, False), "series": []})
        elif line.startswith("# TYPE "):
            name, _, kind = line[7:].partition(" ")
            if not families or families[-1]["name"] != name or "type" in families[-1]:
                families.append({"name": name, "help": "", "series": []})
            families[-1]["type"] = kind
        else:
            family = families[-1]
            name, labels, value = parse_sample(line)
            suffix = name[len(family["name"]):]
            le = None
            if suffix == "_bucket":
                le = labels.pop()
                assert le[0] == "le", line
            series = family["series"]
            if not series or series[-1]["labels"] != labels or (
                    suffix in ("", "_bucket") and series[-1].get("closed")):
                series.append({"labels": labels, "buckets": []})
            current = series[-1]
            if suffix == "_bucket":
                current["buckets"].append((number(le[1]), number(value)))
            elif suffix == "":
                current["value"] = number(value)
                current["closed"] = True
            else:
                current[suffix] = number(value)
                current["closed"] = suffix == "_count"
    return families


# --- comparing ---------------------------------------------------------------------------------

def expected_native(values, schema, threshold, highest):
    zero, buckets = 0, {}
    for v in values:
        if abs(v) <= threshold:
            zero += 1
        elif v > threshold:
            m, e = math.frexp(min(v, highest))  # v = m * 2^e, m in [0.5, 1)
            index = (e - 1) * 2**schema + math.ceil(math.log2(m * 2) * 2**schema - 1e-12)
            buckets[index] = buckets.get(index, 0) + 1
    return zero, buckets


def decoded_native(h):
    buckets, index, count, deltas = {}, 0, 0, iter(h.positive_delta)
    for n, span in enumerate(h.positive_span):
        index = span.offset if n == 0 else index + span.offset
        for _ in range(span.length):
            count += next(deltas)
            if count:
                buckets[index] = count
            index += 1
    assert next(deltas, None) is None, "more deltas than the spans hold"
    return buckets


def compare(proto_families, text_families, observations, native_layouts, problems):
    def differ(what, got, want):
        if not (got == want or (isinstance(got, float) and math.isnan(got) and math.isnan(want))):
            problems.append(f"{what}: protobuf {got!r}, text {want!r}")

    differ("families", [f.name for f in proto_families], [f["name"] for f in text_families])
    types = {0: "counter", 1: "gauge", 4: "histogram"}
    for pf, tf in zip(proto_families, text_families):
        name = pf.name
        differ(f"{name} help", pf.help, tf["help"])
        differ(f"{name} type", types.get(pf.type), tf["type"])
        differ(f"{name} series", len(pf.metric), len(tf["series"]))
        for position, (pm, ts) in enumerate(zip(pf.metric, tf["series"])):
            where = f"{name}[{position}]"
            differ(f"{where} labels", [(l.name, l.value) for l in pm.label], ts["labels"])
            if tf["type"] == "counter":
                differ(f"{where} value", pm.counter.value, ts["value"])
            elif tf["type"] == "gauge":
                differ(f"{where} value", pm.gauge.value, ts["value"])
            else:
                h = pm.histogram
                differ(f"{where} buckets",
                       [(b.upper_bound, float(b.cumulative_count)) for b in h.bucket]
                       + [(math.inf, float(h.sample_count))],
                       ts["buckets"])
                differ(f"{where} sum", h.sample_sum, ts["_sum"])
                differ(f"{where} count", float(h.sample_count), ts["_count"])
                check_native(where, h, observations.get((name, position)),
                             native_layouts.get(name), differ)


def check_native(where, h, values, layout, differ):
    if layout is None:
        differ(f"{where} native fields", (h.HasField("schema"), len(h.positive_span)), (False, 0))
        return
    schema, threshold, highest = layout
    differ(f"{where} schema", h.schema, schema)
    differ(f"{where} zero threshold", h.zero_threshold, threshold)
    differ(f"{where} has a span", len(h.positive_span) > 0, True)
    buckets = decoded_native(h)
    if values is not None:
        zero, expected = expected_native(values, schema, threshold, highest)
        differ(f"{where} zero count", h.zero_count, zero)
        differ(f"{where} native buckets", buckets, expected)


def is_native(h):
    return h.HasField("schema") or h.HasField("zero_threshold") or len(h.positive_span) > 0


def compare_layouts(native_families, both_families, problems):
    def differ(what, got, want):
        if got != want:
            problems.append(f"{what}: native-only {got!r}, both layouts {want!r}")

    differ("families", [f.name for f in native_families], [f.name for f in both_families])
    for nf, bf in zip(native_families, both_families):
        differ(f"{nf.name} series", len(nf.metric), len(bf.metric))
        expected = type(bf)()
        expected.CopyFrom(bf)
        for position, (nm, em) in enumerate(zip(nf.metric, expected.metric)):
            where = f"{nf.name}[{position}]"
            if nf.type != 4 or not is_native(em.histogram):
                continue
            n, b = nm.histogram, em.histogram
            differ(f"{where} classic buckets", len(n.bucket), 0)
            differ(f"{where} schema", n.schema, b.schema)
            differ(f"{where} zero threshold", n.zero_threshold, b.zero_threshold)
            differ(f"{where} zero count", n.zero_count, b.zero_count)
            differ(f"{where} native buckets", decoded_native(n), decoded_native(b))
            differ(f"{where} sum", n.sample_sum, b.sample_sum)
            differ(f"{where} count", n.sample_count, b.sample_count)
            b.ClearField("bucket")
        # Whatever the fields above leave out (labels, help, other families) must be equal.
        if nf != expected:
            problems.append(f"{nf.name}: the messages differ beyond the classic buckets")


def main_native_only(native_path, both_path):
    messages = compiled_messages()
    with open(native_path, "rb") as f:
        native_families = decode_delimited(f.read(), messages)
    with open(both_path, "rb") as f:
        both_families = decode_delimited(f.read(), messages)
    problems = []
    compare_layouts(native_families, both_families, problems)
    for p in problems:
        print(p)
    native = sum(1 for f in native_families for m in f.metric
                 if f.type == 4 and is_native(m.histogram))
    print(f"{len(native_families)} families, {native} native histograms compared; "
          f"{len(problems)} differ")
    return 1 if problems else 0


def main():
    if sys.argv[1] == "--native-only":
        return main_native_only(sys.argv[2], sys.argv[3])
    proto_path, text_path, observations_path = sys.argv[1:4]
    messages = compiled_messages()
    with open(proto_path, "rb") as f:
        proto_families = decode_delimited(f.read(), messages)
    with open(text_path, "rb") as f:
        text_families = parse_text(f.read())
    observations, layouts = {}, {}
    with open(observations_path) as f:
        for line in f.read().splitlines():
            parts = line.split("\t")
            if parts[0] == "layout":
                layouts[parts[1]] = (int(parts[2]), float(parts[3]), float(parts[4]))
            else:
                observations[(parts[0], int(parts[1]))] = [float(v) for v in parts[2].split()]
    problems = []
    compare(proto_families, text_families, observations, layouts, problems)
    for p in problems:
        print(p)
    series = sum(len(f.metric) for f in proto_families)
    print(f"{len(proto_families)} families, {series} series compared; {len(problems)} differ")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
