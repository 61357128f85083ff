#!/bin/sh
# Runs the example programs one after another on one file, in a temporary
# folder that is removed at the end, and compares what they print and write
# with what the README and the guide promise.
#   run_examples.sh BUILD_AND_SAVE READ_AND_WALK EDIT_ATTRIBUTES ITERATE_CHILDREN TYPED_ATTRIBUTES \
#     QUERY_BOOKS PULL_RECORDS
set -eu
build_and_save=$1 read_and_walk=$2 edit_attributes=$3 iterate_children=$4 typed_attributes=$5 query_books=$6
pull_records=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "examples: $1" >&2
  exit 1
}
# same NAME EXPECTED-FILE ACTUAL-FILE
same() {
  diff -u "$2" "$3" >&2 || fail "$1 differs"
}

"$build_and_save" shelf.xml
cat >expected <<'XML'
<?xml version="1.0"?>
<shelf>
  <!-- to read -->
  <book id="b1" price="9.50">Dune</book>
  <book id="b2" price="7.25">Pride &amp; Prejudice</book>
</shelf>
XML
same "the saved file" expected shelf.xml

"$read_and_walk" shelf.xml >out
cat >expected <<'TXT'
version "1.0" encoding ""
element shelf
  comment " to read "
  element book id="b1" price="9.50"
    text "Dune"
  element book id="b2" price="7.25"
    text "Pride & Prejudice"
TXT
same "the walk" expected out

"$iterate_children" shelf.xml >out
cat >expected <<'TXT'
book "Dune" id=b1 price=9.50
book "Pride & Prejudice" id=b2 price=7.25
below shelf: 2 elements, 2 texts, 1 others
1 comment removed; the last book is b2
TXT
same "the ranges" expected out

"$typed_attributes" shelf.xml >out
cat >expected <<'TXT'
b1: 9.5 x 1
b2: 7.25 x 1
total 16.75
<?xml version="1.0"?>
<shelf books="2" total="16.75" complete="true" currency="EUR">
  <!-- to read -->
  <book id="b1" price="9.50" copies="1">Dune</book>
  <book id="b2" price="7.25" copies="1">Pride &amp; Prejudice</book>
</shelf>
TXT
same "the typed attributes" expected out

"$edit_attributes" shelf.xml 20 >out
echo "2 books repriced" >expected
same "the edit's report" expected out
cat >expected <<'XML'
<?xml version="1.0"?>
<shelf>
  <!-- to read -->
  <book id="b1" price="11.40" repriced="yes">Dune</book>
  <book id="b2" price="8.70" repriced="yes">Pride &amp; Prejudice</book>
</shelf>
XML
same "the edited file" expected shelf.xml

"$query_books" shelf.xml 10 >out
cat >expected <<'TXT'
under 10: Pride & Prejudice
offers: 1
repriced: 2
first repriced: b1
TXT
same "the queries" expected out

"$pull_records" shelf.xml book >out
cat >expected <<'TXT'
4:3 b1: Dune
5:3 b2: Pride & Prejudice
2 records, 3 elements, 4 texts outside them
TXT
same "the records" expected out

LC_ALL=C ls -A >files
echo "expected files out shelf.xml" | tr ' ' '\n' >expected
same "the folder (no temporary file left)" expected files

# A malformed file: the reader's message, its parts, exit code 1; the file is untouched.
printf '<shelf>\n  <book id="b1">Dune</bok>\n</shelf>\n' >broken.xml
cp broken.xml broken.orig
status=0
"$read_and_walk" broken.xml >out 2>err || status=$?
[ "$status" = 1 ] || fail "read_and_walk on a malformed file exited with $status"
cat >expected <<'TXT'
In broken.xml (line 2 pos 26): Unmatching element end tag
error "Unmatching element end tag" at line 2, column 26
TXT
same "the read error" expected err
status=0
"$edit_attributes" broken.xml 10 >out 2>err || status=$?
[ "$status" = 1 ] || fail "edit_attributes on a malformed file exited with $status"
same "the malformed file after a failed edit" broken.orig broken.xml

status=0
"$read_and_walk" missing.xml >out 2>err || status=$?
[ "$status" = 1 ] || fail "read_and_walk on a missing file exited with $status"
echo "Cannot open file missing.xml" >expected
same "the open error" expected err
echo "examples: all passed"
