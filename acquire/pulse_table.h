#ifndef SIGCLK_ACQUIRE_PULSE_TABLE_H
#define SIGCLK_ACQUIRE_PULSE_TABLE_H

// The classified length of each pulse timed after the minute mark, by its second of the minute.
struct PulseTable {
  static constexpr int kEntries = 101;

  float entries[kEntries];

  // Stores `value` under the pulse index; a pulse beyond the table is not stored.
  void store(float pulseIndex, float value) {
    if (!(pulseIndex >= 0.0f && pulseIndex <= kEntries - 1)) return;
    entries[static_cast<int>(pulseIndex + 0.5f)] = value;
  }
  float operator[](int index) const { return entries[index]; }
};

#endif
