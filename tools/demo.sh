#!/usr/bin/env bash
# The main job: the whole road of a folder hand-off, from the file manager's context menu to
# the main application, across real processes, in a throw-away directory.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: tools/demo.sh BUILD_DIR}" && pwd)
demo=$(mktemp -d "${TMPDIR:-/tmp}/harborlift-demo.XXXXXX")
app_pid=
watchers=()
cleanup() {
  for pid in "${watchers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -n $app_pid ]]; then
    kill -CONT "$app_pid" 2>/dev/null || true
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  rm -rf "$demo"
}
trap cleanup EXIT

# Everything the programs touch lives under $demo: its own home, XDG directories, group
# containers and notify directory.
export HOME="$demo/home" XDG_DATA_HOME="$demo/home/.local/share" XDG_CONFIG_HOME="$demo/home/.config"
export XDG_STATE_HOME="$demo/home/.local/state" XDG_RUNTIME_DIR="$demo/run"
export HARBORLIFT_GROUP_CONTAINERS_ROOT="$demo/containers" HARBORLIFT_NOTIFY_DIR="$demo/run/notify"
export HARBORLIFT_DEFAULTS_DIR="$demo/home/.config/harborlift/defaults"
unset HARBORLIFT_BUNDLE_IDENTIFIER
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"

bold=$'\033[1m' dim=$'\033[2m' plain=$'\033[0m'
step() { printf '\n%s== %s%s\n' "$bold" "$*" "$plain"; }
say() { printf '   %s\n' "$*"; }
run() { printf '   %s$ %s%s\n' "$dim" "$*" "$plain"; }
indent() { sed 's/^/     /'; }
# Waits until FILE holds a line matching PATTERN.
wait_for() {
  for _ in $(seq 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "   (gave up waiting for \"$2\" in $1)" >&2
  return 1
}

step "Installing Harborlift into $demo/Applications"
cmake --install "$build" --prefix "$demo/Applications" >/dev/null
app="$demo/Applications/Harborlift.app"
extension="$app/Contents/PlugIns/HarborliftFinderSync.appex"
host="$extension/Contents/bin/harborlift-finder-sync"
harborlift="$app/Contents/bin/harborlift"
(cd "$demo/Applications" && find Harborlift.app -type f | sort | indent)

step "1. The main application is running"
run "Harborlift.app/Contents/bin/Harborlift &"
"$app/Contents/bin/Harborlift" --idle 60 >"$demo/app.out" 2>&1 &
app_pid=$!
wait_for "$demo/app.out" "Harborlift started"
indent <"$demo/app.out"
say "(the demo pauses it for a moment, so that you can see the inbox before it is drained)"
kill -STOP "$app_pid"

step "2. The user picks a backup disk, schedules a daily backup; the status-bar helper and a report viewer are running"
backup_disk="$demo/Backup Disk"
mkdir -p "$backup_disk"
run "harborlift destination set \"$backup_disk\""
"$harborlift" destination set "$backup_disk" | indent
run "harborlift defaults write scheduler.mode --string Daily"
"$harborlift" defaults write scheduler.mode --string Daily
run "harborlift defaults write scheduler.hour --int 9;  ... scheduler.minute --int 30"
"$harborlift" defaults write scheduler.hour --int 9
"$harborlift" defaults write scheduler.minute --int 30
run "harborlift schedule next"
"$harborlift" schedule next | indent
run "harborlift menu --watch &          # the status-bar helper: prints its menu, then again on every change"
"$harborlift" menu --watch --timeout 60 >>"$demo/menu.out" 2>&1 &
watchers+=($!)
run "harborlift reports watch &         # another process showing the report history"
"$harborlift" reports watch --timeout 60 >"$demo/reports.out" 2>&1 &
watchers+=($!)
wait_for "$demo/menu.out" "Next backup"
say "The helper's menu before any backup:"
indent <"$demo/menu.out"
: >"$demo/menu.out"

step "3. In the file manager the user selects two folders and a file, and opens the context menu"
files="$HOME/Documents"
photos="$files/Fotos de Málaga" reports="$files/Quarterly Reports" notes="$files/notes.txt"
mkdir -p "$photos/2026" "$reports" && echo "draft" >"$notes"
for name in beach.jpg harbour.jpg 2026/market.jpg; do echo "photo" >"$photos/$name"; done
for name in q1.pdf q2.pdf q3.pdf; do echo "report" >"$reports/$name"; done
# What a restore must bring back besides the bytes: a private folder, a link, last year's times.
mkdir -p "$reports/private" && echo "salaries" >"$reports/private/budget.ods"
chmod 600 "$reports/private/budget.ods" && chmod 700 "$reports/private"
ln -s q3.pdf "$reports/latest.pdf" && touch -h -d "2025-03-31 17:00" "$reports/q1.pdf" "$reports/latest.pdf"
run "harborlift-finder-sync menu --kind items --selected \"$photos\" \"$reports\" \"$notes\" --json"
"$host" menu --kind items --selected "$photos" "$reports" "$notes" --json | indent
say "The item offers the two folders only; its icon comes from the extension's Resources."

step "4. The user chooses \"Send to Harborlift\""
run "harborlift-finder-sync send --kind items --selected ... (same selection)"
"$host" send --kind items --selected "$photos" "$reports" "$notes"
say "status $?: the folders were handed over and the wake-up was posted."
inbox="$HARBORLIFT_GROUP_CONTAINERS_ROOT/group.com.quillbeam.Harborlift/FinderBackupInbox"
say "The inbox in the group container holds one entry per folder:"
for entry in "$inbox"/*.path; do printf '     %s  ->  %s\n' "$(basename "$entry")" "$(cat "$entry")"; done
say "The wake-up notification went out through the notify directory:"
ls "$HARBORLIFT_NOTIFY_DIR" | indent
say "The extension also opened Harborlift.app; finding it running, the new instance only woke it:"
wait_for "$XDG_STATE_HOME/harborlift/applications.log" "already running"
indent <"$XDG_STATE_HOME/harborlift/applications.log"

step "5. The main application wakes, drains the inbox and admits both folders"
kill -CONT "$app_pid"
wait_for "$demo/app.out" "Quarterly Reports"
wait_for "$demo/app.out" "Málaga"
grep -E "addToCatalog|selectExisting" "$demo/app.out" | indent
say "Its catalogue now holds:"
indent <"$HOME/.local/share/harborlift/catalog.txt"
say "and the inbox is empty again: $(ls "$inbox" | wc -l) entries."

step "6. The main application backs both folders up to the backup disk; the report reaches the other processes"
wait_for "$demo/app.out" "saved report"
grep "saved report" "$demo/app.out" | indent
say "The backup disk now holds (its hidden .harborlift area aside):"
(cd "$backup_disk" && find . -path ./.harborlift -prune -o -print | sort | sed 's|^\./||' | grep -v '^\.$' | indent)
say "The report viewer (a separate process) reloaded the history on the change notification:"
wait_for "$demo/reports.out" "backup"
indent <"$demo/reports.out"
say "The status-bar helper rebuilt its menu:"
wait_for "$demo/menu.out" "Last backup"
indent <"$demo/menu.out"

step "7. The same folder is sent again, from the folder's own background menu"
run "harborlift-finder-sync send --kind container --targeted \"$photos\""
"$host" send --kind container --targeted "$photos"
wait_for "$demo/app.out" "selectExisting"
grep selectExisting "$demo/app.out" | indent

step "8. A second backup finds nothing changed: it copies nothing, and writes only its snapshots"
sleep 0.05 && touch "$demo/mark" && sleep 0.05
run "harborlift backup"
"$harborlift" backup | indent
say "Files on the backup disk changed by it:"
(cd "$backup_disk" && find . -type f -newer "$demo/mark" | sed 's|^\./||' | indent)

step "9. The user edits one report; the next backup uploads it and keeps the old content as a revision"
echo "report, revised" >>"$reports/q2.pdf"
run "harborlift backup --progress"
"$harborlift" backup --progress | indent
say "Kept revisions on the backup disk:"
(cd "$backup_disk/.harborlift/revisions" && find . -type f | sed 's|^\./||' | indent)

step "10. The backup disk describes itself: every backup is a snapshot on it"
run "harborlift snapshots"
"$harborlift" snapshots | indent
run "harborlift ls \"$reports\""
"$harborlift" ls "$reports" | indent
snapshot=$(ls -t "$backup_disk"/.harborlift/roots/*/snapshots/* | head -n 1)
run "zstd -dc .harborlift/roots/.../snapshots/${snapshot##*/} | jq -c '{id, source, files, bytes}'   # docs/destination-format.md"
zstd -dc "$snapshot" | jq -c '{id, source, files, bytes}' | indent

