// The check of a UTF-8 text before it is parsed: malformed sequences, and the
// characters XML refuses. Internal to the reader; tests reach the variants
// through it to compare them.
#pragma once

#include <string>

namespace xmlkit {

// What the check of [start, end) found.
struct TUTF8Scan {
  const char* end;       // where the text ends: its first NUL, or the end given
  const char* bad;       // the first error, or nullptr
  const char* first_cr;  // the first carriage return before end and bad, or nullptr
  std::string message;   // the error at bad
  bool cut;              // bad is the NUL that ends the text (only when checking characters)
};

// How the check steps through the text. kBest is the fastest the processor
// runs; the others are for tests, which compare them on the same texts.
enum class TUTF8Path { kBest, kScalar, kSSSE3, kAVX2 };

// Whether this build and processor can take path.
bool UTF8PathSupported(TUTF8Path path) noexcept;

// Checks [start, end) as UTF-8; with check_characters, also refuses control
// characters other than tab, line feed and carriage return, U+FFFE and U+FFFF.
// Every path gives the same result. A path that is not supported is kScalar.
TUTF8Scan ScanUTF8(const char* start, const char* end, bool check_characters,
                   TUTF8Path path = TUTF8Path::kBest);

}  // namespace xmlkit
