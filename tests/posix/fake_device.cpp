// A test double for sigclk on Linux, loaded with LD_PRELOAD. It hands the program a
// pseudo-terminal for the serial device, answers the modem ioctls from a DCF77 signal in real
// time (carrier only while break is set), and keeps every clock setting away from the real clock,
// recording it instead.
//
//   SIGCLK_FAKE_DEVICE  path the program opens for the port (e.g. /dev/sigclk-fake)
//   SIGCLK_FAKE_SIGNAL  clean (default): the signal for true time now | none | stuck |
//                       hour25: true time now but for an hour of 25, with its parity right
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
//   SIGCLK_FAKE_LATE      a file; while it exists every pulse comes 100 ms later, as when a
//                         receiver's phase jumps

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>

#include "sim/dcf77.h"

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

// The length of the pulse that starts at second `second` of the receiver's clock: 100 ms for a 0
// bit, 200 ms for a 1, none for the 59th second.
int64_t pulseLength(int64_t second) {
  int64_t minuteStart = second - ((second % 60) + 60) % 60;
  int ofMinute = static_cast<int>(second - minuteStart);
  if (ofMinute == 59) return 0;
  static int64_t bitsFor = -1;
  static std::array<int, 60> bits;
  if (bitsFor != minuteStart) {
    bits = dcf77::telegramBits(minuteStart);
    if (envIs("SIGCLK_FAKE_SIGNAL", "hour25")) {
      dcf77::LegalTime announced = dcf77::legalTimeAt(minuteStart + 60);
      announced.hour = 25;
      bits = dcf77::encodeTelegram(announced, false);
    }
    bitsFor = minuteStart;
  }
  return bits[ofMinute] != 0 ? 200000000 : 100000000;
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

// The receiver's output now: a pulse at every second mark of true time but the 59th, 100 ms for
// a 0 bit and 200 ms for a 1.
bool carrierNow() {
  if (envIs("SIGCLK_FAKE_SIGNAL", "none") || quiet()) return false;
  if (envIs("SIGCLK_FAKE_SIGNAL", "stuck")) return true;
  int64_t now = signalNanoseconds(trueNanoseconds());
  int64_t second = floorDiv(now, kSecond);
  return now - second * kSecond < pulseLength(second);
}

// The first edge of the receiver's output after `after`, both on the receiver's clock; whether it
// begins a pulse goes to `starts`.
int64_t edgeAfter(int64_t after, bool* starts) {
  for (int64_t second = floorDiv(after, kSecond);; ++second) {
    int64_t length = pulseLength(second);
    if (length == 0) continue;
    int64_t start = second * kSecond;
    if (start > after) {
      *starts = true;
      return start;
    }
    if (start + length > after) {
      *starts = false;
      return start + length;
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
