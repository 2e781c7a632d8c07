#pragma once

namespace corvane::remoteinput {

// printf-style, cut to 511 characters; an empty result logs nothing.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace corvane::remoteinput
