#!/usr/bin/env bash
# Inside an X session: starts PROGRAM, clicks its "EXIT" button with the mouse and checks that it
# ends with status 0 within a second. WINDOWS is the table of the program's windows that the build
# writes (windows.sh): the main window's caption, and where EXIT sits in it.
#   click_exit.sh PROGRAM WINDOWS
set -u
program=$1
# caption_Form1 and width_Form1, the main window's; place_Form1_Command2, EXIT's.
. "$2"
read -r exit_left exit_top exit_width exit_height <<<"$place_Form1_Command2"
"$program" 2>/dev/null &
pid=$!
window=""
for _ in $(seq 100); do
    window=$(xwininfo -root -tree 2>/dev/null \
        | awk -v caption="\"$caption_Form1\"" 'index($0, caption) && !/ 1x1\+/ {print $1; exit}')
    [ -n "$window" ] && break
    sleep 0.05
done
[ -n "$window" ] || { echo "FAIL: no main window"; kill "$pid"; exit 1; }
sleep 0.5
read -r x y width < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} END {print x, y, w}')
# EXIT's centre, scaled from the table's window to the one on the screen.
click_x=$(( x + width * (exit_left * 2 + exit_width) / (width_Form1 * 2) ))
click_y=$(( y + width * (exit_top * 2 + exit_height) / (width_Form1 * 2) ))
xdotool mousemove "$click_x" "$click_y" click 1
# The click has landed by the time xdotool returns; the program has a second from then, counted
# by the clock, however slowly this loop turns on a busy machine.
# The clock is read before each look at the process, so a slow look counts against the check,
# never for it.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
clicked=$(now_ms)
while now=$(now_ms); kill -0 "$pid" 2>/dev/null; do
    if [ $(( now - clicked )) -gt 1000 ]; then
        echo "FAIL: still running a second after EXIT"
        kill -9 "$pid"
        exit 1
    fi
    sleep 0.01
done
wait "$pid"
status=$?
echo "ended with status $status, $(( $(now_ms) - clicked )) ms after EXIT"
exit "$status"
