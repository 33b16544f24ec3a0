// Holds an NTP shared-memory segment for every unit from 0 to 255, as a machine with ntpd or
// chronyd may, each with contents of its own; checks later that every one still holds them; and
// removes them again. scripts/shm-check.sh runs sigclkd's tests between "hold" and "check".
//
//   sigclk_shm_units hold | check | release

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr key_t kBaseKey = 0x4e545030;
constexpr int kUnits = 256;
// As large as the segment ntpd and chrony lay out, so that a server's reader would accept it.
constexpr size_t kSize = 96;

// The contents of unit `unit`'s segment `id`: its id, then a pattern of its own.
void expected(int unit, int id, unsigned char* bytes) {
  std::memcpy(bytes, &id, sizeof id);
  for (size_t i = sizeof id; i < kSize; ++i) bytes[i] = static_cast<unsigned char>(unit * 7 + i);
}

int hold() {
  for (int unit = 0; unit < kUnits; ++unit) {
    // Units 0 and 1 are root's only, the others anyone's, as the servers make them.
    int id = shmget(kBaseKey + unit, kSize, IPC_CREAT | IPC_EXCL | (unit < 2 ? 0600 : 0666));
    if (id < 0) {
      std::fprintf(stderr, "unit %d: already held or not to be made: %s\n", unit,
                   std::strerror(errno));
      return 1;
    }
    void* at = shmat(id, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1)) return 1;
    expected(unit, id, static_cast<unsigned char*>(at));
    shmdt(at);
  }
  return 0;
}

int check() {
  int faults = 0;
  for (int unit = 0; unit < kUnits; ++unit) {
    int id = shmget(kBaseKey + unit, 0, 0);
    if (id < 0) {
      std::printf("unit %d: its segment is gone\n", unit);
      ++faults;
      continue;
    }
    shmid_ds info;
    void* at = shmat(id, nullptr, SHM_RDONLY);
    if (shmctl(id, IPC_STAT, &info) != 0 || at == reinterpret_cast<void*>(-1)) {
      std::printf("unit %d: cannot be read\n", unit);
      ++faults;
      continue;
    }
    unsigned char want[kSize];
    expected(unit, id, want);
    if (info.shm_segsz != kSize || std::memcmp(at, want, kSize) != 0) {
      std::printf("unit %d: written to, or made anew\n", unit);
      ++faults;
    }
    if ((info.shm_perm.mode & 0777) != (unit < 2 ? 0600u : 0666u)) {
      std::printf("unit %d: its mode changed\n", unit);
      ++faults;
    }
    shmdt(at);
  }
  std::printf("%d of %d held segments as they were\n", kUnits - faults, kUnits);
  return faults == 0 ? 0 : 1;
}

int release() {
  for (int unit = 0; unit < kUnits; ++unit) {
    int id = shmget(kBaseKey + unit, 0, 0);
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc == 2 ? argv[1] : "";
  if (command == "hold") return hold();
  if (command == "check") return check();
  if (command == "release") return release();
  std::fprintf(stderr, "usage: sigclk_shm_units hold | check | release\n");
  return 2;
}
