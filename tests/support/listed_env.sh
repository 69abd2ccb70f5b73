#!/bin/bash
# Runs a command with an environment built from a list, never a copy of the caller's: every test
# CTest runs is started through it (tests/CMakeLists.txt).
#
#   listed_env.sh [NAME=VALUE | NAME]... -- COMMAND [ARGUMENTS...]
#
# NAME=VALUE sets NAME; NAME alone passes on the caller's NAME, when it has one (the sanitizers'
# options a preset sets, a seed a developer chose, the test run's mark).
set -euo pipefail
listed=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
    *=*) listed+=("$1") ;;
    *) [ -z "${!1+set}" ] || listed+=("$1=${!1}") ;;
    esac
    shift
done
[ $# -gt 1 ] || { echo "usage: listed_env.sh [NAME=VALUE | NAME]... -- COMMAND..." >&2; exit 2; }
shift
exec /usr/bin/env -i "${listed[@]}" "$@"
