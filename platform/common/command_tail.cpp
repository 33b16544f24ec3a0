#include "platform/common/command_tail.h"

Text normalizeCommandTail(const char* bytes, int length) {
  int start = 0;
  while (start < length && bytes[start] == ' ') ++start;
  Text tail;
  for (int i = start; i < length; ++i) {
    char c = bytes[i];
    tail.append(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return tail;
}
