/*
 * Splits an XPath expression into tokens, one per call of Next, using a table of byte classes
 * built at compile time. The state between calls is the read position and a flag that tells
 * whether the last token ended an operand. That flag settles whether "*" and names such as "div"
 * are operators or parts of a path, so tokens must be taken in order from the start. NextIs looks
 * ahead without changing this state. Input that fits no token ends in an EXPathError that carries
 * the expression and an offset into it.
 */
#include <charconv>
#include <cmath>
#include <limits>

#include "xpath/ast_internal.h"

namespace xmlkit::xpath {

using namespace std::string_view_literals;

namespace {

// Separate bits, so a byte can belong to several classes and a single lookup can test for any of
// them.
enum : std::uint8_t {
  kSpace = 1u << 0,      // XPath's whitespace: space, tab, CR, LF
  kNameStart = 1u << 1,  // A-Z a-z _ and every byte of a UTF-8 sequence
  kName = 1u << 2,       // name start bytes, digits, . -
  kDigit = 1u << 3,
};

struct ClassTable {
  std::uint8_t bits[256];
};

constexpr ClassTable MakeTable() {
  ClassTable t{};
  for (int c = 'A'; c <= 'Z'; ++c) t.bits[c] |= kNameStart | kName;
  for (int c = 'a'; c <= 'z'; ++c) t.bits[c] |= kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) t.bits[c] |= kDigit | kName;
  // Names beyond ASCII are taken whole: the tree's names are UTF-8.
  for (int c = 0x80; c <= 0xFF; ++c) t.bits[c] |= kNameStart | kName;
  t.bits[static_cast<unsigned char>('_')] |= kNameStart | kName;
  // "." and "-" may continue a name but not start one, which leaves a leading "." or "-" to be
  // read as a token of its own.
  t.bits[static_cast<unsigned char>('.')] |= kName;
  t.bits[static_cast<unsigned char>('-')] |= kName;
  for (char c : {' ', '\t', '\r', '\n'}) t.bits[static_cast<unsigned char>(c)] |= kSpace;
  return t;
}

constexpr ClassTable kClass = MakeTable();

bool Is(char c, std::uint8_t cls) noexcept {
  // The cast keeps the index in 0 to 255 where char is signed.
  return (kClass.bits[static_cast<unsigned char>(c)] & cls) != 0;
}

}  // namespace

void Lexer::Fail(std::string text, std::size_t offset) const {
  throw EXPathError(std::move(text), std::string(text_), offset);
}

std::size_t Lexer::SkipSpace(std::size_t offset) const {
  while (offset < text_.size() && Is(text_[offset], kSpace)) ++offset;
  return offset;
}

// Skips whitespace first, so "text (" is recognised as a call just like "text(". offset must not
// exceed the length of the text, since substr throws beyond it; at the very end the comparison
// just fails for a non-empty what.
bool Lexer::NextIs(std::size_t offset, std::string_view what) const {
  offset = SkipSpace(offset);
  return text_.substr(offset, what.size()) == what;
}

