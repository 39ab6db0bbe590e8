#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# /init of the test guest: runs one qulflash command line and hands the
# result to the host, then ends QEMU with the program's exit status.
#
# The kernel command line carries the run: hil_args (the program's
# arguments) and hil_mark (the base port of the IDE channel the run does not
# use, for the trace marks). Everything the host reads comes between marker
# lines on the serial console; the program's output is passed as base64 so
# that its backspaces and carriage returns arrive unchanged, whatever the
# terminal does with them.
/bin/busybox --install -s /bin
export PATH=/bin
# /run/lock: where the program locks the IDE channel it works.
mkdir -p /proc /sys /dev /tmp /run/lock
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null

echo "HIL-READY"
# shellcheck disable=SC2086  # the arguments are meant to split
hil-io mark "$hil_mark" 0x51 0x4C 0x46 || echo "HIL-MARK-FAILED"
/bin/qulflash $hil_args </dev/console >/tmp/stdout 2>/tmp/stderr
status=$?
hil-io mark "$hil_mark" 0x45 0x4E 0x44 || echo "HIL-MARK-FAILED"

echo "HIL-STDOUT-BEGIN"
base64 /tmp/stdout
echo "HIL-STDOUT-END"
echo "HIL-STDERR-BEGIN"
base64 /tmp/stderr
echo "HIL-STDERR-END"
echo "HIL-STATUS $status"
hil-io exit "$status"
echo "HIL-EXIT-FAILED"
poweroff -f
