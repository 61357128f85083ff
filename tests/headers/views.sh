#!/bin/sh
# views.sh CXX SOURCE_DIR GENERATED_INCLUDE
# A DOMString converts to std::string always and to std::string_view only
# while it lives: the forms users write daily compile, and a view of a
# temporary, which would dangle, is refused as a use of a deleted conversion.
set -eu
cxx=$1 src=$2 gen=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags="-std=c++17 -fsyntax-only -Wall -Wextra -Werror -I$src -I$src/include -I$gen"
fail() {
  echo "views: $1" >&2
  exit 1
}
# compile NAME BODY: BODY inside a function that has an element e.
compile() {
  cat >"$work/$1.cpp" <<EOF
#include <string>
#include <string_view>
#include <utility>
#include <xmlkit/xmlkit.h>
using namespace xmlkit;
const DOMString Constant();
void Use(std::string_view);
void Uses(TDOMElement* e) {
  $2
}
EOF
  # shellcheck disable=SC2086
  "$cxx" $flags "$work/$1.cpp" 2>"$work/$1.err"
}

compile good '
  std::string s = e->GetAttribute("id");
  std::string t(e->GetAttribute("id"));
  s = e->GetAttribute("id");
  s += e->GetAttribute("id");
  const DOMString kept = e->GetAttribute("id");
  std::string_view v = kept;
  std::string_view name = e->NodeName();
  Use(kept);
  Use(e->GetAttribute("id").view());
  bool same = e->GetAttribute("id") == "x" && v == name && s == kept;
  (void)same;' || {
  cat "$work/good.err" >&2
  fail "the forms that must compile do not"
}

while read -r name body; do
  if compile "$name" "$body"; then
    fail "$name compiles: $body"
  fi
  grep -q 'deleted' "$work/$name.err" || {
    cat "$work/$name.err" >&2
    fail "$name fails for another reason than the deleted conversion"
  }
done <<'EOF'
temporary std::string_view v = e->GetAttribute("id"); (void)v;
braced std::string_view v{e->GetAttribute("id")}; (void)v;
moved DOMString d = e->GetAttribute("id"); std::string_view v = std::move(d); (void)v;
const_temporary std::string_view v = Constant(); (void)v;
EOF
echo "views: all passed"
