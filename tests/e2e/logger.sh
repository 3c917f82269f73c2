#!/usr/bin/env bash
# corvanerf-logger against the simulated meter, with no display at all: its
# exit codes, then a replayed stream recorded by the logger and ended by
# SIGTERM, which must hold every line the simulator sent, row for row the
# same as what the window records from the same stream.
#
#   bash logger.sh PATH/corvanerf PATH/corvanerf-metersim
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH/corvanerf PATH/corvanerf-metersim" >&2
    exit 2
fi
program=$(readlink -f "$1")
simulator=$(readlink -f "$2")
logger=$(dirname "$program")/corvanerf-logger

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvanerf-logger.XXXXXX")
mkdir -p "$tmp/bin" "$tmp/cwd" "$tmp/xdg"
chmod 700 "$tmp/xdg"
export XDG_RUNTIME_DIR=$tmp/xdg XDG_CONFIG_HOME=$tmp/config
# The logger must need no display: nothing tells Qt where one is.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

pids=()
failed=0
stop() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    if [ "$failed" = 1 ]; then echo "Files kept in $tmp" >&2; else rm -rf "$tmp"; fi
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

fail() {
    failed=1
    echo "FAIL: $*" >&2
    for log in "$tmp"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
    done
    exit 1
}
. "$(dirname "${BASH_SOURCE[0]}")/lib/polling.bash"

# ---- exit codes
"$logger" --port /dev/null --record "$tmp/x.csv" --frequency 9000 2>"$tmp/usage.log"
[ $? = 2 ] || fail "a frequency out of range did not exit with 2"
grep -q 'Enter a frequency from 1 to 8000 MHz.' "$tmp/usage.log" || fail "no reason for the bad frequency"
"$logger" --record "$tmp/x.csv" 2>/dev/null
[ $? = 2 ] || fail "a missing --port did not exit with 2"
"$logger" --port "$tmp/no-such-port" --record "$tmp/x.csv" 2>"$tmp/open.log"
[ $? = 1 ] || fail "a port that cannot be opened did not exit with 1"
grep -q 'Unable to open com port (Error: 2)' "$tmp/open.log" || fail "no reason for the failed open"
[ -e "$tmp/x.csv" ] && fail "a failed open left a recording behind"
"$logger" --help | grep -q 'socket://HOST:PORT' || fail "--help does not name the port forms"
ok "exit codes: 2 for bad options, 1 for a port that cannot be opened"

# ---- a replayed stream, recorded by the logger, then by the window
count=1000
/usr/bin/python3 - "$tmp/replay.txt" "$count" <<'PY'
import sys
with open(sys.argv[1], 'w') as f:
    for i in range(int(sys.argv[2])):
        f.write(' -%d.%d  dBm %4d\n' % (20 + i * 7 % 60, i % 10, 100 + i * 37 % 900))
PY

# record_with NAME COMMAND...: replays the stream at 200 lines a second to
# the command, which records to $tmp/NAME.csv, then stops it with SIGTERM.
record_with() {
    local name=$1
    shift
    "$simulator" --link "$tmp/meter" --replay "$tmp/replay.txt" --loop --count "$count" --rate 200 >"$tmp/$name-commands" \
        2>"$tmp/$name-simulator.log" &
    local sim=$!
    pids+=("$sim")
    wait_for 5000 "line of the simulated meter" test -L "$tmp/meter"
    "$@" >"$tmp/$name.log" 2>&1 &
    local pid=$!
    pids+=("$pid")
    wait_for 60000 "end of the replay for $name" grep -q "all $count lines sent" "$tmp/$name-simulator.log"
    kill -TERM "$pid"
    wait "$pid"
    local status=$?
    [ "$status" = 0 ] || fail "$name exited with $status after SIGTERM"
    wait "$sim"
    grep -q "all $count lines sent, 0 dropped" "$tmp/$name-simulator.log" || fail "$name fell behind the meter"
}

record_with logger "$logger" --port "$tmp/meter" --record "$tmp/logger.csv" --frequency 2400 --attenuator 30
grep -qx '\$2400+00.0#' "$tmp/logger-commands" || fail "the logger did not send its frequency"
grep -q 'connected to' "$tmp/logger.log" || fail "the logger said nothing of its connection"

cp "$program" "$tmp/bin/corvanerf"
printf '[ComPort]\r\nPort=%s\r\nBaudRate=Custom\r\nCustomBaudRate=230400\r\n' "$tmp/meter" >"$tmp/bin/link.ini"
record_with window env QT_QPA_PLATFORM=offscreen "$tmp/bin/corvanerf" --connect --record "$tmp/window.csv"

