#include "refclock/daemon/notify_socket.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace refclock {

NotifySocket::NotifySocket() {
  const char* path = getenv("NOTIFY_SOCKET");
  if (path != nullptr && (path[0] == '/' || path[0] == '@') && path[1] != '\0' &&
      strlen(path) < sizeof address_.sun_path) {
    address_.sun_family = AF_UNIX;
    size_t size = strlen(path);
    memcpy(address_.sun_path, path, size);
    // An abstract address starts with a zero byte and has no terminating one.
    if (path[0] == '@') address_.sun_path[0] = '\0';
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size + (path[0] == '/'));
  } else if (path != nullptr && path[0] != '\0') {
    logLine(std::string("cannot tell the service manager anything: NOTIFY_SOCKET=") + path +
            " is neither a path nor an abstract socket");
  }
  const char* usec = getenv("WATCHDOG_USEC");
  const char* pid = getenv("WATCHDOG_PID");
  if (usec != nullptr && (pid == nullptr || atol(pid) == static_cast<long>(getpid()))) {
    watchdog_ = strtod(usec, nullptr) * 1e-6;
    if (!(watchdog_ > 0)) watchdog_ = 0;
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) close(fd_);
}

void NotifySocket::send(const std::string& message) {
  if (!active()) return;
  if (fd_ < 0) fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ssize_t sent = fd_ < 0 ? -1
                         : sendto(fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address_), length_);
  if (sent < 0) {
    refused_.raise(std::string("cannot tell the service manager (") + strerror(errno) +
                   "): its status of sigclkd stays as it was");
    return;
  }
  refused_.clear("the service manager is told again");
}

}  // namespace refclock