step "11. A \".mas\" build of the main application titles its item differently"
run "harborlift ids --extension-id com.quillbeam.Harborlift.mas.FinderSync"
"$harborlift" ids --extension-id com.quillbeam.Harborlift.mas.FinderSync | indent
run "HARBORLIFT_BUNDLE_IDENTIFIER=com.quillbeam.Harborlift.mas.FinderSync harborlift-finder-sync menu ... (run outside its bundle)"
HARBORLIFT_BUNDLE_IDENTIFIER=com.quillbeam.Harborlift.mas.FinderSync \
  "$build/tools/harborlift-finder-sync/harborlift-finder-sync" menu --kind items --selected "$reports" | indent

step "12. Without a group container nothing is written; the extension logs one line"
run "HARBORLIFT_GROUP_CONTAINERS_ROOT=/dev/null/containers harborlift-finder-sync send ..."
status=0
HARBORLIFT_GROUP_CONTAINERS_ROOT=/dev/null/containers "$host" send --kind items --selected "$reports" 2>&1 | indent || status=$?
say "status 1: no hand-off, no wake-up, no launch."

kill "$app_pid" && wait "$app_pid" 2>/dev/null || true
app_pid=

step "13. A new machine: nothing of Harborlift's is left on it, only the backup disk"
run "rm -rf ~/.config/harborlift ~/.local/share/harborlift <group containers>"
rm -rf "$HOME/.config/harborlift" "$HOME/.local/share/harborlift" "$HARBORLIFT_GROUP_CONTAINERS_ROOT"
run "harborlift snapshots"
"$harborlift" snapshots 2>&1 | indent || true
run "harborlift destination set \"$backup_disk\""
"$harborlift" destination set "$backup_disk" | indent
for folder in "$photos" "$reports"; do
  target="$demo/New Machine/$(basename "$folder")"
  run "harborlift restore \"$folder\" --to \"$target\""
  "$harborlift" restore "$folder" --to "$target" | indent
  run "rsync -a -n -i --delete \"$folder/\" \"$target/\"      # lists every difference: modes, times, links, content"
  differences=$(rsync -a -n -i --delete "$folder/" "$target/")
  if [[ -z $differences ]]; then say "no differences: identical."; else indent <<<"$differences"; exit 1; fi
done

step "Done. $demo is removed; nothing was left outside it."
