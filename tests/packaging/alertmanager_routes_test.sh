#!/bin/sh
# The shipped Alertmanager configuration sends each alert to the receiver of its team and
# priority, as amtool resolves the routing tree.
# Usage: alertmanager_routes_test.sh <amtool> <alertmanager configuration>
set -u
amtool=$1
config=$2
failed=0

# expected receiver, then the alert's labels
while read -r expected labels; do
    # shellcheck disable=SC2086 # the labels are words of their own
    got=$("$amtool" config routes test --config.file="$config" $labels 2>/dev/null) || {
        echo "amtool could not route: $labels" >&2
        failed=1
        continue
    }
    if [ "$got" != "$expected" ]; then
        echo "$labels: routed to $got, expected $expected" >&2
        failed=1
    fi
done <<'CASES'
network-pager  alertname=TelvanorTargetDown team=network priority=critical severity=critical
network-pager  alertname=TelvanorVantageCutOff team=network priority=critical cause=unreachable
network-ticket alertname=TelvanorPathDown team=network priority=notice severity=warning
network-ticket alertname=TelvanorPacketLoss team=network priority=warning
network-ticket alertname=TelvanorTargetDown team=network
default        alertname=TelvanorTargetDown team=voice priority=critical
default        alertname=TelvanorTargetDown priority=critical
CASES
exit $failed
