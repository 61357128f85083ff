// The UTF-8 and character check: the block paths give what the character-at-
// a-time path gives (first error, its place and message, the NUL cut, the
// first carriage return) on every text, wherever its bytes fall against the
// edges of the blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "xmlread/textcheck_internal.h"

namespace xmlkit {
namespace {

// A scan's outcome as offsets into its text, -1 for none.
struct TOutcome {
  // For a text without NUL this is the text's size, and with one it is the NUL's offset, whether
  // or not the characters are checked.
  long end;
  // Offset of the first byte of the offending sequence, not of the byte where it breaks:
  // "\xE2\x82x" gives 0, though the x at 2 is what ends it too early.
  long bad;
  // A carriage return behind the first error does not count, so this can be -1 for a text that
  // holds one.
  long first_cr;
  std::string message;
  // Set when a NUL stops a checked scan. An unchecked scan ends at the same NUL but leaves this
  // false, so end alone does not tell the two apart.
  bool cut;
  // ASSERT_EQ and EXPECT_EQ need this. It compares all five fields, so a path that finds the right
  // error but notes another carriage return still fails.
  bool operator==(const TOutcome& o) const {
    return end == o.end && bad == o.bad && first_cr == o.first_cr && message == o.message &&
           cut == o.cut;
  }
};

// Stands in the namespace of TOutcome so that GoogleTest finds it by argument-dependent lookup and
// prints the fields, not raw bytes, when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TOutcome& o) {
  return out << "{end " << o.end << ", bad " << o.bad << ", cr " << o.first_cr << ", \""
             << o.message << "\"" << (o.cut ? ", cut" : "") << "}";
}

// Turns the pointers of the scan into offsets, which makes results comparable with each other and
// with numbers written in a test.
TOutcome Scan(const std::string& text, bool check, TUTF8Path path) {
  const char* const start = text.data();
  const TUTF8Scan r = ScanUTF8(start, start + text.size(), check, path);
  // A null pointer becomes -1, so that "none" stays distinct from a find at offset 0.
  auto offset = [start](const char* p) { return p ? static_cast<long>(p - start) : -1L; };
  return {offset(r.end), offset(r.bad), offset(r.first_cr), r.message, r.cut};
}

// The paths to compare with the character-at-a-time one. kScalar is left out because it is the
// reference. A path reported as unsupported is skipped, so how much a run covers depends on where
// it runs.
std::vector<TUTF8Path> BlockPaths() {
  std::vector<TUTF8Path> paths;
  for (TUTF8Path p : {TUTF8Path::kBest, TUTF8Path::kSSSE3, TUTF8Path::kAVX2}) {
    if (UTF8PathSupported(p)) paths.push_back(p);
  }
  return paths;
}

std::string Hex(const std::string& s) {
  std::string out;
  // Two hexadecimal digits, a blank and the terminating NUL fill these four bytes exactly; a
  // longer format needs a larger buffer.
  char b[4];
  // The unsigned type matters: a negative char would be widened with its sign, and 0xC3 would
  // print as FFFFFFC3.
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    out += b;
  }
  return out;
}

// Every path against the character-at-a-time one, with and without the
// character check.
void ExpectSameOutcome(const std::string& text) {
  for (bool check : {true, false}) {
    // One reference result per setting of check, since the setting changes the outcome: \x01 is an
    // error with it and passes without it.
    const TOutcome want = Scan(text, check, TUTF8Path::kScalar);
    for (TUTF8Path path : BlockPaths()) {
      const TOutcome got = Scan(text, check, path);
      // A fatal assertion leaves just this function. Callers that loop must ask HasFatalFailure
      // themselves if they want to stop at the first bad text.
      ASSERT_EQ(got, want) << "path " << static_cast<int>(path) << (check ? ", checked" : "")
                           << ", text " << Hex(text);
    }
  }
}

// Padding that puts the next byte at every place against a block and a chunk
// edge (chunks are up to 128 bytes), and past the first chunk.
const std::vector<std::size_t>& Paddings() {
  // Built on the first call and then shared, because the tests walk this list once for each case
  // or piece.
  static const std::vector<std::size_t> all = [] {
    std::vector<std::size_t> v;
    // The 261 values from 0 to 260 cover each offset within a 128-byte chunk twice and end a
    // little past the second chunk edge at 256.
    for (std::size_t n = 0; n <= 260; ++n) v.push_back(n);
    return v;
  }();
  return all;
}

struct TCase {
  std::string bytes;
  // When this is -1 the case itself is valid, and the test expects the error it appends behind the
  // case.
  long bad;  // offset in bytes, or -1
  const char* message;
};

