// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard for a Linux process. The program only discards keystrokes
// inside its flash waits; when standard input is a terminal, the terminal
// is switched to deliver each key at once and without echo the first time
// the program looks, and put back at exit. Signals from the terminal
// (Ctrl-C) stay on. Any other standard input never has a key waiting, nor
// does a terminal the process does not have in the foreground: the run
// ignores SIGTTOU and SIGTTIN, and would otherwise take the terminal from
// the shell that has it.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/linux.h"
#include "platform/platform.h"

namespace qulflash {
namespace platform {

namespace {

BYTE _fgTerminalChecked = FALSE;
BYTE _fgTerminal = FALSE;
BYTE _fgTerminalChanged = FALSE;
termios _rOldTerminal {};

BYTE fgKeyboard() {
  if (!_fgTerminalChecked) {
    _fgTerminalChecked = TRUE;
    // A terminal that is not the process's controlling one has no
    // foreground to take.
    const pid_t iForeground = tcgetpgrp(STDIN_FILENO);
    _fgTerminal = (isatty(STDIN_FILENO) && (iForeground < 0 || iForeground == getpgrp())) ? TRUE : FALSE;
    if (_fgTerminal && tcgetattr(STDIN_FILENO, &_rOldTerminal) == 0) {
      termios rRaw = _rOldTerminal;
      rRaw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      rRaw.c_cc[VMIN] = 1;
      rRaw.c_cc[VTIME] = 0;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &rRaw) == 0) _fgTerminalChanged = TRUE;
    }
  }
  return _fgTerminal;
}

}  // namespace

namespace lnx {
void RestoreTerminal() {
  if (_fgTerminalChanged) tcsetattr(STDIN_FILENO, TCSANOW, &_rOldTerminal);
  _fgTerminalChanged = FALSE;
}
}  // namespace lnx

BYTE fgKeyWaiting() {
  if (!fgKeyboard()) return FALSE;
  pollfd rPoll {};
  rPoll.fd = STDIN_FILENO;
  rPoll.events = POLLIN;
  return poll(&rPoll, 1, 0) == 1 && (rPoll.revents & POLLIN) ? TRUE : FALSE;
}

BYTE bReadKey() {
  if (!fgKeyboard()) return 0;
  unsigned char bKey = 0;
  if (read(STDIN_FILENO, &bKey, 1) != 1) return 0;
  return bKey;
}

}  // namespace platform
}  // namespace qulflash
