#!/usr/bin/env bash
# The main job: one folder hand-off across real processes, in a throw-away directory.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: tools/demo.sh BUILD_DIR}" && pwd)
harborlift="$build/tools/harborlift/harborlift"

demo=$(mktemp -d "${TMPDIR:-/tmp}/harborlift-demo.XXXXXX")
watcher=
cleanup() {
  [[ -n $watcher ]] && kill "$watcher" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT

# Everything the programs touch lives under $demo.
export HOME="$demo/home" XDG_DATA_HOME="$demo/home/.local/share" XDG_RUNTIME_DIR="$demo/run"
export HARBORLIFT_GROUP_CONTAINERS_ROOT="$demo/containers" HARBORLIFT_NOTIFY_DIR="$demo/notify"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '   $ %s\n' "$*"; }

# Waits until $2 holds at least $1 lines (the watcher prints as it decides).
wait_for_lines() {
  for _ in $(seq 100); do
    [[ $(wc -l <"$2") -ge $1 ]] && return 0
    sleep 0.1
  done
  echo "the watcher did not answer in time" >&2
  return 1
}

step "Harborlift demo, working in $demo"
echo "   The main application and the file-manager extension share the group container"
echo "   and a per-user notification directory. Their identifiers for this build:"
"$harborlift" ids --app-id com.quillbeam.Harborlift | sed 's/^/   /'

step "1. The main application watches its inbox (a separate process)"
catalog="$demo/catalog.txt"
decisions="$demo/decisions.log"
show "harborlift inbox watch --catalog catalog.txt --timeout 10 &"
"$harborlift" inbox watch --catalog "$catalog" --timeout 10 >"$decisions" &
watcher=$!

photos="$demo/home/Fotos de Málaga"
reports="$demo/home/Quarterly Reports"
mkdir -p "$photos" "$reports"

step "2. The file manager hands over two folders (another process)"
show "harborlift inbox write \"$photos\" \"$reports\""
"$harborlift" inbox write "$photos" "$reports"
echo "   One entry per folder went into $HARBORLIFT_GROUP_CONTAINERS_ROOT/group.com.quillbeam.Harborlift/FinderBackupInbox,"
echo "   then one wake-up notification \"com.quillbeam.Harborlift.finderBackupDarwin\"."
wait_for_lines 2 "$decisions"
echo "   The watcher woke, drained the inbox and decided:"
sed 's/^/     /' "$decisions"

step "3. The same folder is handed over again"
show "harborlift inbox write \"$photos\""
"$harborlift" inbox write "$photos"
wait_for_lines 3 "$decisions"
echo "   The watcher's decision:"
tail -n 1 "$decisions" | sed 's/^/     /'

step "4. The catalogue now holds"
sed 's/^/     /' "$catalog"
echo "   and the inbox is empty again:"
show "harborlift inbox drain"
"$harborlift" inbox drain || echo "     (nothing to drain: status $?)"

kill "$watcher" 2>/dev/null && wait "$watcher" 2>/dev/null || true
watcher=
step "Done; $demo is removed."
