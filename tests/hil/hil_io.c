// SPDX-License-Identifier: GPL-2.0-or-later
/* hil-io: the guest side's two port writes.
 *
 *   hil-io mark BASE V...  write each byte V to the Features register (BASE+1)
 *                          of the IDE channel at BASE, one after the other
 *   hil-io exit N          write N to the debug-exit port F4h: QEMU ends with
 *                          status (N << 1) | 1
 *
 * The marks bracket a run in QEMU's trace of IDE register accesses. They go
 * to the channel the run does not use, and Features holds its value without
 * starting anything, so they cannot change what the program sees. Numbers
 * are taken in C notation (0x... for hexadecimal). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>

static unsigned long number(const char *text, unsigned long limit) {
  char *end = NULL;
  unsigned long value = strtoul(text, &end, 0);
  if (*text == '\0' || *end != '\0' || value > limit) {
    fprintf(stderr, "hil-io: bad number \"%s\"\n", text);
    exit(2);
  }
  return value;
}

static void allow(unsigned long port) {
  if (ioperm(port, 1, 1) != 0) {
    perror("hil-io: ioperm");
    exit(1);
  }
}

int main(int argc, char **argv) {
  if (argc >= 4 && strcmp(argv[1], "mark") == 0) {
    unsigned long features = number(argv[2], 0xFFF8) + 1;
    allow(features);
    for (int i = 3; i < argc; ++i) outb((unsigned char)number(argv[i], 0xFF), features);
    return 0;
  }
  if (argc == 3 && strcmp(argv[1], "exit") == 0) {
    unsigned char status = (unsigned char)number(argv[2], 0xFF);
    allow(0xF4);
    outb(status, 0xF4);
    /* Only reached when no debug-exit device is present. */
    fprintf(stderr, "hil-io: still running after the exit write\n");
    return 1;
  }
  fprintf(stderr, "usage: hil-io mark BASE V... | hil-io exit N\n");
  return 2;
}
