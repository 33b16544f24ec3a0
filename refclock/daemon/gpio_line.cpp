/*
 * Turns a GPIO line's kernel edge events into LineEvents placed on both clocks. open() takes the
 * chip, then the supply line, then the input, and unwinds through release() when a step fails;
 * start() then resets the sequence and silence bookkeeping before the first next(). next() hands
 * on queued edges first, and only with the queue empty looks for a stop, then for silence, and
 * then waits in the kernel for more. The level last handed on is set by open() and moved by
 * next(), so an Edge event is always a change from it.
 */
#include "refclock/daemon/gpio_line.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "refclock/daemon/clocks.h"
#include "refclock/daemon/event_log.h"
#include "refclock/daemon/stop_signal.h"

namespace refclock {
namespace {

// User space has no errno name for this one, so request() compares with the number and words the
// message itself.
constexpr int kNotSupported = 524;

const char* hintFor(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "add the user to the 'gpio' group, or give the chip a group by a device rule";
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "not there: another name, or its driver not loaded";
    default:
      return "check the device";
  }
}

// AsFound adds no flag and so leaves the pull alone; None is a request of its own, which switches
// the pull off.
uint64_t biasFlag(Bias bias) {
  switch (bias) {
    case Bias::PullUp:
      return GPIO_V2_LINE_FLAG_BIAS_PULL_UP;
    case Bias::PullDown:
      return GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN;
    case Bias::None:
      return GPIO_V2_LINE_FLAG_BIAS_DISABLED;
    case Bias::AsFound:
      break;
  }
  return 0;
}

// Digits alone make an offset: "17" is a number, while "GPIO17" and "-1" are looked up as names.
bool isNumber(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Line info for `offset`; false where the kernel has no uAPI v2 or no such line.
bool lineInfo(int chip, uint32_t offset, gpio_v2_line_info& info) {
  // The kernel refuses a request whose padding is not zero, so the whole struct is cleared before
  // the offset goes in.
  info = gpio_v2_line_info{};
  info.offset = offset;
  return ioctl(chip, GPIO_V2_GET_LINEINFO_IOCTL, &info) == 0;
}

// Back at -1, a descriptor is not closed twice by a second release(), and isOpen() and powered()
// turn false.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// The options are copied, but `stop` is held by reference and must outlive this object.
GpioLine::GpioLine(const Options& options, StopSignal& stop) : options_(options), stop_(stop) {}

GpioLine::~GpioLine() { release(); }

std::string GpioLine::wiring() const {
  std::string text = "pulses on line " + options_.line;
  if (options_.invert) text += " inverted";
  if (options_.bias != Bias::AsFound) text += std::string(", bias ") + biasName(options_.bias);
  text += options_.powerLine >= 0 ? ", power on line " + std::to_string(options_.powerLine)
                                  : ", power not switched";
  return text;
}

std::string GpioLine::lineName(uint32_t offset) const {
  gpio_v2_line_info info;
  std::string name = "line " + std::to_string(offset);
  if (chipFd_ >= 0 && lineInfo(chipFd_, offset, info) && info.name[0] != '\0') {
    name += std::string(" (") + info.name + ")";
  }
  return name;
}

// Goes from the widest cause to the narrowest: not a GPIO chip, no uAPI v2, no such supply line,
// no such input. `offset_` is written only on success.
bool GpioLine::resolveLine(int chip, std::string& why) {
  gpiochip_info chipInfo{};
  if (ioctl(chip, GPIO_GET_CHIPINFO_IOCTL, &chipInfo) != 0) {
    why = options_.device + " is not a GPIO chip (" + strerror(errno) + ")";
    return false;
  }
  gpio_v2_line_info info;
  if (chipInfo.lines > 0 && !lineInfo(chip, 0, info) && (errno == EINVAL || errno == ENOTTY)) {
    why = "the kernel has no GPIO character device uAPI v2 for " + options_.device +
          " (Linux 5.10 and later have it): sigclkd cannot read its lines";
    return false;
  }
  // A chip of 54 lines gives "54 lines are 0 to 53"; the signed cast keeps a chip of 0 lines from
  // wrapping round to a huge number.
  std::string range = std::to_string(chipInfo.lines) + " lines are 0 to " +
                      std::to_string(static_cast<long>(chipInfo.lines) - 1);
  if (options_.powerLine >= 0 && static_cast<uint32_t>(options_.powerLine) >= chipInfo.lines) {
    why = options_.device + " has no line " + std::to_string(options_.powerLine) +
          " for --power-line: its " + range;
    return false;
  }
  if (isNumber(options_.line)) {
    // Too many digits make strtoul() return ULONG_MAX, which the range check then refuses.
    unsigned long offset = strtoul(options_.line.c_str(), nullptr, 10);
    if (offset >= chipInfo.lines) {
      why = options_.device + " has no line " + options_.line + ": its " + range;
      return false;
    }
    offset_ = static_cast<uint32_t>(offset);
    return true;
  }
  // The first match wins where two lines share a name, and a line whose info cannot be read is
  // passed over.
  for (uint32_t offset = 0; offset < chipInfo.lines; ++offset) {
    if (lineInfo(chip, offset, info) && options_.line == info.name) {
      offset_ = offset;
      return true;
    }
  }
  why = options_.device + " has no line named '" + options_.line + "': give its offset (its " +
        range + "), or a name that line info gives";
  return false;
}

int GpioLine::request(int chip, uint32_t offset, uint64_t flags, std::string& why) {
  gpio_v2_line_request request{};
  request.offsets[0] = offset;
  request.num_lines = 1;
  snprintf(request.consumer, sizeof request.consumer, "sigclkd");
  request.config.flags = flags;
  if ((flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0) {
    // The level travels with the request, so the line is high from the moment it is granted. Bit 0
    // of values and mask stands for offsets[0].
    request.config.num_attrs = 1;
    request.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    request.config.attrs[0].attr.values = 1;
    request.config.attrs[0].mask = 1;
  }
  // No debounce attribute: a debounced edge would be stamped only after the debounce period.
  if (ioctl(chip, GPIO_V2_GET_LINE_IOCTL, &request) == 0) return request.fd;
  int error = errno;
  gpio_v2_line_info info;
  if (error == EBUSY && lineInfo(chip, offset, info)) {
    std::string holder = info.consumer[0] != '\0' ? std::string("'") + info.consumer + "'"
                                                  : std::string("another program");
    why = lineName(offset) + " of " + options_.device + " is held by " + holder +
          ": stop it, or choose another line";
  } else {
    // ENOTSUPP, the kernel's own number, comes back from a chip that cannot set the bias asked.
    std::string reason =
        error == kNotSupported ? "the chip cannot do that; try another --bias" : strerror(error);
    why = "cannot request " + lineName(offset) + " of " + options_.device + ": " + reason;
  }
  // The calls above may have changed errno, and open() reads it to decide whether to try again
  // without the realtime clock.
  errno = error;
  return -1;
}

bool GpioLine::open(std::string& why, bool& fatal) {
  // Lets open() be called again after a fault without leaking descriptors or keeping edges queued
  // from the old request.
  release();
  fatal = false;
  // No wait for carrier nor a controlling terminal where the path is a serial port by mistake.
  int chip = ::open(options_.device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (chip < 0) {
    int error = errno;
    why = "cannot open " + options_.device + ": " + strerror(error) + " (" + hintFor(error) + ")";
    return false;
  }
  // Stored this early because lineName() needs it. The path has opened by now, so any later
  // failure is reported as fatal.
  chipFd_ = chip;
  fatal = true;
  if (!resolveLine(chip, why)) {
    release();
    return false;
  }
  name_ = lineName(offset_);
  // The command line can compare only the texts; an input given by name has an offset only once
  // resolveLine() has run.
  if (options_.powerLine >= 0 && offset_ == static_cast<uint32_t>(options_.powerLine)) {
    why = "--power-line " + std::to_string(options_.powerLine) + " is the pulse input itself, " +
          name_;
    release();
    return false;
  }
  // The supply is on before the input is requested, so the starting level below is read with the
  // receiver powered.
  if (options_.powerLine >= 0) {
    powerFd_ =
        request(chip, static_cast<uint32_t>(options_.powerLine), GPIO_V2_LINE_FLAG_OUTPUT, why);
    if (powerFd_ < 0) {
      release();
      return false;
    }
  }
  uint64_t flags = GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
                   GPIO_V2_LINE_FLAG_EDGE_FALLING | biasFlag(options_.bias);
  // Has to agree with the request that succeeds: next() uses it to pick the clock that a stamp's
  // age is taken from.
  realtimeStamps_ = true;
  eventFd_ = request(chip, offset_, flags | GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME, why);
  if (eventFd_ < 0 && errno == EINVAL) {
    // Kernels before 5.11 know no realtime event clock: their stamps are CLOCK_MONOTONIC.
    realtimeStamps_ = false;
    eventFd_ = request(chip, offset_, flags, why);
  }
  if (eventFd_ < 0) {
    release();
    return false;
  }
  gpio_v2_line_values values{};
  values.mask = 1;
  ioctl(eventFd_, GPIO_V2_LINE_GET_VALUES_IOCTL, &values);
  // The level that the first edge is judged against. With `invert` a low line is active: false !=
  // true gives true.
  active_ = ((values.bits & 1) != 0) != options_.invert;
  return true;
}

void GpioLine::release() {
  if (powerFd_ >= 0) {
    // Closing the request may leave the line driven as it was: drive it low first.
    gpio_v2_line_values low{};
    low.mask = 1;
    ioctl(powerFd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &low);
  }
  closeFd(powerFd_);
  closeFd(eventFd_);
  closeFd(chipFd_);
  // Edges left over from the closed request must not be handed on after a reopen.
  pendingCount_ = 0;
  pendingNext_ = 0;
}

void GpioLine::start() {
  // Sequence 0 means none seen yet, so a new request's numbers are not compared with the old
  // one's. An old lastChange_ would make the first next() report silence at once.
  lastSequence_ = 0;
  missedCarry_ = 0;
  lastChange_ = readClocks().time;
  logLine("edge source: kernel events on " + options_.device + " " + name_ +
          ", both edges, stamped in " +
          (realtimeStamps_ ? "CLOCK_REALTIME by the kernel"
                           : "CLOCK_MONOTONIC by the kernel, which has no realtime event clock"));
}

LineEvent GpioLine::next() {
  // A pass that returns nothing goes round again: after a skipped edge, an interrupted wait, a
  // timeout or a fresh read.
  for (;;) {
    while (pendingNext_ < pendingCount_) {
      const Pending& edge = pending_[pendingNext_++];
      bool active = edge.rising != options_.invert;
      // The kernel numbers each line's events: a gap is events its buffer had no room for.
      if (lastSequence_ != 0 && edge.sequence > lastSequence_ + 1) {
        // After sequence 7, an edge numbered 10 adds 10 - 7 - 1 = 2, for the lost 8 and 9.
        missedCarry_ += static_cast<int>(edge.sequence - lastSequence_ - 1);
      }
      lastSequence_ = edge.sequence;
      if (active == active_) {
        // Two edges the same way: the one between them was lost.
        ++missedCarry_;
        continue;
      }
      active_ = active;
      lastChange_ = edge.at.time;
      LineEvent event;
      event.kind = LineEvent::Edge;
      event.at = edge.at;
      event.active = active;
      event.missed = missedCarry_;
      missedCarry_ = 0;
      return event;
    }
    LineEvent event;
    if (stop_.stopRequested()) {
      event.kind = LineEvent::Stopped;
      return event;
    }
    EdgeTime now = readClocks();
    // With the last change at 100.0 and the time now 101.2, the wait may last 100.0 + 2.5 - 101.2
    // = 1.3 seconds.
    double quiet = lastChange_ + EdgeWatcher::kSilence - now.time;
    if (quiet <= 0) {
      // Starts a new spell, so a dead line gives one Silence every 2.5 seconds rather than one on
      // every call.
      lastChange_ = now.time;
      event.kind = LineEvent::Silence;
      event.at = now;
      return event;
    }
    pollfd ready = {eventFd_, POLLIN, 0};
    timespec timeout = timespecOf(quiet);
    // A stop that lands before the wait begins is broken by the stop's own timer.
    int count = ppoll(&ready, 1, &timeout, nullptr);
    if (count < 0 && errno == EINTR) continue;
    // The silence test above then decides, and waits out whatever is left if the timeout came
    // early.
    if (count == 0) continue;
    // A descriptor ready without POLLIN has only an error or hang-up to tell; ppoll() sets no
    // errno for that, so ENODEV is reported.
    if (count < 0 || (ready.revents & POLLIN) == 0) {
      event.kind = LineEvent::Gone;
      event.error = count < 0 ? errno : ENODEV;
      return event;
    }
    // As many as pending_ holds, and the queue is empty whenever control gets here, so a read
    // cannot overfill it.
    gpio_v2_line_event events[16];
    ssize_t got = read(eventFd_, events, sizeof events);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      event.kind = LineEvent::Gone;
      event.error = errno;
      return event;
    }
    // The age of each stamp, read off its own clock, places it on the others.
    EdgeTime readAt = readClocks();
    // Read straight after readAt, because time passing between the two reads adds to the ages
    // below.
    MonotonicStamp monotonicNow = realtimeStamps_ ? MonotonicStamp() : readMonotonic();
    pendingCount_ = static_cast<int>(static_cast<size_t>(got) / sizeof events[0]);
    pendingNext_ = 0;
    for (int i = 0; i < pendingCount_; ++i) {
      int64_t stamped = static_cast<int64_t>(events[i].timestamp_ns);
      // An edge stamped 3 ms before the read has an age of 3000000 ns, and both of its times are
      // set back by that much.
      int64_t age = realtimeStamps_
                        ? readAt.realtime.nanosecondsSince(RealtimeStamp::fromNanoseconds(stamped))
                        : monotonicNow.nanosecondsSince(MonotonicStamp::fromNanoseconds(stamped));
      Pending& edge = pending_[i];
      edge.at.time = readAt.time - secondsOf(age);
      edge.at.realtime = readAt.realtime.afterNanoseconds(-age);
      edge.rising = events[i].id == GPIO_V2_LINE_EVENT_RISING_EDGE;
      edge.sequence = events[i].line_seqno;
    }
  }
}

}  // namespace refclock
