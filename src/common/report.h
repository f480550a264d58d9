// The program's one way to report: "Error [name]: text" on standard error and
// "Warning [name]: text" on standard output, one line each, flushed at once (the program
// usually ends by being killed, which would lose a buffered line).
#pragma once

// `name` is the reporting routine; `format` and what follows are printf's, without the line
// feed, which is added.
void reportError(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reportWarning(const char* name, const char* format, ...) __attribute__((format(printf, 2, 3)));
