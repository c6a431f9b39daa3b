"""How the benchmark scripts print one run's figures as they go, and sum up their runs."""

import statistics


def show(label, figures):
    """One line: the label, then key=value for every figure, floats to four digits."""
    parts = []
    for key, value in figures.items():
        parts.append(f"{key}={value:.4g}" if isinstance(value, float) else f"{key}={value}")
    print(f"{label}: " + " ".join(parts), flush=True)


def median_of(runs, key):
    """The median of `key` over the runs (dicts of figures) that have it; NaN if none has, so
    that a summary row still prints for a figure some runs do not report."""
    values = [r[key] for r in runs if key in r]
    return statistics.median(values) if values else float("nan")
