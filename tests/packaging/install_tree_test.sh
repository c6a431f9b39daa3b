#!/bin/sh
# cmake --install into a staging folder puts exactly the manifest's files in place, and the
# installed unit starts the installed binary on the installed configuration.
# Usage: install_tree_test.sh <build dir> <manifest>
set -eu
build=$1
manifest=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

DESTDIR="$work/stage" cmake --install "$build" >/dev/null
(cd "$work/stage" && find . ! -type d | sed 's/^\.//' | sort) >"$work/installed"
sort "$manifest" >"$work/expected"
if ! diff -u "$work/expected" "$work/installed"; then
    echo "installed files differ from $manifest" >&2
    exit 1
fi

binary=$(grep '/bin/telvanor$' "$manifest")
config=$(grep '/telvanor\.toml$' "$manifest")
unit=$(grep '/telvanor\.service$' "$manifest")
grep -qx "ExecStart=$binary $config" "$work/stage$unit" || {
    echo "$unit does not start $binary on $config:" >&2
    grep ExecStart "$work/stage$unit" >&2
    exit 1
}
"$work/stage$binary" --version | grep -qx 'telvanor [0-9.]*'
gzip -t "$work/stage$(grep '\.1\.gz$' "$manifest")"
