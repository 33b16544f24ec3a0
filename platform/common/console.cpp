#include "platform/common/console.h"

#include "platform/platform.h"

namespace {

constexpr int kColumns = 80;

ConsoleWriter console_ = {consoleEmit, consoleEndLine, 0};

}  // namespace

void writeLineEnd(ConsoleWriter& writer) {
  writer.endLine();
  writer.column = 0;
}

void writeText(ConsoleWriter& writer, const Text& text) {
  if (writer.column > 0 && text.columns() > kColumns - writer.column) writeLineEnd(writer);
  int i = 0;
  while (i < text.size()) {
    int end = i + 1;
    while (end < text.size() && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
    if (writer.column == kColumns) writeLineEnd(writer);
    writer.emit(text.chars() + i, end - i);
    ++writer.column;
    i = end;
  }
}

void resetConsole() { console_.column = 0; }

void printText(const Text& text) { writeText(console_, text); }

void printLine(const Text& text) {
  writeText(console_, text);
  writeLineEnd(console_);
}

void printNumber(float value) { writeText(console_, numberText(value).append(' ')); }
