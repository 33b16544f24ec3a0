/*
 * Claims a tty for one receiver, powers the receiver from an output of that tty and reads its
 * pulses from a modem input. open() takes the port in stages: descriptor, terminal check,
 * exclusive use, settings, then supply. release() undoes these in reverse order and also runs from
 * the destructor and at the start of each open(). The reading methods work on the descriptor that
 * open() leaves in fd_, so they need an open line.
 */
#include "refclock/daemon/serial_line.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace refclock {
namespace {

const char* hintFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "add the user to the 'dialout' group, or run as root";
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "not there: unplugged, or another name";
    case EBUSY:
      return "another program has the port open";
    default:
      return "check the device";
  }
}

// Anything but Dtr gives RTS, so callers must have ruled out Txd and None first.
int outputBit(Power power) { return power == Power::Dtr ? TIOCM_DTR : TIOCM_RTS; }

}  // namespace

// stat() follows symbolic links, so a link is judged by its target. A failed stat() gives "",
// which leaves a path that is not there yet open to a later try.
std::string SerialLine::neverAPort(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return "";
  if (S_ISREG(status.st_mode)) return "it is a regular file, not a serial port";
  if (S_ISDIR(status.st_mode)) return "it is a directory, not a serial port";
  if (S_ISFIFO(status.st_mode)) return "it is a FIFO, not a serial port";
  if (S_ISSOCK(status.st_mode)) return "it is a socket, not a serial port";
  if (S_ISBLK(status.st_mode)) return "it is a block device, not a serial port";
  // sysfs names a character device's class, here without opening it (which could raise DTR).
  std::string link = "/sys/dev/char/" + std::to_string(major(status.st_rdev)) + ":" +
                     std::to_string(minor(status.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  // readlink() adds no terminator, so one byte is kept back for it. Without a sysfs entry the
  // answer is "", and the isatty() check in open() decides.
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  const char* name = strrchr(target, '/');
  name = name != nullptr ? name + 1 : target;
  if (strcmp(name, "tty") == 0) return "";
  return std::string("it is a ") + name + " device, not a terminal, so not a serial port";
}

SerialLine::SerialLine(Power power, Input input, bool invert)
    : power_(power), input_(input), invert_(invert) {}

SerialLine::~SerialLine() { release(); }

bool SerialLine::open(const std::string& path, std::string& why) {
  release();
  path_ = path;
  hopeless_ = false;
  // No controlling terminal, and no wait for carrier on open.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, because building the message could change errno before both of its uses.
    int error = errno;
    why = std::string("cannot open ") + path + ": " + strerror(error) + " (" + hintFor(error) + ")";
    return false;
  }
  // A character device that is no terminal, such as /dev/null, never becomes one.
  if (!isatty(fd)) {
    why = "cannot use " + path + ": it is not a terminal, so not a serial port";
    // Set only here: after the other failures hopeless_ stays false, so the caller may try again.
    hopeless_ = true;
    ::close(fd);
    return false;
  }
  if (ioctl(fd, TIOCEXCL) != 0) {
    why = std::string("cannot take ") + path + " for exclusive use: " + strerror(errno);
    ::close(fd);
    return false;
  }
  // From here release() can undo the work; the failures above had to close the local descriptor
  // themselves.
  fd_ = fd;
  if (tcgetattr(fd, &saved_) == 0) {
    termios local = saved_;
    // CLOCAL: a falling carrier must never hang up the line or signal us; DCD is data here.
    local.c_cflag |= CLOCAL;
    // With HUPCL set, the last close would lower the modem control lines.
    local.c_cflag &= static_cast<tcflag_t>(~HUPCL);
    // Refused, the line keeps its settings, and there is nothing to give back on release.
    termiosSaved_ = tcsetattr(fd, TCSANOW, &local) == 0;
    if (!termiosSaved_) {
      noClocal_.raise(std::string("cannot set CLOCAL on ") + path + " (" + strerror(errno) +
                      "): a falling carrier may hang the line up; going on without it");
    } else {
      noClocal_.clear(path + " takes CLOCAL again");
    }
  }
  int failed = 0;
  switch (power_) {
    case Power::Txd:
      // The break lasts until TIOCCBRK, which holds the transmit line at its supply level.
      failed = ioctl(fd, TIOCSBRK);
      break;
    case Power::Dtr:
    case Power::Rts: {
      int bit = outputBit(power_);
      failed = ioctl(fd, TIOCMBIS, &bit);
      break;
    }
    case Power::None:
      break;
  }
  if (failed != 0) {
    // The message is built before release(), whose own calls may overwrite errno.
    why = std::string("cannot power the receiver from ") + powerName(power_) + " on " + path +
          ": " + strerror(errno);
    release();
    return false;
  }
  powered_ = power_ != Power::None;
  return true;
}

// Harmless on a closed line. Supply and settings go back while the descriptor is still valid, and
// fd_ = -1 makes a second call do nothing.
void SerialLine::release() {
  if (fd_ < 0) return;
  if (powered_) {
    if (power_ == Power::Txd) {
      ioctl(fd_, TIOCCBRK);
    } else {
      int bit = outputBit(power_);
      ioctl(fd_, TIOCMBIC, &bit);
    }
    powered_ = false;
  }
  if (termiosSaved_) tcsetattr(fd_, TCSANOW, &saved_);
  termiosSaved_ = false;
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

std::string SerialLine::driver() const {
  char resolved[PATH_MAX];
  // Resolves links first, since sysfs knows only the kernel's name: a link to /dev/ttyUSB0 is
  // looked up as ttyUSB0.
  if (realpath(path_.c_str(), resolved) == nullptr) return "";
  const char* name = strrchr(resolved, '/');
  name = name != nullptr ? name + 1 : resolved;
  std::string link = std::string("/sys/class/tty/") + name + "/device/driver";
  char target[PATH_MAX];
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "";
  target[length] = '\0';
  const char* base = strrchr(target, '/');
  return base != nullptr ? base + 1 : target;
}

int SerialLine::inputBit() const {
  switch (input_) {
    case Input::Cts:
      return TIOCM_CTS;
    case Input::Dsr:
      return TIOCM_DSR;
    case Input::Ri:
      return TIOCM_RNG;
    case Input::Dcd:
      break;
  }
  return TIOCM_CAR;
}

bool SerialLine::readLines(int& bits) const { return ioctl(fd_, TIOCMGET, &bits) == 0; }

// The count runs on from before open(), so only differences between two readings mean anything. A
// full DCD, CTS or DSR pulse normally adds 2, one for each edge, while RI normally counts one edge
// only. On failure `count` is left untouched.
bool SerialLine::readChanges(long& count) const {
  serial_icounter_struct counts{};
  if (ioctl(fd_, TIOCGICOUNT, &counts) != 0) return false;
  switch (input_) {
    case Input::Cts:
      count = counts.cts;
      break;
    case Input::Dsr:
      count = counts.dsr;
      break;
    case Input::Ri:
      count = counts.rng;
      break;
    case Input::Dcd:
      count = counts.dcd;
      break;
  }
  return true;
}

}  // namespace refclock
