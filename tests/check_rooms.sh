#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The program's includes point down: a file includes its own room and the
# rooms below it only. Top to bottom: driver (the entry), ops (the
# commands), flash and image (chips and images), drivelink (the bus), state
# (the run state), platform. What a lower room needs from a higher one it
# gets as a value in the run state or bound at link time.
#
#   check_rooms.sh SOURCE_DIR
cd "${1:?usage: check_rooms.sh SOURCE_DIR}" || exit 2
rank() {
  case "$1" in
    driver) echo 0 ;;
    ops) echo 1 ;;
    flash | image) echo 2 ;;
    drivelink) echo 3 ;;
    state) echo 4 ;;
    platform) echo 5 ;;
    *) echo - ;;
  esac
}
status=0
files=0
for room in driver ops flash image drivelink state platform; do
  [ -d "$room" ] || { echo "FAIL: no room $room/"; status=1; continue; }
  from=$(rank "$room")
  for f in "$room"/*.h "$room"/*.cpp; do
    [ -f "$f" ] || continue
    files=$((files + 1))
    for inc in $(sed -n 's/^#include "\([a-z_]*\)\/[^"]*".*/\1/p' "$f" | sort -u); do
      to=$(rank "$inc")
      [ "$to" = - ] && continue
      if [ "$to" -lt "$from" ]; then
        echo "FAIL: $f includes $(grep -o "^#include \"$inc/[^\"]*\"" "$f" | sed 's/^#include //' | paste -sd ' '), a room above its own"
        status=1
      fi
    done
  done
done
[ "$files" -gt 0 ] || { echo "FAIL: no source file found"; status=1; }
exit $status
