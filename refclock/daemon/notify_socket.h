#ifndef SIGCLK_REFCLOCK_DAEMON_NOTIFY_SOCKET_H
#define SIGCLK_REFCLOCK_DAEMON_NOTIFY_SOCKET_H

// systemd's notify protocol: "READY=1", "STATUS=..." and "WATCHDOG=1" as datagrams to the
// socket named by $NOTIFY_SOCKET (a path, or '@' for the abstract namespace). Without it, as
// outside a Type=notify service, every call does nothing.

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "refclock/daemon/event_log.h"

namespace refclock {

class NotifySocket {
 public:
  // Reads $NOTIFY_SOCKET, and $WATCHDOG_USEC where $WATCHDOG_PID is unset or this process.
  NotifySocket();
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool active() const { return length_ > 0; }
  // One message of "KEY=VALUE" lines; never blocks. A failure is logged once, until one goes.
  void send(const std::string& message);
  // Seconds within which the service manager wants "WATCHDOG=1"; 0 for no watchdog.
  double watchdogInterval() const { return watchdog_; }

 private:
  sockaddr_un address_{};
  socklen_t length_ = 0;
  int fd_ = -1;
  double watchdog_ = 0;
  Fault refused_;
};

}  // namespace refclock

#endif
