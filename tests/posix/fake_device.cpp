// A test double for sigclk on Linux, loaded with LD_PRELOAD. It hands the program a
// pseudo-terminal for the serial device, answers the modem ioctls from a DCF77 signal in real
// time (carrier only while break is set), and keeps every clock setting away from the real clock,
// recording it instead.
//
//   SIGCLK_FAKE_DEVICE  path the program opens for the port (e.g. /dev/sigclk-fake)
//   SIGCLK_FAKE_SIGNAL  clean (default): the signal for true time now | none | stuck |
//                       hour25: true time now but for an hour of 25, with its parity right
//   SIGCLK_FAKE_STATION dcf77 (default) | msf | wwvb | jjy: the station whose signal it gives
//   SIGCLK_FAKE_CLOCK   accept (default) | refuse: clock setting fails with EPERM
//   SIGCLK_FAKE_AT      true time when the program starts, UTC seconds since 1970 (default: the
//                       real time); true time then runs on at the real rate
//   SIGCLK_FAKE_SKEW    seconds by which the program's clock runs ahead of true time (default 0)
//   SIGCLK_FAKE_LOG     file that receives one line per event, with the true time in ns:
//                       "open", "break on", "break off", "settime REQUESTED TRUE", "key NAME"
//   SIGCLK_FAKE_KEYS    for DOSBox: keys typed through SDL_PollEvent, "KEY@WHEN,...", KEY esc,
//                       ctrl-c or ctrl-break, WHEN seconds after break is first set, or "mark+S": S
//                       seconds after the first minute mark after that
//   SIGCLK_FAKE_GAPS    for DOSBox: a file that receives "gap MS TRUE" for every pause of more than
//                       100 ms between two reads of the modem lines while break is set, ending at
//                       true time TRUE in ns: DOSBox reads them all the time, so such a pause
//                       means it was held up, and its emulated clock fell behind by about as much
//   SIGCLK_FAKE_HANDOVER  for wine: a file in which the process that opens the device (wineserver,
//                       through the prefix's dosdevices/com1 link to SIGCLK_FAKE_DEVICE) notes the
//                       pseudo-terminal it made, so that the program it hands the descriptor to
//                       knows the descriptor for the device
//
// For sigclkd, which may also power the receiver from DTR or RTS (logged as "dtr on" and so on):
//   SIGCLK_FAKE_AHEAD     seconds the receiver runs ahead of the system clock (default 0)
//   SIGCLK_FAKE_INPUT     dcd (default) | cts: the modem input that carries the pulses
//   SIGCLK_FAKE_POLARITY  normal (default) | inverted: the input is low during a pulse
//   SIGCLK_FAKE_WAIT      wake (default): TIOCMIWAIT ends at each edge | refuse: EINVAL |
//                         never: it ends only for a signal | late: the pulse of second 30
//                         of every third minute (UTC minute divisible by 3) wakes it only after it
//                         has ended, two edges at once, as TIOCGICOUNT shows
//   SIGCLK_FAKE_UNPLUGGED a file; while it exists the device is gone (open: ENOENT, ioctl: EIO)
//   SIGCLK_FAKE_QUIET     a file; while it exists the receiver has lost the signal: no pulses
//   SIGCLK_FAKE_FAIL      calls that fail, a comma-separated list: socket (EMFILE), tcsetattr
//                         on the device (EIO), timer_create (EAGAIN)
//   SIGCLK_FAKE_LATE      a file; while it exists every pulse comes 100 ms later, as when a
//                         receiver's phase jumps
//
// For sigclkd on a GPIO chip's character device (uAPI v2), whose 28 lines are named GPIO0 to
// GPIO27; the receiver's pulses are on line 17, with SIGCLK_FAKE_AHEAD and _POLARITY as above:
//   SIGCLK_FAKE_GPIOCHIP     path the program opens for the chip (e.g. /dev/gpiochip7); while
//                            SIGCLK_FAKE_UNPLUGGED exists it is gone (open: ENOENT, read: ENODEV)
//   SIGCLK_FAKE_GPIO_KERNEL  realtime (default): events stamped in CLOCK_REALTIME on request |
//                            monotonic: the realtime flag refused (EINVAL), stamps in
//                            CLOCK_MONOTONIC | v1: no uAPI v2 (its ioctls EINVAL)
//   SIGCLK_FAKE_GPIO_HELD    "OFFSET:CONSUMER": that line is held by another program (EBUSY)
//   SIGCLK_FAKE_GPIO_POWER   the line whose high output powers the receiver (default: always
//                            powered); its changes are logged as "line N on" and "line N off"
//   SIGCLK_FAKE_GPIO_DELAY   seconds: events become readable up to this long after their edge
//                            (0 to all of it, varying from event to event); their stamps are the
//                            edges' own

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "sim/dcf77.h"
#include "sim/stations.h"

