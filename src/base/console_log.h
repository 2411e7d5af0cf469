#pragma once
// Log lines on standard output: whole lines, written under one mutex and flushed at once,
// because standard output is often a pipe or a file. Texts often carry outside input (an
// address, a file name from a note, a request path), so control characters in them are
// written as escapes ("\n", "\x1b"): one call is always exactly one line, and no input
// can forge another line or drive a terminal. Tabs and all printable text, emoji and
// Chinese included, are written as they are.

#include <string_view>

namespace mosslet {

// Writes "{tag} {text}\n" (just "{tag}\n" when text is empty) and flushes. Safe from any thread.
void log_line(std::string_view tag, std::string_view text);

// Writes one untagged line (the development-run banner). Safe from any thread.
void log_plain(std::string_view line);

// Writes one line to standard error (unhandled failures). Safe from any thread.
void log_error(std::string_view line);

}  // namespace mosslet
