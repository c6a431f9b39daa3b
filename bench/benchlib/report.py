"""How the benchmark scripts print one run's figures as they go."""


def show(label, figures):
    """One line: the label, then key=value for every figure, floats to four digits."""
    parts = []
    for key, value in figures.items():
        parts.append(f"{key}={value:.4g}" if isinstance(value, float) else f"{key}={value}")
    print(f"{label}: " + " ".join(parts), flush=True)
