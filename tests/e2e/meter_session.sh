#!/usr/bin/env bash
# The real program in a real X window against the simulated meter, driven
# like a user: connect, watch both traces, a quick-set, a scan, close the way a
# window manager does, start again where the window was left.
#
#   bash meter_session.sh PATH/corvanerf PATH/corvanerf-metersim
#
# With CORVANERF_E2E_NETWORK=socket or rfc2217 the program reaches the meter's
# line through ser2net on a free loopback port, by that kind of port name.
set -uo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH/corvanerf PATH/corvanerf-metersim" >&2
    exit 2
fi
program=$(readlink -f "$1")
simulator=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
# Debian's own interpreter: it has python3-xlib, whatever else is first on PATH.
xwin=(/usr/bin/python3 "$here/xwin.py")

Title='RF Corvane OLED 0-8000MHz'
BoxTitle='CorvaneRF'

tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvanerf-e2e.XXXXXX")
bin=$tmp/bin   # a copy of the program, so its link.ini is ours, not the developer's
cwd=$tmp/cwd   # the program's current directory, where monitor.ini goes
commands=$tmp/commands
mkdir -p "$bin" "$cwd" "$tmp/xdg"
chmod 700 "$tmp/xdg"

network=${CORVANERF_E2E_NETWORK:-}
xvfb_pid=
sim_pid=
ser2net_pid=
program_pid=
closing_pid=
failed=0

stop() {
    local pid
    for pid in "$program_pid" "$closing_pid" "$ser2net_pid" "$sim_pid" "$xvfb_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    if [ "$failed" = 1 ]; then
        echo "Screenshots and logs kept in $tmp" >&2
    else
        rm -rf "$tmp"
    fi
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

fail() {
    failed=1
    echo "FAIL: $*" >&2
    if [ -n "${DISPLAY:-}" ]; then
        error_box_shown && echo "An error box captioned $BoxTitle is open; its picture: $tmp/errorbox.png" >&2
        local shown
        for shown in $(xdotool search --onlyvisible --name . 2>/dev/null); do
            echo "Window on screen: '$(xdotool getwindowname "$shown" 2>/dev/null)'" >&2
        done
        import -window root "$tmp/failure.png" 2>/dev/null
    fi
    local log
    for log in program simulator ser2net; do
        if [ -s "$tmp/$log.log" ]; then
            echo "--- $log output (last lines)" >&2
            tail -n 20 "$tmp/$log.log" >&2
        fi
    done
    if [ -e "$commands" ]; then
        echo "--- commands the meter received" >&2
        cat "$commands" >&2
    fi
    exit 1
}

ok() { echo "ok - $*"; }

now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# still_running PID NAME WHAT: fails the test when that process has ended.
still_running() {
    [ -z "$1" ] && return 0
    kill -0 "$1" 2>/dev/null && return 0
    wait "$1"
    fail "the $2 ended (exit status $?) while waiting for $3"
}

# wait_for MS WHAT COMMAND...: runs COMMAND every 50 ms until it succeeds; fails
# the test after MS milliseconds, saying what did not happen. When the program
# or the simulated meter dies meanwhile it fails at once.
wait_for() {
    local limit=$1 what=$2
    shift 2
    local deadline=$(($(now_ms) + limit))
    until "$@"; do
        still_running "$program_pid" program "$what"
        still_running "$sim_pid" "simulated meter" "$what"
        still_running "$xvfb_pid" "X server" "$what"
        [ "$(now_ms)" -ge "$deadline" ] && fail "no $what within $limit ms"
        sleep 0.05
    done
}

command_count() { if [ -e "$commands" ]; then wc -l <"$commands"; else echo 0; fi; }
has_commands() { [ "$(command_count)" -ge "$1" ]; }
command_at() { sed -n "${1}p" "$commands"; }

expect_command() {
    local line=$1 text=$2
    wait_for 3000 "command $text at the meter" has_commands "$line"
    [ "$(command_at "$line")" = "$text" ] ||
        fail "the meter's command $line is '$(command_at "$line")', expected '$text'"
}

# An error box is a window of its own, captioned with the application title.
# Its text cannot be read from outside; its picture is kept instead.
error_box_shown() {
    local box
    box=$(xdotool search --onlyvisible --name "^$BoxTitle\$" 2>/dev/null | head -n 1)
    [ -n "$box" ] || return 1
    import -window "$box" "$tmp/errorbox.png" 2>/dev/null
    return 0
}

no_error_box() { ! error_box_shown || fail "the program shows an error box"; }

# ---- X server, meter, program ----------------------------------------------

start_x() {
    # -noreset: without it the server resets when its last client leaves, and
    # the restarted program can knock during that reset and be refused.
    Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>"$tmp/display" 2>"$tmp/xvfb.log" &
    xvfb_pid=$!
    display_ready() { grep -q '^[0-9]' "$tmp/display"; }
    wait_for 10000 "X server (Xvfb) ready" display_ready
    DISPLAY=:$(head -n 1 "$tmp/display")
    export DISPLAY
    export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$tmp/xdg
    unset WAYLAND_DISPLAY
}

start_simulator() {
    "$simulator" --link "$tmp/meter" --seed 7 >"$commands" 2>"$tmp/simulator.log" &
    sim_pid=$!
    wait_for 5000 "line of the simulated meter at $tmp/meter" test -L "$tmp/meter"
}

# Serves the meter's line with ser2net on a free loopback port; port_name is
# the name the program is given.
port_name=
start_ser2net() {
    local port
    port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local accepter="tcp,127.0.0.1,$port"
    [ "$network" = rfc2217 ] && accepter="telnet(rfc2217),$accepter"
    printf 'connection: &meter\n  accepter: %s\n  connector: serialdev,%s,230400n81,local\n' \
        "$accepter" "$tmp/meter" >"$tmp/ser2net.yaml"
    ser2net -n -d -c "$tmp/ser2net.yaml" >"$tmp/ser2net.log" 2>&1 &
    ser2net_pid=$!
    # Listening, as the socket table says: a probing connection would make
    # ser2net open the line, and hold it a moment after.
    listening() { awk -v a="0100007F:$(printf %04X "$port")" '$2 == a && $4 == "0A" { f = 1 } END { exit !f }' /proc/net/tcp; }
    wait_for 10000 "ser2net listening on port $port" listening
    port_name="$network://127.0.0.1:$port"
}

wid=
window_shown() {
    wid=$(xdotool search --onlyvisible --name "^$Title\$" 2>/dev/null | head -n 1)
    [ -n "$wid" ]
}

start_program() {
    (cd "$cwd" && exec "$bin/corvanerf") >>"$tmp/program.log" 2>&1 &
    program_pid=$!
    wid=
    wait_for 10000 "window titled '$Title'" window_shown
}

X='' Y='' WIDTH='' HEIGHT=''
geometry_is() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    [ "$X,$Y,$WIDTH,$HEIGHT" = "$1" ]
}