namespace {

using OpenFunction = int (*)(const char*, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using ClockGetFunction = int (*)(clockid_t, timespec*);

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int fakeFd_ = -1;
int masterFd_ = -1;
bool breakOn_ = false;
int controlLines_ = 0;  // TIOCM_DTR and TIOCM_RTS as the program set them
int64_t firstBreakAt_ = 0;

int64_t nanosecondsOf(const char* variable) {
  const char* text = getenv(variable);
  return text != nullptr ? static_cast<int64_t>(strtold(text, nullptr) * 1e9L) : 0;
}

// What the program believes the clock reads, minus the truth.
int64_t clockOffset_ = nanosecondsOf("SIGCLK_FAKE_SKEW");

int64_t realNanoseconds() {
  static ClockGetFunction clockGet = real<ClockGetFunction>("clock_gettime");
  timespec now;
  clockGet(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t trueNanoseconds() {
  static const int64_t shift =
      getenv("SIGCLK_FAKE_AT") != nullptr ? nanosecondsOf("SIGCLK_FAKE_AT") - realNanoseconds() : 0;
  return realNanoseconds() + shift;
}

void log(const char* what, int64_t requested = 0) {
  const char* path = getenv("SIGCLK_FAKE_LOG");
  if (path == nullptr) return;
  static OpenFunction openFile = real<OpenFunction>("open");
  int fd = openFile(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[128];
  int length = requested != 0 ? snprintf(line, sizeof line, "%s %lld %lld\n", what,
                                         static_cast<long long>(requested),
                                         static_cast<long long>(trueNanoseconds()))
                              : snprintf(line, sizeof line, "%s %lld\n", what,
                                         static_cast<long long>(trueNanoseconds()));
  if (write(fd, line, static_cast<size_t>(length)) < 0) {
  }
  close(fd);
}

// The device's own path, or a symbolic link to it (wine's dosdevices/com1).
bool isFakePath(const char* path) {
  const char* fake = getenv("SIGCLK_FAKE_DEVICE");
  if (fake == nullptr || path == nullptr) return false;
  if (strcmp(path, fake) == 0) return true;
  char target[256];
  ssize_t length = readlink(path, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return strcmp(target, fake) == 0;
}

void noteHandover(int fd) {
  const char* path = getenv("SIGCLK_FAKE_HANDOVER");
  struct stat device;
  if (path == nullptr || fstat(fd, &device) != 0) return;
  FILE* note = fopen(path, "w");
  if (note == nullptr) return;
  fprintf(note, "%llu\n", static_cast<unsigned long long>(device.st_rdev));
  fclose(note);
}

// For SIGCLK_FAKE_GAPS: called at each read of the modem lines.
void noteGap() {
  const char* path = getenv("SIGCLK_FAKE_GAPS");
  if (path == nullptr) return;
  static int64_t lastRead = 0;
  int64_t now = realNanoseconds();
  if (breakOn_ && lastRead != 0 && now - lastRead > 100000000) {
    if (FILE* gaps = fopen(path, "a")) {
      fprintf(gaps, "gap %lld %lld\n", static_cast<long long>((now - lastRead) / 1000000),
              static_cast<long long>(trueNanoseconds()));
      fclose(gaps);
    }
  }
  lastRead = breakOn_ ? now : 0;
}

// Whether `fd` is the device: opened here, or opened by another process and handed over.
bool isFakeFd(int fd) {
  if (fd < 0) return false;
  if (fd == fakeFd_) return true;
  const char* path = getenv("SIGCLK_FAKE_HANDOVER");
  if (fakeFd_ >= 0 || path == nullptr) return false;
  FILE* note = fopen(path, "r");
  if (note == nullptr) return false;
  unsigned long long noted = 0;
  bool read = fscanf(note, "%llu", &noted) == 1;
  fclose(note);
  struct stat device;
  if (!read || fstat(fd, &device) != 0 || !S_ISCHR(device.st_mode) || device.st_rdev != noted) {
    return false;
  }
  fakeFd_ = fd;
  return true;
}

int openFake(int flags, OpenFunction openFile) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  int fd = openFile(ptsname(master), flags | O_NOCTTY);
  if (fd < 0) return -1;
  masterFd_ = master;
  fakeFd_ = fd;
  noteHandover(fd);
  log("open");
  return fd;
}

bool envIs(const char* name, const char* value) {
  const char* set = getenv(name);
  return set != nullptr && strcmp(set, value) == 0;
}

// Whether SIGCLK_FAKE_FAIL names `call`; if so errno is set to `error`.
bool failing(const char* call, int error) {
  const char* list = getenv("SIGCLK_FAKE_FAIL");
  if (list == nullptr) return false;
  size_t length = strlen(call);
  for (const char* at = list; *at != '\0'; at += strcspn(at, ",")) {
    if (*at == ',') ++at;
    if (strncmp(at, call, length) == 0 && (at[length] == ',' || at[length] == '\0')) {
      errno = error;
      return true;
    }
  }
  return false;
}

constexpr int64_t kSecond = 1000000000;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

bool fileExists(const char* variable) {
  const char* path = getenv(variable);
  struct stat info;
  return path != nullptr && stat(path, &info) == 0;
}

// The receiver's clock: true time plus SIGCLK_FAKE_AHEAD, 100 ms less while SIGCLK_FAKE_LATE is.
int64_t signalNanoseconds(int64_t trueTime) {
  static int64_t ahead = -1;
  if (ahead < 0) {
    const char* set = getenv("SIGCLK_FAKE_AHEAD");
    ahead = set != nullptr ? static_cast<int64_t>(atof(set) * 1e9 + 0.5) : 0;
  }
  return trueTime + ahead - (fileExists("SIGCLK_FAKE_LATE") ? 100000000 : 0);
}

// The station whose signal the receiver gives (SIGCLK_FAKE_STATION, DCF77 by default).
const stations::Signal& signal() {
  static const stations::Signal kSignal = [] {
    stations::Signal signal;
    const char* name = getenv("SIGCLK_FAKE_STATION");
    if (name != nullptr && stations::stationNamed(name))
      signal.station = *stations::stationNamed(name);
    return signal;
  }();
  return kSignal;
}

using Span = std::pair<int64_t, int64_t>;  // a pulse's start and end on the receiver's clock

// The pulses of the second that starts at `second` of the receiver's clock: for DCF77 100 ms for
// a 0 bit, 200 ms for a 1, none for the 59th second; another station's of its shape.
std::vector<Span> secondPulses(int64_t second) {
  int64_t minuteStart = second - ((second % 60) + 60) % 60;
  int ofMinute = static_cast<int>(second - minuteStart);
  static int64_t symbolsFor = -1;
  static std::vector<int> symbols;
  if (symbolsFor != minuteStart) {
    symbols = stations::minuteSymbols(signal(), minuteStart, {});
    if (envIs("SIGCLK_FAKE_SIGNAL", "hour25") && signal().station == stations::Station::kDcf77) {
      dcf77::LegalTime announced = dcf77::legalTimeAt(minuteStart + 60);
      announced.hour = 25;
      std::array<int, 60> bits = dcf77::encodeTelegram(announced, false);
      std::copy(bits.begin(), bits.begin() + 59, symbols.begin());
    }
    symbolsFor = minuteStart;
  }
  int symbol = symbols[static_cast<size_t>(ofMinute)];
  int64_t from = second * kSecond;
  if (symbol == stations::kInCallSign) {
    // The call sign runs on from its first second.
    while (symbols[static_cast<size_t>(ofMinute)] != stations::kCallSign)
      --ofMinute, from -= kSecond;
    symbol = stations::kCallSign;
  }
  std::vector<Span> pulses;
  for (const stations::Piece& p : stations::piecesOf(signal().station, symbol, 0.1, 0.2)) {
    Span span = {from + std::llround(p.from * 1e9), from + std::llround(p.to * 1e9)};
    // Only those within this second: a call sign's gap may run into the next.
    span.first = std::max(span.first, second * kSecond);
    span.second = std::min(span.second, (second + 1) * kSecond);
    if (span.first < span.second) pulses.push_back(span);
  }
  return pulses;
}

// The pulses of seconds `second` - 1 to `second` + 2, one where a pulse runs on into the next
// second (JJY's reduced carrier).
std::vector<Span> pulsesAround(int64_t second) {
  std::vector<Span> pulses;
  for (int64_t s = second - 1; s <= second + 2; ++s) {
    for (const Span& span : secondPulses(s)) {
      if (!pulses.empty() && pulses.back().second == span.first) {
        pulses.back().second = span.second;
      } else {
        pulses.push_back(span);
      }
    }
  }
  return pulses;
}

// The receiver's clock when the signal was last found lost: no edge before it is counted.
int64_t lastQuiet_ = 0;

bool quiet() {
  if (!fileExists("SIGCLK_FAKE_QUIET")) return false;
  lastQuiet_ = signalNanoseconds(trueNanoseconds());
  return true;
}

bool signalMoves() {
  return !envIs("SIGCLK_FAKE_SIGNAL", "none") && !envIs("SIGCLK_FAKE_SIGNAL", "stuck") && !quiet();
}

// The receiver's output now: for DCF77 a pulse at every second mark of true time but the 59th,
// 100 ms for a 0 bit and 200 ms for a 1.
bool carrierNow() {
  if (envIs("SIGCLK_FAKE_SIGNAL", "none") || quiet()) return false;
  if (envIs("SIGCLK_FAKE_SIGNAL", "stuck")) return true;
  int64_t now = signalNanoseconds(trueNanoseconds());
  for (const Span& span : pulsesAround(floorDiv(now, kSecond))) {
    if (span.first <= now && now < span.second) return true;
  }
  return false;
}

// The first edge of the receiver's output after `after`, both on the receiver's clock; whether it
// begins a pulse goes to `starts`.
int64_t edgeAfter(int64_t after, bool* starts) {
  for (int64_t second = floorDiv(after, kSecond);; ++second) {
    for (const Span& span : pulsesAround(second)) {
      if (span.first > after) {
        *starts = true;
        return span.first;
      }
      if (span.second > after) {
        *starts = false;
        return span.second;
      }
    }
  }
}

bool powered() { return breakOn_ || (controlLines_ & (TIOCM_DTR | TIOCM_RTS)) != 0; }

bool unplugged() { return fileExists("SIGCLK_FAKE_UNPLUGGED"); }

int pulseInput() { return envIs("SIGCLK_FAKE_INPUT", "cts") ? TIOCM_CTS : TIOCM_CAR; }

// The modem inputs as TIOCMGET shows them.
int modemLines() {
  bool level = powered() && carrierNow() != envIs("SIGCLK_FAKE_POLARITY", "inverted");
  return TIOCM_DSR | controlLines_ | (level ? pulseInput() : 0);
}

// Edges on the pulse input while powered, as TIOCGICOUNT counts them.
int64_t countedEdges_ = 0;
int64_t countedUpTo_ = 0;  // receiver's clock

void countEdges() {
  int64_t now = signalNanoseconds(trueNanoseconds());
  if (powered() && signalMoves() && countedUpTo_ != 0) {
    bool starts;
    int64_t from = countedUpTo_ > lastQuiet_ ? countedUpTo_ : lastQuiet_;
    for (int64_t edge = edgeAfter(from, &starts); edge <= now; edge = edgeAfter(edge, &starts)) {
      ++countedEdges_;
    }
  }
  countedUpTo_ = now;
}

// Sleeps until the receiver's clock reads `until` (0: for ever), in steps that notice an
// unplugged device, and with `whileQuiet` the end of a lost signal.
int sleepUntil(int64_t until, bool whileQuiet = false) {
  using SleepFunction = int (*)(clockid_t, int, const timespec*, timespec*);
  static SleepFunction sleep = real<SleepFunction>("clock_nanosleep");
  // A wait wakes at the edge, as a modem-status interrupt would, not a timer slack later.
  int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0);
  int result = 0;
  for (;;) {
    if (unplugged()) {
      result = EIO;
      break;
    }
    int64_t now = signalNanoseconds(trueNanoseconds());
    if (until != 0 && now >= until) break;
    if (whileQuiet && !quiet()) break;
    int64_t step = until == 0 || until - now > 200000000 ? 200000000 : until - now;
    int64_t wake = trueNanoseconds() + step;
    timespec at = {static_cast<time_t>(wake / kSecond), static_cast<long>(wake % kSecond)};
    if (sleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      result = EINTR;
      break;
    }
  }
  if (slack > 0) prctl(PR_SET_TIMERSLACK, slack, 0, 0, 0);
  return result;
}

// TIOCMIWAIT: back at the next edge of the pulse input, or only for a signal where no edge comes.
int waitForEdge(int mask) {
  if (envIs("SIGCLK_FAKE_WAIT", "refuse")) return EINVAL;
  bool wakes = !envIs("SIGCLK_FAKE_WAIT", "never") && powered() && signalMoves() &&
               (mask & pulseInput()) != 0;
  if (!wakes && quiet()) {
    // The driver wakes at the first edge once the signal is back.
    int error = sleepUntil(0, true);
    if (error != 0) return error;
    return waitForEdge(mask);
  }
  if (!wakes) return sleepUntil(0);
  bool starts;
  int64_t edge = edgeAfter(signalNanoseconds(trueNanoseconds()), &starts);
  int64_t second = floorDiv(edge, kSecond);
  if (envIs("SIGCLK_FAKE_WAIT", "late") && starts && second % 60 == 30 && (second / 60) % 3 == 0) {
    // Woken late: the pulse has come and gone.
    edge = edgeAfter(edge, &starts) + 10000000;
  }
  int error = sleepUntil(edge);
  // A signal lost meanwhile brings no edge to wake for.
  if (error == 0 && quiet()) return waitForEdge(mask);
  return error;
}

int setClock(int64_t requested) {
  log("settime", requested);
  const char* mode = getenv("SIGCLK_FAKE_CLOCK");
  if (mode != nullptr && strcmp(mode, "refuse") == 0) {
    errno = EPERM;
    return -1;
  }
  clockOffset_ = requested - trueNanoseconds();
  return 0;
}

// The GPIO chip.
constexpr int kChipLines = 28;
constexpr uint32_t kPulseLine = 17;
int chipFd_ = -1;
struct LineRequest {
  int fd = -1;  // an eventfd: never readable, so a real ppoll on it is a sleep with its mask
  uint32_t offset = 0;
  bool output = false;
  bool high = false;
};
LineRequest requests_[4];
int inputFd_ = -1;           // the request of the pulse line, with its edges
int64_t deliveredEdge_ = 0;  // receiver's clock: the last edge handed to a read
uint32_t lineSequence_ = 0;

bool isFakeChip(const char* path) {
  const char* chip = getenv("SIGCLK_FAKE_GPIOCHIP");
  return chip != nullptr && path != nullptr && strcmp(path, chip) == 0;
}

LineRequest* requestOf(int fd) {
  for (LineRequest& request : requests_) {
    if (fd >= 0 && request.fd == fd) return &request;
  }
  return nullptr;
}

// The consumer of a line another program holds, or nullptr.
const char* heldBy(uint32_t offset) {
  static char consumer[GPIO_MAX_NAME_SIZE];
  const char* held = getenv("SIGCLK_FAKE_GPIO_HELD");
  if (held == nullptr || strtoul(held, nullptr, 10) != offset) return nullptr;
  const char* colon = strchr(held, ':');
  snprintf(consumer, sizeof consumer, "%s", colon != nullptr ? colon + 1 : "");
  return consumer;
}

bool gpioPowered() {
  const char* line = getenv("SIGCLK_FAKE_GPIO_POWER");
  if (line == nullptr) return true;
  for (const LineRequest& request : requests_) {
    if (request.fd >= 0 && request.output && request.offset == strtoul(line, nullptr, 10)) {
      return request.high;
    }
  }
  return false;
}

bool gpioLevel() {
  return gpioPowered() && carrierNow() != envIs("SIGCLK_FAKE_POLARITY", "inverted");
}

// How late the event of line sequence number `sequence` becomes readable, in ns.
int64_t delayOf(uint32_t sequence) {
  static const int64_t most = nanosecondsOf("SIGCLK_FAKE_GPIO_DELAY");
  return most * static_cast<int64_t>((sequence * 7) % 10) / 9;
}

// The next edge of the pulse line after the last one delivered, on the receiver's clock, or 0
// where the line does not move.
int64_t nextGpioEdge(bool* starts) {
  int64_t now = signalNanoseconds(trueNanoseconds());
  if (inputFd_ < 0 || !gpioPowered() || !signalMoves()) {
    deliveredEdge_ = now;
    return 0;
  }
  return edgeAfter(deliveredEdge_, starts);
}

// The true time at which the next event becomes readable, or 0 for none.
int64_t nextGpioDue() {
  bool starts;
  int64_t edge = nextGpioEdge(&starts);
  if (edge == 0) return 0;
  return edge - signalNanoseconds(0) + delayOf(lineSequence_ + 1);
}

int gpioPoll(pollfd* fds, const timespec* timeout, const sigset_t* mask) {
  using PpollFunction = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static PpollFunction sleep = real<PpollFunction>("ppoll");
  int64_t began = trueNanoseconds();
  int64_t until = timeout != nullptr ? began + timeout->tv_sec * kSecond + timeout->tv_nsec : 0;
  for (;;) {
    fds->revents = 0;
    if (unplugged()) {
      fds->revents = POLLERR;
      return 1;
    }
    int64_t now = trueNanoseconds();
    int64_t due = nextGpioDue();
    if (due != 0 && due <= now) {
      fds->revents = POLLIN;
      return 1;
    }
    if (until != 0 && now >= until) return 0;
    // In steps that notice an unplugged chip.
    int64_t wake = now + 200000000;
    if (due != 0 && due < wake) wake = due;
    if (until != 0 && until < wake) wake = until;
    timespec step = {static_cast<time_t>((wake - now) / kSecond),
                     static_cast<long>((wake - now) % kSecond)};
    pollfd never = {requestOf(fds->fd)->fd, POLLIN, 0};
    if (sleep(&never, 1, &step, mask) < 0) return -1;
  }
}

ssize_t gpioRead(void* buffer, size_t size) {
  size_t room = size / sizeof(gpio_v2_line_event);
  size_t count = 0;
  auto* events = static_cast<gpio_v2_line_event*>(buffer);
  while (count == 0) {
    if (unplugged()) {
      errno = ENODEV;
      return -1;
    }
    for (int64_t due = nextGpioDue(); count < room && due != 0 && due <= trueNanoseconds();
         due = nextGpioDue()) {
      bool starts;
      int64_t edge = nextGpioEdge(&starts);
      int64_t trueEdge = edge - signalNanoseconds(0);
      gpio_v2_line_event& event = events[count++];
      event = gpio_v2_line_event{};
      if (envIs("SIGCLK_FAKE_GPIO_KERNEL", "monotonic")) {
        timespec monotonic;
        clock_gettime(CLOCK_MONOTONIC, &monotonic);
        event.timestamp_ns = static_cast<uint64_t>(monotonic.tv_sec * kSecond + monotonic.tv_nsec -
                                                   (trueNanoseconds() - trueEdge));
      } else {
        event.timestamp_ns = static_cast<uint64_t>(trueEdge + clockOffset_);
      }
      bool rises = starts != envIs("SIGCLK_FAKE_POLARITY", "inverted");
      event.id = rises ? GPIO_V2_LINE_EVENT_RISING_EDGE : GPIO_V2_LINE_EVENT_FALLING_EDGE;
      event.offset = kPulseLine;
      event.seqno = event.line_seqno = ++lineSequence_;
      deliveredEdge_ = edge;
    }
    if (count == 0) {
      pollfd wait = {inputFd_, POLLIN, 0};
      if (gpioPoll(&wait, nullptr, nullptr) < 0) return -1;
    }
  }
  return static_cast<ssize_t>(count * sizeof(gpio_v2_line_event));
}

void logOutput(const char* what, uint32_t offset) {
  char line[64];
  snprintf(line, sizeof line, "line %u %s", offset, what);
  log(line);
}

int fail(int error) {
  errno = error;
  return -1;
}

int requestLine(gpio_v2_line_request* request) {
  uint32_t offset = request->offsets[0];
  if (request->num_lines != 1 || offset >= kChipLines) return fail(EINVAL);
  if (heldBy(offset) != nullptr) return fail(EBUSY);
  for (const LineRequest& taken : requests_) {
    if (taken.fd >= 0 && taken.offset == offset) return fail(EBUSY);
  }
  uint64_t flags = request->config.flags;
  if ((flags & GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME) != 0 &&
      envIs("SIGCLK_FAKE_GPIO_KERNEL", "monotonic")) {
    return fail(EINVAL);
  }
  LineRequest* made = nullptr;
  for (LineRequest& free : requests_) {
    if (free.fd < 0 && made == nullptr) made = &free;
  }
  if (made == nullptr) return fail(ENOMEM);
  made->fd = eventfd(0, EFD_CLOEXEC);
  made->offset = offset;
  made->output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
  made->high = false;
  for (uint32_t i = 0; i < request->config.num_attrs; ++i) {
    const gpio_v2_line_config_attribute& attribute = request->config.attrs[i];
    if (attribute.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES && (attribute.mask & 1) != 0) {
      made->high = (attribute.attr.values & 1) != 0;
    }
  }
  if (made->output && made->high) logOutput("on", offset);
  bool edges = (flags & (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) != 0;
  if (offset == kPulseLine && edges) {
    inputFd_ = made->fd;
    deliveredEdge_ = signalNanoseconds(trueNanoseconds());
  }
  request->fd = made->fd;
  return 0;
}

int chipIoctl(unsigned long request, void* argument) {
  bool v1 = envIs("SIGCLK_FAKE_GPIO_KERNEL", "v1");
  switch (request) {
    case GPIO_GET_CHIPINFO_IOCTL: {
      auto* info = static_cast<gpiochip_info*>(argument);
      *info = gpiochip_info{};
      snprintf(info->name, sizeof info->name, "gpiochip0");
      snprintf(info->label, sizeof info->label, "fake-pinctrl");
      info->lines = kChipLines;
      return 0;
    }
    case GPIO_V2_GET_LINEINFO_IOCTL: {
      auto* info = static_cast<gpio_v2_line_info*>(argument);
      uint32_t offset = info->offset;
      if (v1 || offset >= kChipLines) return fail(EINVAL);
      *info = gpio_v2_line_info{};
      info->offset = offset;
      snprintf(info->name, sizeof info->name, "GPIO%u", offset);
      info->flags = GPIO_V2_LINE_FLAG_INPUT;
      const char* consumer = heldBy(offset);
      for (const LineRequest& taken : requests_) {
        if (taken.fd >= 0 && taken.offset == offset) consumer = "sigclkd";
      }
      if (consumer != nullptr) {
        info->flags |= GPIO_V2_LINE_FLAG_USED;
        snprintf(info->consumer, sizeof info->consumer, "%s", consumer);
      }
      return 0;
    }
    case GPIO_V2_GET_LINE_IOCTL:
      if (v1) return fail(EINVAL);
      return requestLine(static_cast<gpio_v2_line_request*>(argument));
    default:
      return fail(EINVAL);
  }
}

int lineIoctl(LineRequest& line, unsigned long request, void* argument) {
  auto* values = static_cast<gpio_v2_line_values*>(argument);
  switch (request) {
    case GPIO_V2_LINE_GET_VALUES_IOCTL:
      values->bits =
          line.output ? (line.high ? 1 : 0) : (line.offset == kPulseLine && gpioLevel() ? 1 : 0);
      return 0;
    case GPIO_V2_LINE_SET_VALUES_IOCTL: {
      if (!line.output) return fail(EPERM);
      if ((values->mask & 1) == 0) return 0;
      bool high = (values->bits & 1) != 0;
      if (high != line.high) logOutput(high ? "on" : "off", line.offset);
      line.high = high;
      return 0;
    }
    default:
      return fail(EINVAL);
  }
}

int openWith(const char* name, const char* path, int flags, va_list arguments) {
  static OpenFunction openFile = real<OpenFunction>("open");
  mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
  if (isFakePath(path)) {
    if (unplugged()) {
      errno = ENOENT;
      return -1;
    }
    return openFake(flags, openFile);
  }
  if (isFakeChip(path)) {
    if (unplugged()) {
      errno = ENOENT;
      return -1;
    }
    chipFd_ = openFile("/dev/null", O_RDWR | O_CLOEXEC);
    return chipFd_;
  }
  OpenFunction next = real<OpenFunction>(name);
  return next(path, flags, mode);
}

// SDL 1.2's keyboard event, as far as DOSBox reads it.
struct KeySymbol {
  uint8_t scancode;
  int sym;
  int mod;
  uint16_t unicode;
};
struct KeyEvent {
  uint8_t type;  // 2 pressed, 3 released
  uint8_t which;
  uint8_t state;
  KeySymbol keysym;
};
constexpr int kEscape = 27;
constexpr int kLetterC = 99;
constexpr int kLeftControl = 306;
constexpr int kPause = 19;
constexpr int kControlHeld = 0x0040;
constexpr int64_t kEventSpacing = 40000000;  // ns between events, so each frame sees one

enum class Key { Esc, CtrlC, CtrlBreak };

struct Keystroke {
  int64_t due;
  Key key;
  bool sent;
};
Keystroke keys_[8];
int keyCount_ = -1;
KeyEvent queue_[32];
int queued_ = 0;
int delivered_ = 0;
int64_t lastDelivery_ = 0;

// Reads SIGCLK_FAKE_KEYS once break is on, when the times it names are known.
void planKeys() {
  keyCount_ = 0;
  const char* plan = getenv("SIGCLK_FAKE_KEYS");
  if (plan == nullptr) return;
  const int64_t second = 1000000000;
  int64_t mark = (firstBreakAt_ / (60 * second) + 1) * 60 * second;
  char copy[256];
  snprintf(copy, sizeof copy, "%s", plan);
  for (char* item = strtok(copy, ","); item != nullptr && keyCount_ < 8;
       item = strtok(nullptr, ",")) {
    char* at = strchr(item, '@');
    if (at == nullptr) continue;
    *at++ = '\0';
    int64_t base = firstBreakAt_;
    if (strncmp(at, "mark+", 5) == 0) {
      base = mark;
      at += 5;
    }
    Key key = Key::Esc;
    if (strcmp(item, "ctrl-c") == 0) key = Key::CtrlC;
    if (strcmp(item, "ctrl-break") == 0) key = Key::CtrlBreak;
    keys_[keyCount_++] = {base + static_cast<int64_t>(atof(at) * 1e9), key, false};
  }
}

void queueKey(int sym, bool pressed, int mod) {
  if (queued_ < 32) {
    queue_[queued_++] = {static_cast<uint8_t>(pressed ? 2 : 3),
                         0,
                         static_cast<uint8_t>(pressed ? 1 : 0),
                         {0, sym, mod, 0}};
  }
}

}  // namespace

extern "C" {

// DOSBox takes its keyboard from SDL; scheduled keys come in between the real events.
int SDL_PollEvent(void* event) {
  using PollFunction = int (*)(void*);
  static PollFunction next = real<PollFunction>("SDL_PollEvent");
  int got = next != nullptr ? next(event) : 0;
  if (got != 0 || event == nullptr || firstBreakAt_ == 0) return got;
  if (keyCount_ < 0) planKeys();
  int64_t now = trueNanoseconds();
  for (int i = 0; i < keyCount_; ++i) {
    if (keys_[i].sent || now < keys_[i].due) continue;
    keys_[i].sent = true;
    switch (keys_[i].key) {
      case Key::Esc:
        log("key esc");
        queueKey(kEscape, true, 0);
        queueKey(kEscape, false, 0);
        break;
      case Key::CtrlC:
      case Key::CtrlBreak: {
        bool isBreak = keys_[i].key == Key::CtrlBreak;
        log(isBreak ? "key ctrl-break" : "key ctrl-c");
        queueKey(kLeftControl, true, kControlHeld);
        queueKey(isBreak ? kPause : kLetterC, true, kControlHeld);
        queueKey(isBreak ? kPause : kLetterC, false, kControlHeld);
        queueKey(kLeftControl, false, 0);
        break;
      }
    }
  }
  if (delivered_ < queued_ && now - lastDelivery_ >= kEventSpacing) {
    memcpy(event, &queue_[delivered_++], sizeof(KeyEvent));
    lastDelivery_ = now;
    return 1;
  }
  return 0;
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int fd = openWith("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  int fd = openWith("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}

int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (fd >= 0 && fd == chipFd_) return chipIoctl(request, argument);
  if (LineRequest* line = requestOf(fd)) {
    if (unplugged()) return fail(ENODEV);
    return lineIoctl(*line, request, argument);
  }
  // Only the modem calls look for wine's handed-over descriptor: that look reads a file.
  bool modemRequest = request == TIOCSBRK || request == TIOCCBRK || request == TIOCMGET ||
                      request == TIOCMBIS || request == TIOCMBIC || request == TIOCMIWAIT ||
                      request == TIOCGICOUNT;
  if (fd >= 0 && (fd == fakeFd_ || (modemRequest && isFakeFd(fd)))) {
    if (unplugged()) {
      errno = EIO;
      return -1;
    }
    switch (request) {
      case TIOCSBRK:
        countEdges();
        breakOn_ = true;
        if (firstBreakAt_ == 0) firstBreakAt_ = trueNanoseconds();
        log("break on");
        return 0;
      case TIOCCBRK:
        countEdges();
        breakOn_ = false;
        log("break off");
        return 0;
      case TIOCMGET:
        noteGap();
        *static_cast<int*>(argument) = modemLines();
        return 0;
      case TIOCMBIS:
      case TIOCMBIC: {
        int lines = *static_cast<int*>(argument) & (TIOCM_DTR | TIOCM_RTS);
        countEdges();
        int before = controlLines_;
        controlLines_ = request == TIOCMBIS ? controlLines_ | lines : controlLines_ & ~lines;
        // Only changes are logged: DOSBox clears both lines again and again while it runs.
        int changed = before ^ controlLines_;
        if (changed & TIOCM_DTR) log(request == TIOCMBIS ? "dtr on" : "dtr off");
        if (changed & TIOCM_RTS) log(request == TIOCMBIS ? "rts on" : "rts off");
        return 0;
      }
      case TIOCMIWAIT: {
        int error = waitForEdge(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
        if (error == 0) return 0;
        errno = error;
        return -1;
      }
      case TIOCGICOUNT: {
        countEdges();
        serial_icounter_struct counts{};
        (pulseInput() == TIOCM_CTS ? counts.cts : counts.dcd) = static_cast<int>(countedEdges_);
        memcpy(argument, &counts, sizeof counts);
        return 0;
      }
      default:
        break;
    }
  }
  static IoctlFunction next = real<IoctlFunction>("ioctl");
  return next(fd, request, argument);
}

// glibc declares the array write-only, though ppoll reads the descriptors it is given; GCC's
// warning on that is GCC's alone.
#pragma GCC diagnostic push
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  if (count == 1 && fds[0].fd >= 0 && fds[0].fd == inputFd_) return gpioPoll(fds, timeout, mask);
  using PpollFunction = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static PpollFunction next = real<PpollFunction>("ppoll");
  return next(fds, count, timeout, mask);
}
#pragma GCC diagnostic pop

ssize_t read(int fd, void* buffer, size_t size) {
  if (fd >= 0 && fd == inputFd_) return gpioRead(buffer, size);
  using ReadFunction = ssize_t (*)(int, void*, size_t);
  static ReadFunction next = real<ReadFunction>("read");
  return next(fd, buffer, size);
}

// The same two where the program is built with _FORTIFY_SOURCE.
int __ppoll_chk(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask, size_t) {
  return ppoll(fds, count, timeout, mask);
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t) { return read(fd, buffer, size); }

int close(int fd) {
  if (fd >= 0 && fd == chipFd_) chipFd_ = -1;
  if (LineRequest* line = requestOf(fd)) {
    // A closed request leaves an output as it was driven, as the kernel does on many chips.
    if (fd == inputFd_) inputFd_ = -1;
    line->fd = -1;
  }
  using CloseFunction = int (*)(int);
  static CloseFunction next = real<CloseFunction>("close");
  return next(fd);
}

int socket(int domain, int type, int protocol) {
  if (failing("socket", EMFILE)) return -1;
  using SocketFunction = int (*)(int, int, int);
  static SocketFunction next = real<SocketFunction>("socket");
  return next(domain, type, protocol);
}

int tcsetattr(int fd, int when, const struct termios* settings) {
  if (fd >= 0 && fd == fakeFd_ && failing("tcsetattr", EIO)) return -1;
  using SetFunction = int (*)(int, int, const struct termios*);
  static SetFunction next = real<SetFunction>("tcsetattr");
  return next(fd, when, settings);
}

int timer_create(clockid_t clock, struct sigevent* event, timer_t* timer) {
  if (failing("timer_create", EAGAIN)) return -1;
  using CreateFunction = int (*)(clockid_t, struct sigevent*, timer_t*);
  static CreateFunction next = real<CreateFunction>("timer_create");
  return next(clock, event, timer);
}

int clock_gettime(clockid_t clock, timespec* now) {
  static ClockGetFunction next = real<ClockGetFunction>("clock_gettime");
  int result = next(clock, now);
  if (result == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) {
    int64_t shifted = trueNanoseconds() + clockOffset_;
    now->tv_sec = static_cast<time_t>(shifted / 1000000000);
    now->tv_nsec = static_cast<long>(shifted % 1000000000);
  }
  return result;
}

int clock_settime(clockid_t clock, const timespec* when) {
  if (clock != CLOCK_REALTIME) {
    errno = EINVAL;
    return -1;
  }
  return setClock(static_cast<int64_t>(when->tv_sec) * 1000000000 + when->tv_nsec);
}

int settimeofday(const struct timeval* when, const struct timezone*) {
  if (when == nullptr) return 0;
  return setClock(static_cast<int64_t>(when->tv_sec) * 1000000000 + when->tv_usec * 1000);
}

}  // extern "C"