// Unlike the comparing tests, this one states the place and message outright, so an error shared
// by all paths would show too. A valid case is proved by the scan getting past it to the 0xC0 at
// the end of the text.
TEST(TextCheck, ErrorsAreFoundAtTheirByteWhereverTheBlockEdgesFall) {
  // Many rows sit at a limit of UTF-8: E0 9F BF is one below the least three-byte form, ED A0 80
  // is the first surrogate, and F4 90 80 80 is one above U+10FFFF. Several put a valid neighbour
  // in front, so that the offset expected is not 0.
  const std::vector<TCase> cases = {
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", -1, ""},
      {"\xC0\x80", 0, "Invalid UTF-8 sequence starting with byte 0xC0"},
      {"\xC1\xBF", 0, "Invalid UTF-8 sequence starting with byte 0xC1"},
      {"a\xE0\x9F\xBF", 1, "Invalid UTF-8 sequence starting with byte 0xE0"},
      {"\xE0\xA0\x80\xF0\x8F\xBF\xBF", 3, "Invalid UTF-8 sequence starting with byte 0xF0"},
      {"\xED\x9F\xBF\xED\xA0\x80", 3, "Invalid UTF-8 sequence starting with byte 0xED"},
      {"\xEE\x80\x80\xF4\x8F\xBF\xBF\xF4\x90\x80\x80", 7,
       "Invalid UTF-8 sequence starting with byte 0xF4"},
      {"\xF5\x80\x80\x80", 0, "Invalid UTF-8 sequence starting with byte 0xF5"},
      {"ab\x80", 2, "Invalid UTF-8 sequence starting with byte 0x80"},
      {"\xC3\xA9\xBF", 2, "Invalid UTF-8 sequence starting with byte 0xBF"},
      {"\xE2\x82x", 0, "Invalid UTF-8 sequence starting with byte 0xE2"},
      {"\xF0\x9F\x98", 0, "Invalid UTF-8 sequence starting with byte 0xF0"},
      {"\xFF", 0, "Invalid UTF-8 sequence starting with byte 0xFF"},
      {"\xEF\xBF\xBD\xEF\xBF\xBE", 3, "Invalid character U+FFFE"},
      {"\xEF\xBF\xBF", 0, "Invalid character U+FFFF"},
      {"a\tb\nc\x01", 5, "Invalid character U+0001"},
      {"\x1F", 0, "Invalid character U+001F"},
      {"\x7F\xC2\x80\xDF\xBF", -1, ""},
  };
  for (const TCase& c : cases) {
    for (std::size_t pad : Paddings()) {
      // ASCII before the case, and after it more than a chunk of text
      // with a further error that must not be the one reported.
      const std::string text = std::string(pad, 'x') + c.bytes + std::string(200, 'y') + "\xC0";
      // With 130 bytes of padding, the case "a\xE0\x9F\xBF" has its error at 130 + 1 = 131. A
      // valid case gives the last offset of the text, where the 0xC0 stands.
      const long want_bad =
          c.bad < 0 ? static_cast<long>(text.size() - 1) : static_cast<long>(pad) + c.bad;
      const std::string want_message =
          c.bad < 0 ? "Invalid UTF-8 sequence starting with byte 0xC0" : c.message;
      for (TUTF8Path path : BlockPaths()) {
        const TOutcome got = Scan(text, true, path);
        ASSERT_EQ(got.bad, want_bad) << Hex(c.bytes) << " after " << pad;
        ASSERT_EQ(got.message, want_message) << Hex(c.bytes) << " after " << pad;
      }
      // Adds what the loop above leaves out: the other fields, and the scan without the character
      // check.
      ExpectSameOutcome(text);
    }
  }
}

TEST(TextCheck, NulEndsTheTextAndCarriageReturnsBeforeItAreNoted) {
  for (std::size_t pad : Paddings()) {
    std::string text = std::string(pad, 'x') + "\xC3\xA9\r\n" + std::string(150, 'z');
    // The two bytes of U+00E9 stand between the padding and the carriage return.
    const long cr = static_cast<long>(pad) + 2;
    for (TUTF8Path path : BlockPaths()) {
      EXPECT_EQ(Scan(text, true, path),
                (TOutcome{static_cast<long>(text.size()), -1, cr, "", false}))
          << pad;
    }
    // The NUL is built with a count because a string literal converted to std::string ends at its
    // first NUL. The 0xC0 behind it would be reported if a path read on past the cut.
    text += std::string(1, '\0') + "\r\xC0";
    // Three bytes were appended, and the NUL is the first of them.
    const long nul = static_cast<long>(text.size()) - 3;
    for (TUTF8Path path : BlockPaths()) {
      // With the check on, the NUL is both the end and an error, U+0000. With it off, the text
      // ends there without any error.
      EXPECT_EQ(Scan(text, true, path), (TOutcome{nul, nul, cr, "Invalid character U+0000", true}))
          << pad;
      EXPECT_EQ(Scan(text, false, path), (TOutcome{nul, -1, cr, "", false})) << pad;
    }
    // A carriage return after the first error is not noted.
    const std::string late = std::string(pad, 'x') + "\x01" + std::string(150, 'z') + "\r";
    for (TUTF8Path path : BlockPaths()) {
      // The checked scan stops at \x01, before the carriage return. Without the check \x01 is
      // plain valid UTF-8, so the scan reaches the carriage return in the last byte.
      EXPECT_EQ(Scan(late, true, path).first_cr, -1) << pad;
      EXPECT_EQ(Scan(late, false, path).first_cr, static_cast<long>(late.size()) - 1) << pad;
    }
  }
}

