#include "platform/common/console.h"

#include "platform/platform.h"

namespace {

constexpr int kColumns = 80;

int column_ = 0;

void endLine() {
  consoleEndLine();
  column_ = 0;
}

void emitText(const Text& text) {
  // A text that does not fit in what is left of the line starts a new one.
  if (column_ > 0 && text.columns() > kColumns - column_) endLine();
  int i = 0;
  while (i < text.size()) {
    int end = i + 1;
    while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
    if (column_ == kColumns) endLine();
    consoleEmit(text.chars() + i, end - i);
    ++column_;
    i = end;
  }
}

}  // namespace

void resetConsole() { column_ = 0; }

void printText(const Text& text) { emitText(text); }

void printLine(const Text& text) {
  emitText(text);
  endLine();
}

void printNumber(float value) { emitText(numberText(value).append(' ')); }