/usr/bin/python3 - "$tmp/replay.txt" "$tmp/logger.csv" "$tmp/window.csv" <<'PY' || fail "the recordings differ"
import csv, sys
sent = [line.rstrip('\n') for line in open(sys.argv[1])]
def rows(path):
    with open(path, newline='', encoding='utf-8') as f:
        r = list(csv.reader(f, strict=True))
    assert r[0] == ['time', 'frequency_mhz', 'level_dbm', 'power_mw', 'amplitude_uvpp', 'line', 'correction_db'], r[0]
    return r[1:]
logger, window = rows(sys.argv[2]), rows(sys.argv[3])
assert [r[5] for r in logger] == sent, 'the logger has %d of %d lines, or not in order' % (len(logger), len(sent))
# Times and frequencies differ by run; with the window's default attenuator, 30 dB, every other number is the same.
assert [r[2:] for r in logger] == [r[2:] for r in window], 'the logger and the window recorded different rows'
PY
ok "SIGTERM: the logger recorded all $count lines, the same rows as the window"

# ---- a plan run once: the results file and the exit status
cat >"$tmp/pass.csv" <<'CSV'
name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,source_commands
peak,2400,300,600,-25,-15,,,
side,2300,300,600,-60,,,,
CSV
cat >"$tmp/low.csv" <<'CSV'
name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,source_commands
peak,2400,300,600,-25,-15,,,
far,433,300,600,-30,,,,
CSV
cat >"$tmp/manual.csv" <<'CSV'
name,frequency_mhz,settle_ms,dwell_ms,lower_dbm,upper_dbm,kind,prompt,source_commands
200 mW,5800,,,,,manual,Set the transmitter to 200 mW,
CSV
"$simulator" --link "$tmp/meter" --rate 50 --seed 9 >"$tmp/plan-commands" 2>"$tmp/plan-simulator.log" &
pids+=("$!")
wait_for 5000 "line of the simulated meter" test -L "$tmp/meter"
for plan in pass low manual; do
    "$logger" --port "$tmp/meter" --plan "$tmp/$plan.csv" --results "$tmp/$plan-results.csv" 2>"$tmp/plan-$plan.log"
    echo $? >"$tmp/plan-$plan.status"
done
[ "$(cat "$tmp/plan-pass.status")" = 0 ] || fail "a plan whose steps all passed exited with $(cat "$tmp/plan-pass.status")"
[ "$(cat "$tmp/plan-low.status")" = 3 ] || fail "a plan with a LOW step exited with $(cat "$tmp/plan-low.status")"
[ "$(cat "$tmp/plan-manual.status")" = 2 ] || fail "a plan with a manual step exited with $(cat "$tmp/plan-manual.status")"
grep -q '^pass,name,frequency_mhz,count,mean_dbm' "$tmp/low-results.csv" || fail "no results header"
grep -q ',far,433,.*,LOW,' "$tmp/low-results.csv" || fail "the LOW step is not in the results"
[ "$(grep -c 'peak\|side\|far' "$tmp/plan-low.log")" -ge 2 ] || fail "no line a step on standard error"
ok "--plan: exit 0 when every step passed, 3 with a LOW step, 2 for a manual step"

# ---- readings published to a broker
if command -v mosquitto >/dev/null; then
    broker_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" >"$tmp/mosquitto.conf"
    mosquitto -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
    pids+=("$!")
    wait_for 10000 "broker on port $broker_port" bash -c "exec 3<>/dev/tcp/127.0.0.1/$broker_port" 2>/dev/null
    mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'site/meter1/reading' -W 120 >"$tmp/published.txt" &
    sub=$!
    pids+=("$sub")
    XDG_DATA_HOME=$tmp/data "$logger" --port "$tmp/meter" --publish "mqtt://127.0.0.1:$broker_port/site/meter1" \
        --frequency 2400 >"$tmp/publish.log" 2>&1 &
    publisher=$!
    pids+=("$publisher")
    # Readings that came before the connect's command have no frequency yet;
    # those after it carry the one sent.
    wait_for 60000 "reading at the broker with its frequency" grep -q '"frequency_mhz":2400' "$tmp/published.txt"
    kill -TERM "$publisher"
    wait "$publisher" || fail "the publishing logger exited with $? after SIGTERM"
    ok "--publish: readings reach the broker as JSON"
else
    fail "mosquitto is not installed"
fi
