#!/usr/bin/env bash
# Load on the metrics endpoint over both protocols: h2load (HTTP/2 with prior knowledge) and
# wrk (HTTP/1.1) against /metrics and /health of a real daemon on 127.0.0.1 with no hosts.
# Every run is bounded in requests and time.
#
# Usage: bench/system/http_load.sh [path/to/telvanor]   (a Release build; default build/telvanor)
# Needs root or CAP_NET_RAW (the daemon opens its ICMP sockets even with no hosts), h2load
# (nghttp2-client), wrk, curl and python3.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
daemon="${1:-$here/../../build/telvanor}"
[ -x "$daemon" ] || { echo "no daemon binary at $daemon (build it, or pass its path)" >&2; exit 2; }
for tool in h2load wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

printf 'listener = "127.0.0.1:%s"\n[hosts]\n' "$port" > "$work/telvanor.toml"
"$daemon" "$work/telvanor.toml" > "$work/daemon.out" 2>&1 &
pid=$!

base="http://127.0.0.1:$port"
for _ in $(seq 100); do
  curl -s -o /dev/null "$base/health" && break
  kill -0 "$pid" 2>/dev/null || { echo "the daemon ended:" >&2; cat "$work/daemon.out" >&2; exit 1; }
  sleep 0.1
done
curl -s -o /dev/null "$base/health" || { echo "the daemon never answered" >&2; exit 1; }

h2() {
  local path=$1 out
  out="$(timeout 120 h2load -n 20000 -c 4 -m 10 -t 1 "$base$path" 2>&1)" || true
  local rps status
  rps="$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")"
  status="$(sed -n 's/^requests: \(.*\)$/\1/p' <<<"$out")"
  local codes
  codes="$(sed -n 's/^status codes: \(.*\)$/\1/p' <<<"$out")"
  printf '%-28s %12s req/s   %s; %s\n' "h2load HTTP/2 $path" "${rps:-?}" "${status:-no result}" "$codes"
}

h1() {
  local path=$1 out
  out="$(timeout 60 wrk -t2 -c8 -d10s "$base$path" 2>&1)" || true
  local rps total errors non2xx
  rps="$(sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p' <<<"$out")"
  total="$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' <<<"$out")"
  errors="$(sed -n 's/^ *Socket errors: \(.*\)$/\1/p' <<<"$out")"
  non2xx="$(sed -n 's/^ *Non-2xx or 3xx responses: \(.*\)$/\1/p' <<<"$out")"
  printf '%-28s %12s req/s   %s requests; socket errors: %s; non-2xx: %s\n' "wrk HTTP/1.1 $path" \
    "${rps:-?}" "${total:-?}" "${errors:-none}" "${non2xx:-0}"
}

echo "daemon $daemon on $base, $(nproc) CPUs"
h2 /metrics
h2 /health
h1 /metrics
h1 /health
size="$(curl -s "$base/metrics" | wc -c)"
echo "scrape body: $size bytes"
kill -0 "$pid" 2>/dev/null || { echo "the daemon died under load" >&2; exit 1; }
