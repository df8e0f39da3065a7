// Text import: the value reader shared by gdCreateFrom and gdAppendFile.
#pragma once

#include <cstdio>

namespace tabula {

// Reads one value from `file`: the characters up to a line feed or a tab, at
// most size - 1 of them, stored in `buffer` as a terminated text. REQUIRES:
// size >= 1 and `buffer` holds size bytes.
//
// Returns what ended the value:
//   '\n' (10)  the value ended a line; also when the file ended after at least
//              one character of the value
//   '\t' (9)   the value ended at a tab; more values follow on the line
//   EOF (-1)   the file ended before any character of this value
//   other      the buffer was full: this character (0 to 255, never EOF) was
//              read and dropped, and the text after it is the next value
// Any byte other than the line feed and the tab, 255 included, is an ordinary
// character. A carriage return directly followed by a line feed is read as
// the line feed alone (see read_text_char in text_import.cpp).
int read_value(char *buffer, int size, std::FILE *file);

}  // namespace tabula
