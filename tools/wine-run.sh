#!/bin/sh
# Runs a Windows program under wine as the tests do: in the wine prefix
# ZEMBRATI_WINEPREFIX (made on first use), quietly, with wine's output sent
# to a file and shown afterwards (through a pipe, each start of wine takes
# seconds).
#   ZEMBRATI_WINEPREFIX=DIR tools/wine-run.sh PROGRAM.exe ARGS...
set -e
: "${ZEMBRATI_WINEPREFIX:?the wine prefix to use}"
export WINEPREFIX="$ZEMBRATI_WINEPREFIX" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  flock "$WINEPREFIX/.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wine wineboot -i > "$WINEPREFIX/boot.log" 2>&1' || true
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A start that meets the wine server as it shuts down fails with wine's own
# complaint ("wine client error: ...", "wine: ...") or, on a busy machine,
# with nothing said at all: it is tried again (a program that fails so for
# good fails so each time).
for try in 1 2 3; do
  status=0
  wine "$@" > "$log" 2>&1 || status=$?
  [ $status -ne 0 ] && { grep -q '^wine' "$log" || [ ! -s "$log" ]; } || break
done
cat "$log"
exit $status