expect_place() {
    local want="$1,$2,943,586"
    local deadline=$(($(now_ms) + 3000))
    until geometry_is "$want"; do
        [ "$(now_ms)" -ge "$deadline" ] &&
            fail "the window is at left $X, top $Y, size ${WIDTH}x$HEIGHT; expected left $1, top $2, size 943x586"
        sleep 0.05
    done
}

# click X Y: a left click at that point of the window's client area.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

close_program() {
    "${xwin[@]}" close "$wid" || fail "could not send WM_DELETE_WINDOW to the window"
    closing_pid=$program_pid
    program_pid= # its end is what we wait for now
    ended() { ! kill -0 "$closing_pid" 2>/dev/null; }
    wait_for 5000 "end of the program after WM_DELETE_WINDOW" ended
    wait "$closing_pid"
    local status=$?
    closing_pid=
    [ "$status" = 0 ] || fail "the program ended with exit status $status after WM_DELETE_WINDOW"
}

# ---- Traces on the canvas --------------------------------------------------

# The canvas's inside, in client coordinates: the scroll box at 182, 6,
# 756 x 575, less its 2-pixel sunken border.
Canvas=752x571+184+8
# Each trace's dashed baseline, in its colour, comes with the first reading;
# with the default shifts they lie on these rows. Blacked out, what red and
# blue is left are the samples themselves.
Baselines=(-draw 'line 0,280 751,280' -draw 'line 0,550 751,550')

# count_colour HISTOGRAM HEX: how many pixels of that colour.
count_colour() {
    awk -v hex="#$2" 'toupper(substr($2, 1, 7)) == hex { sub(":", "", $1); n += $1 } END { print n + 0 }' "$1"
}

red='' blue='' dark_grid='' light_grid=''
canvas_shows_traces() {
    import -window "$wid" "$tmp/window.png" 2>/dev/null &&
        convert "$tmp/window.png" -crop "$Canvas" +repage -fill black "${Baselines[@]}" \
            -format %c histogram:info:- | sed 's/([^)]*)//' >"$tmp/histogram" ||
        return 1
    red=$(count_colour "$tmp/histogram" FF0000)
    blue=$(count_colour "$tmp/histogram" 0000FF)
    dark_grid=$(count_colour "$tmp/histogram" 041255)
    light_grid=$(count_colour "$tmp/histogram" 00456A)
    [ "$red" -gt 0 ] && [ "$blue" -gt 0 ] && [ "$dark_grid" -gt 0 ] && [ "$light_grid" -gt 0 ]
}