// Branches test the more specific form first, and each one moves pos_ past what it consumed. At
// the end of the text it returns End, and does so again on further calls.
Token Lexer::Next() {
  pos_ = SkipSpace(pos_);
  Token t;
  t.offset = pos_;
  if (pos_ >= text_.size()) {
    t.kind = Tok::End;
    return t;
  }
  // The flag is read and cleared up front, so each branch whose token ends an operand must set it
  // again. Leaving that out would turn a following "*" into a wildcard.
  const bool after_operand = operand_ended_;
  operand_ended_ = false;
  const char c = text_[pos_];
  auto one = [&](Tok kind, std::size_t length = 1) {
    t.kind = kind;
    t.text = text_.substr(pos_, length);
    pos_ += length;
    return t;
  };
  // Gives a zero byte past the end, which matches none of the characters tested for, so callers
  // need no length check.
  auto peek = [&](std::size_t ahead) {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  };
  switch (c) {
    case '(':
      return one(Tok::LParen);
    case ')':
      operand_ended_ = true;
      return one(Tok::RParen);
    case '[':
      return one(Tok::LBracket);
    case ']':
      operand_ended_ = true;
      return one(Tok::RBracket);
    case '@':
      return one(Tok::At);
    case ',':
      return one(Tok::Comma);
    case '|':
      return one(Tok::Pipe);
    case '+':
      return one(Tok::Plus);
    case '-':
      return one(Tok::Minus);
    case '=':
      return one(Tok::Eq);
    case '!':
      if (peek(1) == '=') return one(Tok::Ne, 2);
      Fail("Unexpected character \"!\"", pos_);
    case '<':
      return peek(1) == '=' ? one(Tok::Le, 2) : one(Tok::Lt);
    case '>':
      return peek(1) == '=' ? one(Tok::Ge, 2) : one(Tok::Gt);
    case '/':
      return peek(1) == '/' ? one(Tok::SlashSlash, 2) : one(Tok::Slash);
    case ':':
      if (peek(1) == ':') return one(Tok::ColonColon, 2);
      Fail("Unexpected character \":\"", pos_);
    case '*':
      // In "* * *" the first star is a wildcard and sets the flag, the second is therefore
      // Multiply and leaves it cleared, and the third is a wildcard again.
      if (after_operand) return one(Tok::Multiply);
      operand_ended_ = true;
      return one(Tok::Star);
    case '"':
    case '\'': {
      // There are no escapes: a literal runs to the next quote of the same kind and may contain
      // the other kind. The token's text leaves out both quotes.
      const std::size_t close = text_.find(c, pos_ + 1);
      if (close == std::string_view::npos) Fail("Unterminated string literal", pos_);
      t.kind = Tok::Literal;
      t.text = text_.substr(pos_ + 1, close - pos_ - 1);
      pos_ = close + 1;
      operand_ended_ = true;
      return t;
    }
    case '$': {
      std::size_t p = pos_ + 1;
      if (p >= text_.size() || !Is(text_[p], kNameStart)) Fail("Expected variable name", p);
      while (p < text_.size() && Is(text_[p], kName)) ++p;
      // The colon belongs to the name only if a name start follows it directly, so no whitespace
      // is allowed around it.
      if (p + 1 < text_.size() && text_[p] == ':' && Is(text_[p + 1], kNameStart)) {
        p += 2;
        while (p < text_.size() && Is(text_[p], kName)) ++p;
      }
      t.kind = Tok::Variable;
      t.text = text_.substr(pos_ + 1, p - pos_ - 1);
      pos_ = p;
      operand_ended_ = true;
      return t;
    }
    default:
      break;
  }
  // Comes before the test for a lone ".", so ".5" is a number while "." and ".." are path steps. A
  // trailing point is accepted too: "1." is a single number.
  if (Is(c, kDigit) || (c == '.' && Is(peek(1), kDigit))) {
    std::size_t p = pos_;
    while (p < text_.size() && Is(text_[p], kDigit)) ++p;
    if (p < text_.size() && text_[p] == '.') {
      ++p;
      while (p < text_.size() && Is(text_[p], kDigit)) ++p;
    }
    t.kind = Tok::Number;
    t.text = text_.substr(pos_, p - pos_);
    t.number = XPathStringToNumber(t.text);
    pos_ = p;
    operand_ended_ = true;
    return t;
  }
  if (c == '.') {
    operand_ended_ = true;
    return peek(1) == '.' ? one(Tok::DotDot, 2) : one(Tok::Dot);
  }
  if (Is(c, kNameStart)) {
    // "-" is a name byte, so "a-b" is one name, while "a - b" gives three tokens.
    std::size_t p = pos_;
    while (p < text_.size() && Is(text_[p], kName)) ++p;
    std::string_view name = text_.substr(pos_, p - pos_);
    if (after_operand) {
      // Section 3.7: after an operand a name can only be an operator name.
      Tok op = name == "and"sv   ? Tok::And
               : name == "or"sv  ? Tok::Or
               : name == "mod"sv ? Tok::Mod
               : name == "div"sv ? Tok::Div
                                 : Tok::End;
      // Two operands in a row, as in "a b", end here. In "div div div" the middle word alone
      // follows an operand and becomes the operator.
      if (op == Tok::End) Fail("Expected operator", pos_);
      t.kind = op;
      t.text = name;
      pos_ = p;
      return t;
    }
    // Tested before the qualified name, which needs a name start after the colon and would leave
    // ":*" behind.
    if (p + 1 < text_.size() && text_[p] == ':' && text_[p + 1] == '*') {
      t.kind = Tok::PrefixStar;
      t.text = name;
      pos_ = p + 2;
      operand_ended_ = true;
      return t;
    }
    // For "child::a" the byte after the first colon is another colon, not a name start, so the
    // name stops at "child" and "::" becomes the next token.
    if (p + 1 < text_.size() && text_[p] == ':' && Is(text_[p + 1], kNameStart)) {
      p += 2;
      while (p < text_.size() && Is(text_[p], kName)) ++p;
    }
    t.kind = Tok::QName;
    t.text = text_.substr(pos_, p - pos_);
    pos_ = p;
    operand_ended_ = true;
    return t;
  }
  std::string shown(1, c);
  // Control characters would be invisible in the message, so they are shown in hex: a byte of
  // value 1 appears as \x01. Bytes from 0x80 up do not get here, because they count as name
  // starts.
  if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
    static const char kHex[] = "0123456789abcdef";
    shown = std::string("\\x") + kHex[(c >> 4) & 0xF] + kHex[c & 0xF];
  }
  Fail("Unexpected character \"" + shown + "\"", pos_);
}

}  // namespace xmlkit::xpath
