/*
 * Writes each message as one flushed line; the two public functions differ only in stream and
 * label.
 */
#include "common/report.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Consumes `ap`, so the caller that started it must still end it and not read from it again.
void reportTo(std::FILE* stream, const char* kind, const char* name, const char* format,
              std::va_list ap) {
    std::fprintf(stream, "%s [%s]: ", kind, name);
    std::vfprintf(stream, format, ap);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

void reportError(const char* name, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    reportTo(stderr, "Error", name, format, ap);
    va_end(ap);
}

void reportWarning(const char* name, const char* format, ...) {
    std::va_list ap;
    va_start(ap, format);
    reportTo(stdout, "Warning", name, format, ap);
    va_end(ap);
}
