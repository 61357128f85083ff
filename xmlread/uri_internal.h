// URI references (RFC 3986) and the identifier forms of XML Catalogs: the
// parts of a reference, reference resolution, percent-decoding, and the
// normalisations that catalogs compare identifiers under. Plain string work:
// no file is touched here. Not part of the public API.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xmlkit {

// The five parts of a URI reference (RFC 3986 section 3, split as its
// appendix B does). A part that is absent differs from an empty one
// ("file:///x" has an empty authority, "/x" none). The views point into the
// text that was split.
struct TURIParts {
  std::string_view scheme, authority, path, query, fragment;
  bool has_scheme = false, has_authority = false, has_query = false, has_fragment = false;
};

// Splits reference. The text before the first ":" is a scheme only when it is
// one (a letter, then letters, digits, "+", "-", "."): "1a:b" and "a b:c" are
// paths.
TURIParts SplitURIReference(std::string_view reference) noexcept;

// The reference put back together from its parts (RFC 3986 section 5.3),
// such that it splits into the same parts again: "/." before a path that
// starts with "//" where there is no authority, "./" before a relative path
// whose first segment holds a ":".
std::string ComposeURIReference(const TURIParts& parts);

// RFC 3986 section 5.2.4: "." and ".." segments taken out of an absolute path
// or the path of a URI. A ".." above the root is dropped ("/../a" is "/a").
std::string RemoveDotSegments(std::string_view path);

// The target of reference against base (RFC 3986 section 5.2, strict): a
// reference with a scheme stands alone; "//h/p", "/p", "p", "?q", "#f" and ""
// take what they lack from base. Beyond the RFC, base may itself lack a
// scheme: then a relative path stays relative (a local path relative to the
// current folder) and keeps its leading ".." segments ("../x" against "a/b"
// is "x", against "b" is "../x").
std::string ResolveURIReference(std::string_view base, std::string_view reference);

// Every "%HH" replaced by its byte; a "%" not followed by two hexadecimal
// digits stays as it is.
std::string PercentDecode(std::string_view text);

// A local path as a URI reference that means the same file: "%", "?" and "#"
// percent-encoded, and "./" put before a relative path whose first segment
// holds a ":" (which would read as a scheme).
std::string PathToURIReference(std::string_view path);

// The same "./" for a relative path, without any encoding: a local path that
// can stand as a base and be read back as that path.
std::string SafeLocalPath(std::string_view path);

// ------------------------------------------------------- XML Catalogs

// XML Catalogs 1.1 section 6.2: runs of white space (space, tab, CR, LF) made
// one space, leading and trailing white space removed.
std::string NormalizePublicId(std::string_view public_id);

// XML Catalogs 1.1 section 6.3: bytes a URI may not hold (controls, space,
// `"<>\^{|}` and the backquote, DEL and every byte from 0x80) percent-encoded
// in upper case, and the hexadecimal digits of the escapes already there made
// upper case, so that equal references compare equal. Normalising twice
// changes nothing.
std::string NormalizeSystemId(std::string_view system_id);

// XML Catalogs 1.1 section 6.4: the public identifier that a
// "urn:publicid:" URN (RFC 3151, any case) stands for, normalised; nullopt
// for any other text.
std::optional<std::string> UnwrapPublicIdURN(std::string_view text);

}  // namespace xmlkit
