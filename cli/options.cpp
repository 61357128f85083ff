// The options of the xmlkit tool's commands and the settings they make.
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_internal.h"
#include "validation/validity.h"
#include "xmlread/resolver.h"
#include "xmlread/xmlread.h"
#include "xmlwriter/canonical.h"
#include "xmlwriter/xmlwriter.h"

namespace xmlkit::cli {

namespace {

// The resolver of external entities: the catalogs given with --catalog, else
// those XML_CATALOG_FILES names, else the system's /etc/xml/catalog when
// there is one (as xmllint has it); then local files, relative to the
// entity that refers to them. Never the network.
std::shared_ptr<const xmlkit::TEntityResolver> MakeResolver(
    const std::vector<std::string>& catalogs) {
  // A library exception while a catalog is loaded becomes a SetupError, so main reports it as a
  // plain message with exit code 2 instead of as an unhandled exception.
  try {
    // Catalogs from the command line replace the other sources and are not added to them: the
    // environment is not even asked.
    if (!catalogs.empty()) return std::make_shared<xmlkit::TCatalogResolver>(catalogs);
    // Three cases: a list with names is used; a list that is there but empty also skips the
    // system's catalog, because the else belongs to this outer test, and ends at local files; only
    // no list at all leads to the system's catalog.
    if (auto named = xmlkit::CatalogFilesFromEnvironment()) {
      if (!named->empty()) return std::make_shared<xmlkit::TCatalogResolver>(*named);
    } else if (access("/etc/xml/catalog", R_OK) == 0) {
      // This inner try keeps a failure of the system's catalog from the outer handler, which would
      // stop the command. access only tells that the file can be read, not that it can be loaded.
      try {
        return std::make_shared<xmlkit::TCatalogResolver>(
            std::vector<std::string>{"/etc/xml/catalog"});
      } catch (const xmlkit::Exception&) {
        // The system's catalog is a convenience: without it, local files.
      }
    }
  } catch (const xmlkit::Exception& e) {
    throw SetupError{e.Message()};
  }
  return std::make_shared<xmlkit::TLocalFileResolver>();
}

// A NAME=VALUE argument of --ns and --var: NAME is not empty and holds no
// colon unless allow_colon.
std::pair<std::string, std::string> Binding(const std::string& command, const std::string& option,
                                            const std::string& value, bool allow_colon) {
  // Splits at the first equals sign, so the value may hold more of them: "v=a=b" binds v to "a=b".
  const std::size_t equals = value.find('=');
  // Without an equals sign this takes the whole argument, which does no harm since the next test
  // refuses it.
  const std::string name = value.substr(0, equals);
  if (equals == std::string::npos || name.empty() ||
      (!allow_colon && name.find(':') != std::string::npos))
    throw UsageError{command, command + ": " + option + " takes " +
                                  (option == "--ns" ? "PREFIX=URI" : "NAME=VALUE") + ", not " +
                                  value};
  // There is an equals sign by now, so the start is at most the length of the string and substr
  // cannot throw. "p=" gives an empty value, which is allowed.
  return {name, value.substr(equals + 1)};
}

// --indent's argument: a number of spaces, "tab" or "none".
void SetIndent(const std::string& command, const std::string& value,
               xmlkit::TWriterSettings& writer) {
  // Each accepted form sets both indent and one_line, so that with a repeated --indent the last
  // one holds completely: "none" and then "tab" must not leave one_line on.
  if (value == "tab") {
    writer.indent = "\t";
    writer.one_line = false;
    return;
  }
  if (value == "none") {
    writer.indent.clear();
    writer.one_line = true;
    return;
  }
  constexpr std::size_t kMaxIndent = 64;
  std::size_t spaces = 0;
  // Two characters at most, all of them digits: this is what keeps stoul below from throwing on
  // text or overflow. A sign or a space is refused too.
  bool digits = !value.empty() && value.size() <= 2;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) spaces = static_cast<std::size_t>(std::stoul(value));
  // Catches 65 to 99, which pass the digit test. 0 is accepted and differs from none: the indent
  // is empty in both, but one_line stays off.
  if (!digits || spaces > kMaxIndent)
    throw UsageError{
        command,
        command + ": --indent takes a number of spaces up to 64, tab or none, not " + value};
  writer.indent.assign(spaces, ' ');
  writer.one_line = false;
}

// The value of -j: a number of jobs from 1 up (at most six digits: more
// threads than that would only wait).
unsigned Jobs(const std::string& command, const std::string& option, const std::string& value) {
  // Six digits reach 999999 at most, so neither stoul nor the cast to a 32-bit unsigned can
  // overflow.
  bool digits = !value.empty() && value.size() <= 6;
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  const unsigned long jobs = digits ? std::stoul(value) : 0;
  // 0 stands for text that is no number as well as for a given "0" or "000". It must not get
  // through, because JobsOf takes 0 in the options as "use the number of CPUs".
  if (jobs == 0)
    throw UsageError{command, command + ": " + option + " takes a positive number, not " + value};
  return static_cast<unsigned>(jobs);
}

}  // namespace

