// What the xmlkit tool's commands do, done with pugixml through its public
// API, so that whole runs of the two tools can be timed side by side
// (bench/tool_runs.py --pugixml):
//   pugi_tool check FILE         read; the error and exit status 1 if it fails
//   pugi_tool format FILE        read, then write indented to standard output
//   pugi_tool count XPATH FILE   read, then print how many nodes XPATH selects
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pugi_tool check|format FILE | pugi_tool count XPATH FILE\n");
    return 2;
  }
  const bool count = std::strcmp(argv[1], "count") == 0;
  if (count && argc < 4) return 2;
  const char* file = count ? argv[3] : argv[2];
  pugi::xml_document doc;
  const pugi::xml_parse_result result = doc.load_file(file);
  if (!result) {
    std::fprintf(stderr, "%s: %s at offset %td\n", file, result.description(), result.offset);
    return 1;
  }
  if (std::strcmp(argv[1], "format") == 0) {
    doc.save(std::cout, "  ");
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (count) {
    try {
      std::printf("%zu\n", doc.select_nodes(argv[2]).size());
    } catch (const pugi::xpath_exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 2;
    }
  }
  return 0;
}
