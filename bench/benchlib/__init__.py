"""What the benchmark scripts of bench/ share: their prologue (the shared options, the root
check, their network namespace), readings of /proc, the daemon they start and its
configuration, the Prometheus they start, the round-trip histogram of its scrapes, the count of
echoes sent in each second, and how figures are printed and summed up.

The scripts, in bench/system and bench/studies, import it as `benchlib` once their first line
has put bench/ on their path."""
