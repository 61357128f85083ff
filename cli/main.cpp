// xmlkit: checks, formats, lists and queries XML files with the toolkit's reader,
// writer and XPath. Data goes to stdout, messages to stderr, every line ends
// with a line feed; exit code 0 on success, 1 when a file failed, 2 for a usage
// error (query: as grep, 0 when something was selected, 1 when nothing was, 2
// for an error).
#include <cstdio>
#include <string>
#include <vector>

#include "app/unhandled_internal.h"
#include "cli/cli_internal.h"
#include "xmlkit/version.h"

namespace {

using xmlkit::cli::HelpRequested;
using xmlkit::cli::SetupError;
using xmlkit::cli::UsageError;
using xmlkit::cli::WriteStderr;

constexpr const char kUsage[] =
    "Usage: xmlkit COMMAND [OPTIONS]\n"
    "\n"
    "Commands:\n"
    "  check [-q] [--stats] FILE...    read each FILE and report the first error in it\n"
    "  format [--stats] FILE [-o OUT]  write FILE again in the writer's layout\n"
    "  format FILE... (-o DIR | --in-place)\n"
    "                                  write each FILE as DIR/NAME, or over itself\n"
    "  tree FILE                       list the nodes the reader builds from FILE\n"
    "  query [--text|--count] [--ns P=URI]... [--var N=V]... EXPR FILE...\n"
    "                                  print what the XPath 1.0 expression EXPR selects\n"
    "                                  in each FILE, a node a line as FILE:LINE:COLUMN:\n"
    "  query --fields E1,E2,... [--csv|--json] EXPR FILE...\n"
    "                                  a row for each node EXPR selects: the string values\n"
    "                                  of E1, E2, ... with the node as context, by tabs\n"
    "\n"
    "Options:\n"
    "  -q          show only the error messages, not the source line and caret\n"
    "  -o OUT      write to OUT instead of stdout; OUT is replaced only when all is written;\n"
    "              an existing folder takes each FILE as OUT/NAME (NAME: its path below\n"
    "              the folder -r found it in, else its own name)\n"
    "  --in-place  format: replace each FILE with what format writes (not with -)\n"
    "  -j N, --jobs N  check, format, query: read N files at a time, on N threads (default:\n"
    "              the number of CPUs); the output is that of one thread, in order\n"
    "  -r, --recursive  check, format, query: each FILE that is a folder stands for the\n"
    "              files below it, in the order of their names; links inside are skipped\n"
    "  --include GLOB  with -r: only the files whose names match GLOB (*, ?, [...]);\n"
    "              repeatable\n"
    "  --stats     show the parse time, speed and node count on stderr\n"
    "  --basic     read and write with the library's default settings instead of the\n"
    "              complete profile\n"
    "  --no-namespaces  read names as plain XML 1.0 names, without namespaces\n"
    "  --valid     check: check validity against the document type (reads external\n"
    "              entities); each validity error as FILE:LINE:COL: message\n"
    "  --dtd DTD   check: as --valid, against DTD instead of the one the document names\n"
    "  --load-external  read the external DTD subset and external entities (local\n"
    "              files only, relative to the file that declares them)\n"
    "  --catalog CATALOG  look external identifiers up in this XML catalog (repeatable;\n"
    "              else XML_CATALOG_FILES, else /etc/xml/catalog)\n"
    "  --indent N|tab|none  format: indent by N spaces, a tab, or write one line\n"
    "  --crlf      format: end lines with CR LF\n"
    "  --no-declaration  format: leave out the XML declaration\n"
    "  --expand-entities  format: write each reference to an internal entity as its\n"
    "              replacement (the declarations stay)\n"
    "  --c14n      format: write Canonical XML 1.0 (without comments) in place of the layout\n"
    "  --c14n-exclusive  format: write Exclusive XML Canonicalization 1.0\n"
    "  --with-comments   format: keep the comments in the canonical form\n"
    "  --positions tree: show the line and column of each node, as @LINE:COLUMN\n"
    "  --text      query: print the string value of each node instead of the node\n"
    "  --count     query: print only the number of nodes (FILE:N when there are several)\n"
    "  --ns P=URI  query: bind the prefix P to the namespace URI in EXPR (repeatable);\n"
    "              the prefixes the root element declares are bound, and _ to its\n"
    "              default namespace, unless --ns binds them\n"
    "  --var N=V   query: give $N in EXPR the string value V (repeatable)\n"
    "  --value     query: print only the string value of each node, without FILE:LINE:COLUMN\n"
    "  -0, --null  query: end each result with a NUL byte, its value as it is; on lines,\n"
    "              a value's \\, line ends, tabs and control bytes are written \\\\ \\n \\r \\t "
    "\\xHH\n"
    "  -H, -h      query: name the file on every line, or on none (by default: on node\n"
    "              lines, and on the others when there are several files)\n"
    "  -l          query: print only the name of each file where EXPR is true, as boolean()\n"
    "              takes it (a node selected, a number not 0, a string not empty)\n"
    "  -q          query: print nothing; exit 0 as soon as EXPR is true in a file\n"
    "  --fields E1,E2,...  query: the expressions of the columns, split at the commas\n"
    "              outside brackets, parentheses and quotes; a value's tabs and line ends\n"
    "              are escaped as on lines\n"
    "  --csv       query: the rows of --fields as CSV (RFC 4180: quoted where needed, CR LF)\n"
    "  --json      query: the rows of --fields as a JSON array of arrays of strings\n"
    "  --each PATH query: evaluate EXPR on each element PATH selects, read in turn as a\n"
    "              tree of its own (PATH: child and descendant steps with name tests and\n"
    "              [@NAME] or [@NAME='V'] tests, as /feed/entry or //r[@t='a'])\n"
    "  -h, --help  show this help (after query, -h is the one above)\n"
    "  --version   show the version\n"
    "\n"
    "A FILE of - is standard input; -- ends the options (for an EXPR that starts with -).\n"
    "\n"
    "Profiles:\n"
    "  By default the commands read with the complete profile: every well-formed\n"
    "  XML 1.0 document is read (names in any script; UTF-8, UTF-16, ISO-8859-1,\n"
    "  US-ASCII and windows-1252), every other one is refused with its first error,\n"
    "  and all the document holds is kept: whitespace, processing instructions, the\n"
    "  document type with its identifiers and internal subset, the XML declaration.\n"
    "  The internal subset is processed: an entity reference holds its entity's\n"
    "  replacement (query and tree see it; format writes the reference again), and\n"
    "  declared attribute defaults are supplied (format leaves them out again).\n"
    "  Names are read with namespaces (Namespaces in XML 1.0), which are checked too;\n"
    "  --no-namespaces reads them as plain XML 1.0 names.\n"
    "  --basic reads as the library does by default: bytes as they stand, ASCII\n"
    "  names, whitespace-only text and processing instructions dropped, fewer checks.\n"
    "\n"
    "Exit status: 0 on success, 1 when a file failed, 2 for a usage error. query exits\n"
    "as grep does: 0 when something was selected or a value printed, 1 when nothing was\n"
    "selected, 2 for a usage error, a bad expression or a file that could not be read;\n"
    "with -l and -q, 0 when EXPR was true in a file (with -q, even if another failed).\n";

// What a usage error prints after its message, as grep does: the command's
// usage on one line and where to learn more, not the whole help.
std::string UsageHint(const std::string& command) {
  // Both members point at string literals, which live as long as the program, so the table below
  // can be a compile-time constant and owns nothing.
  struct Synopsis {
    const char* command;
    const char* operands;
  };
  // The names must be spelled as Run compares them. A command added to Run but not here still
  // works, but its usage errors end with the general hint.
  static constexpr Synopsis kSynopses[] = {
      {"check", "FILE..."},
      {"format", "FILE [-o OUT]"},
      {"tree", "FILE"},
      {"query", "EXPR FILE..."},
  };
  // For "tree" the result is "usage: xmlkit tree [OPTIONS] FILE", a line feed, and "try 'xmlkit
  // tree --help'".
  for (const Synopsis& s : kSynopses) {
    // One side is a std::string, so this compares the characters and not two pointers.
    if (command == s.command)
      return "usage: xmlkit " + command + " [OPTIONS] " + s.operands + "\ntry 'xmlkit " + command +
             " --help'\n";
  }
  // Reached with the empty command that Run puts into its own usage errors, as there is no
  // synopsis to show before a known command has been named.
  return "usage: xmlkit COMMAND [OPTIONS]\ntry 'xmlkit --help'\n";
}

// Picks the command by the first argument and hands it the rest. The result is the exit code;
// every refusal leaves as an exception, which main turns into a message and a code, so nothing
// here prints an error.
int Run(int argc, char** argv) {
  // Must come before argv is used: with argc 1, argv[1] is the null pointer that ends the array,
  // and argv + 2 would lie past argv + argc, which is no valid range for the vector.
  if (argc < 2) throw UsageError{"", "no COMMAND given"};
  std::string command = argv[1];
  // Program name and command are left out: "xmlkit format a.xml -o b.xml" has argc 5 and gives the
  // three arguments a.xml, -o and b.xml. With argc 2 the range is empty and so is the vector.
  std::vector<std::string> args(argv + 2, argv + argc);
  // Only the first argument is looked at here. After a command, help is that command's own matter,
  // since -h means something else to query.
  if (command == "-h" || command == "--help") throw HelpRequested{};
  if (command == "--version") {
    // The macro is joined to its neighbours at compile time, so it has to expand to a string
    // literal; a number or a variable would not compile.
    std::fputs("xmlkit " XMLKIT_VERSION "\n", stdout);
    return 0;
  }
  // Here and in the next three lines the command's own return value becomes the exit status
  // unchanged, which lets query use its grep-like codes.
  if (command == "check") return xmlkit::cli::Check(args);
  if (command == "format") return xmlkit::cli::Format(args);
  if (command == "tree") return xmlkit::cli::Tree(args);
  if (command == "query") return xmlkit::cli::Query(args);
  // Options are not accepted before the command: "xmlkit --stats check a.xml" ends here with
  // "unknown command --stats". The empty command name selects the general hint.
  throw UsageError{"", "unknown command " + command};
}

}  // namespace

// The one place where exceptions become exit codes. Catching them all here also means that the
// stack is unwound and destructors run, which the language does not promise for an exception that
// leaves main.
int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const HelpRequested&) {
    // Help that was asked for is a result and not an error, hence stdout and 0, so it can be piped
    // to a pager.
    std::fputs(kUsage, stdout);
    return 0;
  } catch (const UsageError& e) {
    // Without arguments this writes "xmlkit: no COMMAND given" and then the two lines of the
    // general hint. The messages carry no line feed of their own; it is added here.
    WriteStderr("xmlkit: " + e.message + "\n" + UsageHint(e.command));
    return 2;
  } catch (const SetupError& e) {
    // The command line could be read but something it needs could not be set up, such as a catalog
    // in MakeResolver. A usage hint would not help, so only the message is shown; the code is 2
    // all the same.
    WriteStderr("xmlkit: " + e.message + "\n");
    return 2;
  } catch (...) {
    // Has to stay the last handler, as the language requires of a catch-all. The call is made
    // inside it, while the exception is still the current one, and its result is the exit code.
    return xmlkit::ReportUnhandledException("xmlkit");
  }
}
