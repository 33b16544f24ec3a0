#include "refclock/daemon/outputs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

namespace refclock {
namespace {

// chrony's SOCK refclock sample.
struct SockSample {
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};
constexpr int kSockMagic = 0x534f434b;

// The NTP shared-memory segment as ntpd and chrony lay it out.
struct ShmTime {
  int mode;
  volatile int count;
  time_t clockTimeStampSec;
  int clockTimeStampUSec;
  time_t receiveTimeStampSec;
  int receiveTimeStampUSec;
  int leap;
  int precision;
  int nsamples;
  volatile int valid;
  unsigned clockTimeStampNSec;
  unsigned receiveTimeStampNSec;
  int dummy[8];
};
constexpr key_t kShmBaseKey = 0x4e545030;
// About a millisecond: what the pulse edges of a long-wave receiver give.
constexpr int kShmPrecision = -10;

}  // namespace

ChronySocket::ChronySocket(const std::string& path) : path_(path) { haveSocket(); }

bool ChronySocket::haveSocket() {
  if (fd_ >= 0) return true;
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    noSocket_.raise(std::string("cannot make a socket for chronyd (") + strerror(errno) +
                    "); samples for " + path_ + " are dropped until one can be made");
    return false;
  }
  noSocket_.clear("a socket for chronyd at " + path_ + " made at last");
  return true;
}

ChronySocket::~ChronySocket() {
  if (fd_ >= 0) close(fd_);
}

void ChronySocket::send(const Sample& sample) {
  sendDatagram(sample.pulseStart, sample.utc, sample.leap);
}

void ChronySocket::sendPhase(const EdgeTime& secondStart) {
  const RealtimeStamp& start = secondStart.realtime;
  int64_t nearest =
      start.wholeSeconds() + (start.nanosecondsOfSecond() >= kNanosecondsPerSecond / 2 ? 1 : 0);
  sendDatagram(secondStart, nearest, 0);
}

// The pulse stamped `stamp` marks `second`.
void ChronySocket::sendDatagram(const EdgeTime& stamp, int64_t second, int leap) {
  if (!haveSocket()) return;
  SockSample datagram{};
  const RealtimeStamp& start = stamp.realtime;
  datagram.tv.tv_sec = static_cast<time_t>(start.wholeSeconds());
  datagram.tv.tv_usec = static_cast<suseconds_t>(start.nanosecondsOfSecond() / 1000);
  // The offset belongs to the microseconds chrony is given, not to the nanoseconds read.
  datagram.offset = static_cast<double>(second - start.wholeSeconds()) -
                    static_cast<double>(datagram.tv.tv_usec) * 1e-6;
  datagram.pulse = 0;
  datagram.leap = leap;
  datagram.magic = kSockMagic;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
  ssize_t sent = sendto(fd_, &datagram, sizeof datagram, MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent == static_cast<ssize_t>(sizeof datagram)) {
    notListening_.clear("chronyd is listening on " + path_ + " again");
    return;
  }
  // A full queue loses this one sample; anything else means no chronyd behind the path.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  int error = errno;
  // chronyd makes its socket while still root and leaves it root's, mode 0755, in a folder of
  // its own that others cannot enter: where that refuses us, the log says what to change.
  if (error == EACCES) {
    notListening_.raise("chronyd's socket " + path_ + " refuses sigclkd (" + strerror(error) +
                        "): chronyd takes samples from root alone, and only through a socket "
                        "outside its own folder; put the socket directly in /run and run "
                        "sigclkd as root, as sigclkd(8) shows under SYSTEMD");
    return;
  }
  notListening_.raise("chronyd is not listening on " + path_ + " (" + strerror(error) +
                      "); samples are dropped until it is back");
}

SharedMemory::SharedMemory(int unit) : unit_(unit) {}

SharedMemory::~SharedMemory() {
  if (segment_ != nullptr) shmdt(segment_);
}

bool SharedMemory::attach(std::string& why) {
  // Units 0 and 1 are for root alone, as ntpd has it; the others anyone may read.
  int mode = unit_ < 2 ? 0600 : 0666;
  int id = shmget(kShmBaseKey + unit_, sizeof(ShmTime), IPC_CREAT | mode);
  if (id < 0) {
    why = "cannot get the shared-memory segment of unit " + std::to_string(unit_) + ": " +
          strerror(errno);
    return false;
  }
  void* at = shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    why = "cannot attach the shared-memory segment of unit " + std::to_string(unit_) + ": " +
          strerror(errno);
    return false;
  }
  segment_ = at;
  return true;
}

void SharedMemory::write(const Sample& sample) {
  ShmTime* shm = static_cast<ShmTime*>(segment_);
  if (shm == nullptr) return;
  // Mode 1: a reader takes the values only when `count` is the same before and after.
  shm->valid = 0;
  shm->mode = 1;
  shm->count = shm->count + 1;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  shm->clockTimeStampSec = static_cast<time_t>(sample.utc);
  shm->clockTimeStampUSec = 0;
  shm->clockTimeStampNSec = 0;
  const RealtimeStamp& start = sample.pulseStart.realtime;
  shm->receiveTimeStampSec = static_cast<time_t>(start.wholeSeconds());
  shm->receiveTimeStampUSec = start.nanosecondsOfSecond() / 1000;
  shm->receiveTimeStampNSec = static_cast<unsigned>(start.nanosecondsOfSecond());
  shm->leap = sample.leap;
  shm->precision = kShmPrecision;
  shm->nsamples = 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  shm->count = shm->count + 1;
  shm->valid = 1;
}

}  // namespace refclock