# ---- The session -----------------------------------------------------------

start_x
start_simulator
port_name=$tmp/meter
case $network in
'') ;;
socket | rfc2217) start_ser2net ;;
*) fail "CORVANERF_E2E_NETWORK is '$network'; socket or rfc2217 expected" ;;
esac
cp "$program" "$bin/corvanerf"
# Only what the setup dialog would give; closing must write the rest.
printf '[ComPort]\r\nPort=%s\r\nBaudRate=Custom\r\nCustomBaudRate=230400\r\n' "$port_name" >"$bin/link.ini"

start_program
expect_place 163 262
no_error_box
ok "the window opens at left 163, top 262 with a 943 x 586 client area"

click $((7 + 6 + 89 / 2)) $((173 + 15 + 21 / 2)) # "Connect to..."
expect_command 1 "\$0433+00.0#"
ok "connecting tells the meter its frequency: \$0433+00.0#"

# Within two seconds of the command the readings must show as both traces.
deadline=$(($(now_ms) + 2000))
until canvas_shows_traces; do
    if [ "$(now_ms)" -ge "$deadline" ]; then
        cp "$tmp/window.png" "$tmp/no-traces.png" 2>/dev/null
        fail "2 s after connecting the canvas holds $red red and $blue blue trace pixels," \
            "$dark_grid + $light_grid grid pixels; colours: $(head -c 600 "$tmp/histogram" | tr -s ' \n' ' ')"
    fi
done
ok "the canvas shows the level trace ($red red pixels) and the amplitude trace ($blue blue) over the grid"

click $((8 + 119 + 41 / 2)) $((433 + 9 + 20 / 2)) # "5800"
expect_command 2 "\$5800+00.0#"
ok "\"5800\" sends \$5800+00.0#"

scan_button() { click $((8 + 9 + 64 / 2)) $((512 + 38 + 24 / 2)); } # "Start Scan" / "Stop Scan"
scan_button
wait_for 4000 "four scan steps at the meter" has_commands 6
scan_button
at_stop=$(command_count)
# One step may have been under way as the click arrived; after that none may
# come. Three periods of the scan timer are enough to see one.
sleep 1.5
after_stop=$(command_count)
[ "$after_stop" -le $((at_stop + 1)) ] ||
    fail "the meter got $((after_stop - at_stop)) commands in the 1.5 s after \"Stop Scan\""
for ((line = 3; line <= after_stop; line++)); do
    expected="\$$((400 + (line - 3) * 200))+00.0#"
    [ "$(command_at "$line")" = "$expected" ] ||
        fail "scan step $((line - 2)) sent '$(command_at "$line")', expected '$expected'"
done
no_error_box
ok "a scan sends $(sed -n "3,${after_stop}p" "$commands" | tr '\n' ' ')in order and stops on \"Stop Scan\""

# Moving the window is the window manager's part; with none, do it here.
xdotool windowmove "$wid" 50 100
expect_place 50 100
close_program
printf 'Top:          100\r\nLeft:         50\r\n' >"$tmp/monitor.expected"
cmp -s "$tmp/monitor.expected" "$cwd/monitor.ini" ||
    fail "monitor.ini after closing: $(od -c "$cwd/monitor.ini" 2>&1 | head -n 4)"
printf '[ComPort]\nPort=%s\nBaudRate=Custom\nCustomBaudRate=230400\nStopBits=1\nDataBits=8\nParity=None\nFlowControl=None\n' \
    "$port_name" >"$tmp/link.expected"
tr -d '\r' <"$bin/link.ini" | grep -v '^$' | cmp -s "$tmp/link.expected" - ||
    fail "link.ini after closing:"$'\n'"$(cat "$bin/link.ini")"
ok "closing like a window manager writes monitor.ini (top 100, left 50) and link.ini"

start_program
expect_place 50 100
no_error_box
ok "a second start from the same directory opens the window where it was closed"
close_program
cmp -s "$tmp/monitor.expected" "$cwd/monitor.ini" ||
    fail "monitor.ini after the second close: $(od -c "$cwd/monitor.ini" 2>&1 | head -n 4)"
ok "the second close writes the same place again"