// Puts the current directory before a relative name: "a.dtd" in /work becomes "/work/a.dtd". Names
// that are empty, absolute or look like a URI come back as they are. The file need not exist, and
// "../" is kept, not resolved.
std::string AbsolutePath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find("://") != std::string::npos ||
      name.compare(0, 5, "file:") == 0)
    return name;
  char here[4096];
  // getcwd fails when the path does not fit the buffer or the directory is gone; the name then
  // stays relative.
  if (!getcwd(here, sizeof here)) return name;
  return std::string(here) + "/" + name;
}

// Works in two steps: the loop only collects what was given, then the checks and settings after it
// are applied in a fixed order, so the order of options on the command line does not change how
// they combine. allow is a set of bits for the options this command takes. Bad usage leaves as
// UsageError, a catalog that fails as SetupError.
Options ParseOptions(const std::string& command, const std::vector<std::string>& args,
                     unsigned allow) {
  Options options;
  bool basic = false, no_namespaces = false, positions = false, expand = false;
  bool validate = false, load_external = false;
  std::string dtd;
  std::vector<std::string> catalogs;
  xmlkit::TWriterSettings layout;  // the layout switches, applied over either profile
  bool has_indent = false;
  bool only_files = false;
  std::string canonical, layout_option;  // the first of each kind given, for the usage errors
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" and an empty argument are operands too. Operands and options may be mixed, and
    // query's EXPR lands in this list like a FILE.
    if (only_files || arg.size() < 2 || arg[0] != '-') {
      options.files.push_back(arg);
    } else if (arg == "--") {
      // Only the first "--" ends up here; a second one is taken as an operand by the test above.
      only_files = true;
    } else if ((allow & kQuery) && xmlkit::cli::TakeQuerySwitch(arg, options.query)) {
      // -0, -H, -h, -l, -q, --value, --csv, --json (grep's -h, not the help)
    } else if (arg == "--each" && (allow & kQuery)) {
      // Options with a value test for the end first, then take the next argument whatever it looks
      // like, even if it starts with "-".
      if (i + 1 == args.size()) throw UsageError{command, command + ": --each needs a PATH"};
      options.query.each = args[++i];
    } else if (arg == "--fields" && (allow & kQuery)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --fields needs E1,E2,..."};
      options.query.fields = args[++i];
      // Kept apart from the text so that an empty list of fields can be told from none given.
      options.query.has_fields = true;
    } else if (arg == "-h" || arg == "--help") {
      // Thrown at once: mistakes further right go unreported, while one further left has already
      // been thrown.
      throw HelpRequested{};
    } else if (arg == "-q" && (allow & kQuiet)) {
      options.quiet = true;
    } else if (arg == "--stats" && (allow & kStats)) {
      options.stats = true;
    } else if (arg == "--basic") {
      basic = true;
    } else if (arg == "--no-namespaces") {
      no_namespaces = true;
    } else if (arg == "--valid" && (allow & kValid)) {
      validate = true;
    } else if (arg == "--dtd" && (allow & kValid)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --dtd needs a file name"};
      dtd = args[++i];
      // --dtd implies validation, so --valid need not be given with it.
      validate = true;
    } else if (arg == "--load-external") {
      load_external = true;
    } else if (arg == "--catalog") {
      if (i + 1 == args.size())
        throw UsageError{command, command + ": --catalog needs a file name"};
      catalogs.push_back(args[++i]);
    } else if ((arg == "-j" || arg == "--jobs") && (allow & kMany)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": " + arg + " needs a number"};
      options.jobs = Jobs(command, arg, args[++i]);
    } else if ((arg == "-r" || arg == "--recursive") && (allow & kMany)) {
      options.recursive = true;
    } else if (arg == "--include" && (allow & kMany)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --include needs a GLOB"};
      options.include.push_back(args[++i]);
    } else if (arg == "--in-place" && (allow & kInPlace)) {
      options.in_place = true;
    } else if (arg == "--positions" && (allow & kPositions)) {
      positions = true;
    } else if (arg == "-o" && (allow & kOutput)) {
      if (options.has_output) throw UsageError{command, command + ": -o given twice"};
      if (i + 1 == args.size()) throw UsageError{command, command + ": -o needs a file name"};
      options.output = args[++i];
      options.has_output = true;
    } else if (arg == "--indent" && (allow & kLayout)) {
      if (i + 1 == args.size()) throw UsageError{command, command + ": --indent needs a value"};
      // Goes into layout and not into options.writer, because --basic resets the writer after the
      // loop and would wipe it out.
      SetIndent(command, args[++i], layout);
      has_indent = true;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--crlf" && (allow & kLayout)) {
      layout.line_end = xmlkit::TWriterSettings::TLineEnd::CRLF;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--no-declaration" && (allow & kLayout)) {
      layout.xml_declaration = false;
      if (layout_option.empty()) layout_option = arg;
    } else if (arg == "--expand-entities" && (allow & kLayout)) {
      expand = true;
    } else if ((arg == "--c14n" || arg == "--c14n-exclusive") && (allow & kCanonical)) {
      // The same form twice is harmless; only two different ones clash.
      if (!canonical.empty() && canonical != arg)
        throw UsageError{command,
                         command + ": " + canonical + " and " + arg + " do not go together"};
      canonical = arg;
      options.canonical = true;
      options.canonical_settings.algorithm = arg == "--c14n"
                                                 ? xmlkit::TCanonicalAlgorithm::kC14N10
                                                 : xmlkit::TCanonicalAlgorithm::kExclusiveC14N10;
    } else if (arg == "--with-comments" && (allow & kCanonical)) {
      options.canonical_settings.with_comments = true;
    } else if (arg == "--text" && (allow & kQuery)) {
      options.query.text = true;
    } else if (arg == "--count" && (allow & kQuery)) {
      options.query.count = true;
    } else if ((arg == "--ns" || arg == "--var") && (allow & kQuery)) {
      if (i + 1 == args.size())
        throw UsageError{command, command + ": " + arg + " needs " +
                                      (arg == "--ns" ? "PREFIX=URI" : "NAME=VALUE")};
      // A variable may have a prefixed name, as in "p:v=1"; a namespace prefix cannot hold a
      // colon.
      auto binding = Binding(command, arg, args[++i], arg == "--var");
      (arg == "--ns" ? options.query.namespaces : options.query.variables)
          .push_back(std::move(binding));
    } else {
      // Also reached by options that exist but whose bit is not in allow.
      throw UsageError{command, command + ": unknown option " + arg};
    }
  }
  if (options.files.empty()) throw UsageError{command, command + ": no FILE given"};
  if (!options.include.empty() && !options.recursive)
    throw UsageError{command, command + ": --include needs -r"};
  options.basic = basic;
  if (options.canonical_settings.with_comments && canonical.empty())
    throw UsageError{command, command + ": --with-comments needs --c14n or --c14n-exclusive"};
  if (!canonical.empty() && !layout_option.empty())
    throw UsageError{command,
                     command + ": " + canonical + " and " + layout_option + " do not go together"};
  if (basic && expand)
    throw UsageError{command, command + ": --expand-entities and --basic do not go together"};
  // Must come before every other change to reader and writer below, since it replaces both as a
  // whole.
  if (basic) {
    options.reader = xmlkit::TReaderSettings{};
    options.writer = xmlkit::TWriterSettings{};
  }
  if (expand) options.reader.replace_entity_references = true;
  // The message names the first that applies; --dtd has set validate and so shows as --valid.
  if ((validate || load_external || !catalogs.empty()) && basic)
    throw UsageError{command, command + ": " +
                                  (validate        ? "--valid"
                                   : load_external ? "--load-external"
                                                   : "--catalog") +
                                  " and --basic do not go together"};
  // Catalogs are loaded only in here, so --catalog alone makes no resolver. Validation turns on
  // external entities as well.
  if (validate || load_external) {
    options.reader.validate = validate;
    options.reader.load_external_entities = true;
    // A name on the command line counts from the current directory, whereas the resolver takes
    // relative names from the entity that refers to them; an absolute path means the same to both.
    if (!dtd.empty()) options.reader.dtd_system_id = AbsolutePath(dtd);
    options.resolver = MakeResolver(catalogs);
    // The reader settings hold a bare pointer. The shared pointer in options keeps the resolver
    // alive, so a copy of the reader settings must not outlive the last owner.
    options.reader.entity_resolver = options.resolver.get();
  }
  if (no_namespaces) options.reader.namespaces = false;
  if (positions) options.reader.record_positions = true;
  // Without --indent the profile's own indent has to stand, hence the flag.
  if (has_indent) {
    options.writer.indent = layout.indent;
    options.writer.one_line = layout.one_line;
  }
  // These two need no flag: when not given, layout holds the defaults of TWriterSettings, which
  // then apply to both profiles.
  options.writer.line_end = layout.line_end;
  options.writer.xml_declaration = layout.xml_declaration;
  return options;
}

}  // namespace xmlkit::cli
