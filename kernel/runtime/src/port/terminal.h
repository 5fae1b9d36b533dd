// The terminal of the process for interactive questions: whether standard
// input is one, writing a prompt to it and reading one line, with or without
// echo. Stands in for the modal dialogs of a window system.
#ifndef ZRTERMINAL_H
#define ZRTERMINAL_H

#include <string>

namespace zrterm {

// True when standard input is a terminal.
bool IsInteractive();

// Writes the text to the terminal (standard output when it is a terminal,
// else standard error).
void Write(const std::string& text);

// Writes the prompt and reads one line from standard input without its line
// end; only the first `keep` bytes are kept, the rest of the line is read
// and dropped. With `echo` false the echo is off before the prompt shows
// and until the line is read. False at the end of input before any byte of
// a line.
bool ReadLine(const std::string& prompt, std::string& line, size_t keep, bool echo);

}  // namespace zrterm

#endif
