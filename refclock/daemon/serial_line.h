#ifndef SIGCLK_REFCLOCK_DAEMON_SERIAL_LINE_H
#define SIGCLK_REFCLOCK_DAEMON_SERIAL_LINE_H

// The receiver's serial line: its supply on one output and its pulses on one modem input.

#include <sys/ioctl.h>
#include <termios.h>

#include <string>

#include "refclock/daemon/event_log.h"
#include "refclock/daemon/options.h"

namespace refclock {

class SerialLine {
 public:
  SerialLine(Power power, Input input, bool invert);
  ~SerialLine();

  // Why the file at `path` can never be a serial port ("it is a regular file, not a serial
  // port"), or "" when it may be one: a character device, or nothing there yet.
  static std::string neverAPort(const std::string& path);
  // Opens `path`, takes it for exclusive use, keeps carrier from hanging it up and powers the
  // receiver. On failure `why` says what went wrong and the line stays closed; `hopeless` then
  // tells whether trying again could ever help.
  bool open(const std::string& path, std::string& why);
  bool hopeless() const { return hopeless_; }
  // Switches the receiver's supply off, gives the line back its settings and closes it.
  void release();
  bool isOpen() const { return fd_ >= 0; }
  bool powered() const { return powered_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The tty's driver as sysfs names it ("ftdi_sio"), or "" where there is none.
  std::string driver() const;

  // The TIOCM_ bit of the chosen input, and of all four modem inputs.
  int inputBit() const;
  static constexpr int kAllInputs = TIOCM_CAR | TIOCM_CTS | TIOCM_DSR | TIOCM_RNG;
  // Whether the modem lines `bits` show a pulse on the chosen input.
  bool pulseIn(int bits) const { return ((bits & inputBit()) != 0) != invert_; }
  // TIOCMGET; false with errno set when the driver fails.
  bool readLines(int& bits) const;
  // The driver's count of changes on the chosen input (TIOCGICOUNT); false where it keeps none.
  bool readChanges(long& count) const;

 private:
  Power power_;
  Input input_;
  bool invert_;
  int fd_ = -1;
  bool powered_ = false;
  bool hopeless_ = false;
  bool termiosSaved_ = false;
  Fault noClocal_;  // the settings that keep carrier from hanging up the line were refused
  std::string path_;
  termios saved_{};  // as found on open
};

}  // namespace refclock

#endif
