#!/usr/bin/env bash
# The real program started with --connect --record FILE against the simulated
# meter, offscreen: rows arrive in the file without a click; a second start
# with the same file appends under the one header.
#
#   bash record_at_start.sh PATH/corvanerf PATH/corvanerf-metersim
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH/corvanerf PATH/corvanerf-metersim" >&2
    exit 2
fi
program=$(readlink -f "$1")
simulator=$(readlink -f "$2")

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvanerf-record.XXXXXX")
bin=$tmp/bin # a copy of the program, so its link.ini is ours
cwd=$tmp/cwd
csv=$tmp/session.csv
mkdir -p "$bin" "$cwd" "$tmp/xdg"
chmod 700 "$tmp/xdg"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$tmp/xdg

sim_pid=
program_pid=
failed=0

stop_program() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    program_pid=
}
stop() {
    stop_program
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    if [ "$failed" = 1 ]; then
        echo "Files kept in $tmp" >&2
    else
        rm -rf "$tmp"
    fi
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

fail() {
    failed=1
    echo "FAIL: $*" >&2
    for log in program simulator; do
        [ -s "$tmp/$log.log" ] && { echo "--- $log output" >&2; tail -n 20 "$tmp/$log.log" >&2; }
    done
    [ -e "$csv" ] && { echo "--- $csv" >&2; head -n 20 "$csv" >&2; }
    exit 1
}
. "$(dirname "${BASH_SOURCE[0]}")/lib/polling.bash"

lines_in() { [ -f "$csv" ] && [ "$(wc -l <"$csv")" -ge "$1" ]; }

# check_rows: the file read by Python's csv module is one header and rows of
# readings measured at 433 MHz. Lines that arrived before a run's first
# command, when the meter was measuring where it was left, have no frequency;
# each run has some rows at 433 MHz and none after them without one.
check_rows() {
    /usr/bin/python3 - "$csv" <<'PY'
import csv, sys
from datetime import datetime
with open(sys.argv[1], newline='', encoding='utf-8') as f:
    rows = list(csv.reader(f, strict=True))
assert rows[0] == ['time', 'frequency_mhz', 'level_dbm', 'power_mw', 'amplitude_uvpp', 'line', 'correction_db'], rows[0]
assert all(r != rows[0] for r in rows[1:]), 'a second header'
commanded = False
for r in rows[1:]:
    assert len(r) == 7, r
    assert r[6] == '', r
    assert datetime.fromisoformat(r[0]).utcoffset() is not None, r
    if r[1] == '':
        commanded = False  # a new run, before its command
    else:
        assert r[1] == '433', r
        commanded = True
    float(r[2]); float(r[3]); float(r[4])
    assert 'dBm' in r[5], r
assert commanded, 'the last rows were not measured at 433 MHz'
assert sum(r[1] == '433' for r in rows[1:]) >= 3, 'fewer than 3 rows at 433 MHz'
print(len(rows) - 1)
PY
}

start_program() {
    (cd "$cwd" && exec "$bin/corvanerf" --connect --record "$csv") >>"$tmp/program.log" 2>&1 &
    program_pid=$!
}

"$simulator" --link "$tmp/meter" --rate 20 --seed 7 >"$tmp/commands" 2>"$tmp/simulator.log" &
sim_pid=$!
wait_for 5000 "line of the simulated meter at $tmp/meter" test -L "$tmp/meter"
cp "$program" "$bin/corvanerf"
printf '[ComPort]\r\nPort=%s\r\nBaudRate=Custom\r\nCustomBaudRate=230400\r\n' "$tmp/meter" >"$bin/link.ini"

start_program
wait_for 30000 "rows in $csv" lines_in 4
grep -qx '\$0433+00.0#' "$tmp/commands" || fail "the meter was not told 433 MHz"
first=$(check_rows) || fail "the recording does not read as expected"
ok "--connect --record: $first rows recorded without a click"

stop_program
before=$(wc -l <"$csv")
start_program
wait_for 30000 "more rows in $csv" lines_in $((before + 3))
all=$(check_rows) || fail "the second recording does not read as expected"
[ "$(grep -c '^time,' "$csv")" = 1 ] || fail "more than one header"
ok "a second start appends to the recording: $all rows under one header"
