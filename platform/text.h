#ifndef SIGCLK_PLATFORM_TEXT_H
#define SIGCLK_PLATFORM_TEXT_H

#include <stdint.h>

// A short text of fixed capacity: the core has no heap. Bytes are UTF-8; what does not fit is
// dropped, so a text can never overrun its buffer.
class Text {
 public:
  static constexpr int kCapacity = 160;

  Text() : length_(0) { chars_[0] = '\0'; }
  Text(const char* text) : length_(0) {  // NOLINT: implicit on purpose, texts are literals
    chars_[0] = '\0';
    append(text);
  }

  int size() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* chars() const { return chars_; }
  char operator[](int index) const { return chars_[index]; }

  Text& append(char c) {
    if (length_ < kCapacity) {
      chars_[length_++] = c;
      chars_[length_] = '\0';
    }
    return *this;
  }
  Text& append(const char* text) {
    while (*text != '\0') append(*text++);
    return *this;
  }
  Text& append(const Text& text) {
    for (int i = 0; i < text.length_; ++i) append(text.chars_[i]);
    return *this;
  }

  // The text from position `from` to its end; empty when `from` is past it.
  Text from(int from) const {
    Text rest;
    for (int i = from < 0 ? 0 : from; i < length_; ++i) rest.append(chars_[i]);
    return rest;
  }
  // The last `count` characters (all of them when the text is shorter).
  Text last(int count) const { return from(length_ - count); }

  bool operator==(const Text& other) const {
    if (length_ != other.length_) return false;
    for (int i = 0; i < length_; ++i) {
      if (chars_[i] != other.chars_[i]) return false;
    }
    return true;
  }
  bool operator!=(const Text& other) const { return !(*this == other); }

  // Characters on the console: UTF-8 continuation bytes take no column.
  int columns() const {
    int count = 0;
    for (int i = 0; i < length_; ++i) {
      if ((static_cast<uint8_t>(chars_[i]) & 0xC0) != 0x80) ++count;
    }
    return count;
  }

 private:
  char chars_[kCapacity + 1];
  int16_t length_;
};

#endif
