"""What the benchmark scripts of bench/ share: their network namespace, readings of /proc, the
daemon they start and its configuration, the round-trip histogram of its scrapes, and the count
of echoes sent in each second.

The scripts import it as `benchlib` (bench/ is their own directory, so it is on their path)."""