// Random texts of pieces, mostly valid, that now and then hold one that is
// not, or a character the check refuses.
TEST(TextCheck, GeneratedTextsGiveTheSameOutcomeOnEveryPath) {
  // Holds the least and greatest characters of several sequence lengths, such as C2 80 and DF BF,
  // and near misses of the refused ones: EF BF BD beside EF BF BE.
  const std::vector<std::string> valid = {"a",
                                          "<x>",
                                          " ",
                                          "\t",
                                          "\n",
                                          "\r",
                                          "\r\n",
                                          "\x7F",
                                          "\xC2\x80",
                                          "\xC3\xA9",
                                          "\xDF\xBF",
                                          "\xE0\xA0\x80",
                                          "\xE2\x82\xAC",
                                          "\xED\x9F\xBF",
                                          "\xEE\x80\x80",
                                          "\xEF\xBF\xBD",
                                          "\xEF\xBE\xBF",
                                          "\xEF\xBF\xBD",
                                          "\xF0\x90\x80\x80",
                                          "\xF0\x9F\x98\x80",
                                          "\xF4\x8F\xBF\xBF",
                                          "\xE6\x97\xA5\xE6\x9C\xAC"};
  // Neighbouring pieces can change what these mean: \xC3 followed by \x80 makes a valid character.
  // That does no harm, because the expected outcome comes from the character-at-a-time path and
  // not from this list.
  const std::vector<std::string> odd = {std::string(1, '\0'),
                                        "\x01",
                                        "\x0B",
                                        "\x1F",
                                        "\xEF\xBF\xBE",
                                        "\xEF\xBF\xBF",
                                        "\xC0\x80",
                                        "\xC1\xBF",
                                        "\xE0\x80\x80",
                                        "\xE0\x9F\xBF",
                                        "\xED\xA0\x80",
                                        "\xED\xBF\xBF",
                                        "\xF0\x80\x80\x80",
                                        "\xF0\x8F\xBF\xBF",
                                        "\xF4\x90\x80\x80",
                                        "\xF5\x80\x80\x80",
                                        "\xF8",
                                        "\xFF",
                                        "\x80",
                                        "\xBF",
                                        "\xC3",
                                        "\xE2\x82",
                                        "\xF0\x9F\x98",
                                        "\xC3\xA9\x80",
                                        "\xE2\x82\xAC\x80",
                                        "\xF0\x9F\x98\x80\x80"};
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(20261222);
  for (int round = 0; round < 6000; ++round) {
    std::string text;
    // Zero is possible and tests the empty text. The last piece may carry the text past this
    // length.
    const int length = static_cast<int>(random() % 400);
    const int ascii_run = 1 + static_cast<int>(random() % 40);
    // Each third round has rate 0 and holds no odd piece, so long valid stretches are scanned to
    // their end; the others use 1 to 200 in a thousand.
    const unsigned odd_rate = round % 3 == 0 ? 0 : 1 + random() % 200;  // per thousand pieces
    while (static_cast<int>(text.size()) < length) {
      const unsigned roll = random() % 1000;
      if (odd_rate && roll < odd_rate) {
        text += odd[random() % odd.size()];
      } else if (roll % 3 == 0) {
        // The run may be empty, in which case the loop simply draws again.
        text += std::string(random() % ascii_run, 'a' + static_cast<char>(random() % 26));
      } else {
        text += valid[random() % valid.size()];
      }
    }
    ExpectSameOutcome(text);
    if (HasFatalFailure()) return;
  }
}

// Every piece, odd or not, at every place of a text otherwise valid.
TEST(TextCheck, EachPieceAtEveryOffsetGivesTheSameOutcome) {
  const std::vector<std::string> pieces = {std::string(1, '\0'),
                                           "\r",
                                           "\x01",
                                           "\xEF\xBF\xBE",
                                           "\xEF\xBF\xBF",
                                           "\xC0\x80",
                                           "\xE0\x9F\xBF",
                                           "\xED\xA0\x80",
                                           "\xF0\x8F\xBF\xBF",
                                           "\xF4\x90\x80\x80",
                                           "\xF5\x80",
                                           "\x80",
                                           "\xC3",
                                           "\xE2\x82",
                                           "\xF0\x9F\x98",
                                           "\xC3\xA9",
                                           "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80"};
  // 15 bytes with characters of one to four bytes. The literal is split because a hexadecimal
  // escape takes in any hex digit that follows: "\xA9ab" would be a single escape.
  const std::string filler =
      "\xC3\xA9"
      "ab\xE2\x82\xAC"
      "cde\xF0\x9F\x98\x80"
      "f";
  for (const std::string& piece : pieces) {
    for (std::size_t pad : Paddings()) {
      std::string text;
      while (text.size() < pad) text += filler;
      // With pad 16 the text is one filler and a lone \xC3. The piece \x80 then completes that
      // character, while "\r" leaves an error in front of the piece.
      text.resize(pad, 'x');  // may cut the filler's last character: valid bytes then follow it
      ExpectSameOutcome(text + piece + filler + filler + filler + filler + filler + filler +
                        filler);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace xmlkit
