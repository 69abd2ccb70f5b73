#!/usr/bin/env bash
# Runs a program that ends by clicking "EXIT" and checks, from outside, that its process ends
# with status 0 within a second of the click.
set -u
program=$1
log=$(mktemp)
trap 'rm -f "$log"' EXIT

"$program" >"$log" 2>&1 &
pid=$!
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

deadline=$(( $(now_ms) + 20000 ))
while ! grep -q "clicking EXIT" "$log"; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(now_ms)" -gt "$deadline" ]; then
        echo "the scenario did not reach EXIT"; cat "$log"; kill -9 "$pid" 2>/dev/null; exit 1
    fi
    sleep 0.01
done
clicked=$(now_ms)
while kill -0 "$pid" 2>/dev/null; do
    if [ $(( $(now_ms) - clicked )) -gt 1000 ]; then
        echo "still running a second after EXIT"; cat "$log"; kill -9 "$pid"; exit 1
    fi
    sleep 0.01
done
wait "$pid"
status=$?
cat "$log"
echo "exit status $status, $(( $(now_ms) - clicked )) ms after EXIT"
[ "$status" -eq 0 ]
