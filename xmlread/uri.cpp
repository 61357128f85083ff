// URI references after RFC 3986 and the identifier normalisations of XML
// Catalogs 1.1.
#include <cstddef>
#include <vector>

#include "xmlread/uri_internal.h"

namespace xmlkit {

namespace {

// Splits URI references into their parts, resolves one against a base, and brings paths and
// catalog identifiers into forms that can be compared or read back. Resolution splits both texts,
// takes each part from the reference or the base, removes the dot segments from the path and
// composes the result. The parts are views, so a text that was split must outlive them. The
// functions share no state, and their character tests compare ASCII ranges, so the locale has no
// influence.
bool IsAlpha(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// The value is 0 to 15, or -1 for any other character. Since 0 is a valid digit, callers must test
// for >= 0, not for true.
int HexValue(char c) noexcept {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The byte is unsigned so that both table indexes stay within 0 to 15; a negative char would index
// before the table. 0xE9 gives "%E9".
void AppendEscape(std::string& out, unsigned char byte) {
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

// Only text is folded to lower case, so prefix must be given in lower case already; an upper-case
// letter in it would never match.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A relative path with its "." and ".." segments taken out; a ".." that has
// nothing left to take out stays, since the path goes on from the current
// folder. A path that ended in a dot segment names a folder and keeps its
// final "/".
std::string RemoveRelativeDotSegments(std::string_view path) {
  // The segments kept so far, used as a stack. "../a/b/.." pushes "..", "a" and "b", then takes
  // "b" out again and ends as "../a/".
  std::vector<std::string_view> out;
  bool folder = false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == ".") {
      folder = true;
    } else if (segment == "..") {
      // A ".." on the stack was itself kept for want of a folder to leave, so the next one must
      // not cancel it: "../../x" keeps both.
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else {
        out.push_back(segment);
      }
      folder = true;
    } else {
      out.push_back(segment);
      folder = false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i) result += '/';
    result += out[i];
  }
  // When every segment cancelled out, as in "a/..", the result is "./": a lone "/" would name the
  // root, and an empty path would no longer name a folder.
  if (folder) result += out.empty() ? "./" : "/";
  return result;
}

// RFC 3986 section 5.2.3.
std::string Merge(const TURIParts& base, std::string_view path) {
  if (base.has_authority && base.path.empty()) return "/" + std::string(path);
  const std::size_t slash = base.path.rfind('/');
  // A base path without "/" is all last segment, which the reference replaces: "b" and "x" give
  // "x", while "a/b" and "x" give "a/x".
  if (slash == std::string_view::npos) return std::string(path);
  return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

TURIParts SplitURIReference(std::string_view reference) noexcept {
  TURIParts parts;
  std::string_view rest = reference;
  // Looks for the first delimiter of any kind, so a ":" behind "/", "?" or "#" is not taken for
  // the end of a scheme: "a/b:c" is a path.
  const std::size_t colon = rest.find_first_of(":/?#");
  if (colon != std::string_view::npos && colon > 0 && rest[colon] == ':' && IsAlpha(rest[0])) {
    bool scheme = true;
    for (std::size_t i = 1; i < colon && scheme; ++i) {
      const char c = rest[i];
      scheme = IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
    }
    if (scheme) {
      parts.has_scheme = true;
      parts.scheme = rest.substr(0, colon);
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    parts.has_authority = true;
    // With no delimiter, end is npos. That is fine as a length for substr, but remove_prefix needs
    // a count within the view, hence the test on the next step.
    parts.authority = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  const std::size_t path_end = rest.find_first_of("?#");
  parts.path = rest.substr(0, path_end);
  rest.remove_prefix(path_end == std::string_view::npos ? rest.size() : path_end);
  if (!rest.empty() && rest[0] == '?') {
    // Only "#" ends a query, so a second "?" belongs to it: "?a?b#c" has the query "a?b" and the
    // fragment "c". The length is end - 1 because the view starts after the "?".
    const std::size_t end = rest.find('#');
    parts.has_query = true;
    parts.query = rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  if (!rest.empty() && rest[0] == '#') {
    parts.has_fragment = true;
    parts.fragment = rest.substr(1);
  }
  return parts;
}

std::string ComposeURIReference(const TURIParts& parts) {
  std::string result;
  if (parts.has_scheme) {
    result += parts.scheme;
    result += ':';
  }
  if (parts.has_authority) {
    result += "//";
    result += parts.authority;
  } else if (parts.path.substr(0, 2) == "//") {
    // Would read back as an authority.
    result += "/.";
  } else if (!parts.has_scheme) {
    // A first segment holding ":" would read back as a scheme.
    const std::size_t colon = parts.path.find(':');
    if (colon != std::string_view::npos &&
        parts.path.substr(0, colon).find('/') == std::string_view::npos)
      result += "./";
  }
  result += parts.path;
  if (parts.has_query) {
    result += '?';
    result += parts.query;
  }
  if (parts.has_fragment) {
    result += '#';
    result += parts.fragment;
  }
  return result;
}

// Each pass shortens input, so the loop ends. For "/a/b/../c", output grows to "/a/b", the "/../"
// cuts it back to "/a" and leaves "/c" as input, and the result is "/a/c".
std::string RemoveDotSegments(std::string_view path) {
  // The loop of RFC 3986 section 5.2.4, on a view of what is left of the input.
  std::string output;
  std::string_view input = path;
  while (!input.empty()) {
    if (input.substr(0, 3) == "../") {
      input.remove_prefix(3);
    } else if (input.substr(0, 2) == "./") {
      input.remove_prefix(2);
    } else if (input.substr(0, 3) == "/./") {
      // Removes "/." only; the second "/" stays, as it begins the next segment.
      input.remove_prefix(2);
    } else if (input == "/.") {
      // Leaves a "/" to be copied on the next pass, so "/a/." becomes "/a/" and still names a
      // folder.
      input = "/";
    } else if (input.substr(0, 4) == "/../" || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      const std::size_t slash = output.rfind('/');
      // Drops the last segment together with its "/". If output holds no "/", all of it goes:
      // "a/../b" ends as "/b", which is why relative local paths take RemoveRelativeDotSegments
      // instead.
      output.erase(slash == std::string::npos ? 0 : slash);
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search skips a leading "/", so that a segment moves together with the slash before it;
      // starting at 0 would find that slash, move nothing and loop forever.
      const std::size_t end = input.find('/', input[0] == '/' ? 1 : 0);
      output += input.substr(0, end);
      input.remove_prefix(end == std::string_view::npos ? input.size() : end);
    }
  }
  return output;
}

std::string ResolveURIReference(std::string_view base, std::string_view reference) {
  const TURIParts r = SplitURIReference(reference);
  const TURIParts b = SplitURIReference(base);
  // The strings the target's views point into.
  std::string path;
  TURIParts t;
  // A scheme equal to the base's makes no difference: "http:g" is not merged with an "http" base.
  if (r.has_scheme) {
    t.has_scheme = true;
    t.scheme = r.scheme;
    t.has_authority = r.has_authority;
    t.authority = r.authority;
    path = RemoveDotSegments(r.path);
    t.has_query = r.has_query;
    t.query = r.query;
  } else {
    if (r.has_authority) {
      t.has_authority = true;
      t.authority = r.authority;
      path = RemoveDotSegments(r.path);
      t.has_query = r.has_query;
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        path = std::string(b.path);
        // An empty but present query still replaces the base's, so "?" against "a?q" gives "a?".
        t.has_query = r.has_query || b.has_query;
        t.query = r.has_query ? r.query : b.query;
      } else {
        if (r.path[0] == '/') {
          path = RemoveDotSegments(r.path);
        } else {
          const std::string merged = Merge(b, r.path);
          // merged has a first character to look at, because r.path is not empty in this branch
          // and Merge puts it at the end of its result.
          const bool relative = !b.has_scheme && !b.has_authority && merged[0] != '/';
          path = relative ? RemoveRelativeDotSegments(merged) : RemoveDotSegments(merged);
        }
        t.has_query = r.has_query;
        t.query = r.query;
      }
      t.has_authority = b.has_authority;
      t.authority = b.authority;
    }
    t.has_scheme = b.has_scheme;
    t.scheme = b.scheme;
  }
  // Set only once path has its final value, since a later assignment to path could leave the view
  // dangling.
  t.path = path;
  // The fragment comes from the reference alone; the base's is dropped even when the reference is
  // empty.
  t.has_fragment = r.has_fragment;
  t.fragment = r.fragment;
  return ComposeURIReference(t);
}

// A single pass that does not look at its own output again: "%2541" becomes "%41", not "A".
std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "a:b" becomes "./a:b"; "/a:b" and "d/a:b" stay, since a "/" before the colon already rules out a
// scheme.
std::string SafeLocalPath(std::string_view path) {
  const std::size_t colon = path.find(':');
  if (colon != std::string_view::npos && !path.empty() && path[0] != '/' &&
      path.substr(0, colon).find('/') == std::string_view::npos) {
    return "./" + std::string(path);
  }
  return std::string(path);
}

std::string PathToURIReference(std::string_view path) {
  // "//x" would read as an authority; the system takes it as "/x".
  while (path.size() >= 2 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  std::string out;
  out.reserve(path.size() + 2);
  for (char c : SafeLocalPath(path)) {
    // "%" must be escaped too, or a file named "a%20b" would decode to "a b"; as "a%2520b" it
    // decodes to its own name. Other bytes, spaces included, pass unchanged.
    if (c == '%' || c == '?' || c == '#') {
      AppendEscape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  return out;
}

std::string NormalizePublicId(std::string_view public_id) {
  std::string out;
  out.reserve(public_id.size());
  bool space = false;
  for (char c : public_id) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = true;
      continue;
    }
    // A run of white space is written only when another character follows, which drops it at the
    // end; the test on out drops it at the start.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::string NormalizeSystemId(std::string_view system_id) {
  std::string out;
  out.reserve(system_id.size());
  for (std::size_t i = 0; i < system_id.size(); ++i) {
    // Unsigned, so that bytes from 0x80 compare as large values and reach the escaping branch.
    const auto byte = static_cast<unsigned char>(system_id[i]);
    if (byte == '%' && i + 2 < system_id.size() && HexValue(system_id[i + 1]) >= 0 &&
        HexValue(system_id[i + 2]) >= 0) {
      // An escape is written anew, not decoded: "%c3" becomes "%C3". A "%" without two digits
      // falls through to the last branch and stays as it is.
      AppendEscape(out, static_cast<unsigned char>(HexValue(system_id[i + 1]) * 16 +
                                                   HexValue(system_id[i + 2])));
      i += 2;
    } else if (byte <= 0x20 || byte >= 0x7F ||
               std::string_view("\"<>\\^`{|}").find(static_cast<char>(byte)) !=
                   std::string_view::npos) {
      AppendEscape(out, byte);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

// "urn:publicid:-:A:DTD+X%2FY:EN" gives "-//A//DTD X/Y//EN".
std::optional<std::string> UnwrapPublicIdURN(std::string_view text) {
  constexpr std::string_view kPrefix = "urn:publicid:";
  if (!StartsWithNoCase(text, kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == ':') {
      out += "//";
    } else if (c == ';') {
      out += "::";
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Only the escapes RFC 3151 defines; any other stays as written.
      const char decoded = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      if (std::string_view("+:/;'?#%").find(decoded) != std::string_view::npos) {
        out += decoded;
        i += 2;
      } else {
        // Writes only the "%"; its two digits follow as ordinary characters on the next passes, so
        // "%41" stays "%41".
        out += c;
      }
    } else {
      out += c;
    }
  }
  // Normalised after decoding, because each "+" has become a space: "a++b" ends as "a b".
  return NormalizePublicId(out);
}

}  // namespace xmlkit
