// Writes a document of COUNT names to standard output, for the measurement of
// crafted names in docs/reliability.md:
//
//   crafted_names COUNT elements|attributes [random]
//
// The names all share one value of the seed-free hash the reader's name
// table once used; with "random", they are random names of the same length.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../crafted_names.h"

int main(int argc, char** argv) {
  if (argc < 3 ||
      (std::strcmp(argv[2], "elements") != 0 && std::strcmp(argv[2], "attributes") != 0)) {
    std::fprintf(stderr, "usage: crafted_names COUNT elements|attributes [random]\n");
    return 2;
  }
  const std::size_t count = std::strtoul(argv[1], nullptr, 10);
  std::vector<std::string> names;
  if (argc > 3 && std::strcmp(argv[3], "random") == 0) {
    xmlkit_hostile::TNameRandom random(7);
    while (names.size() < count) names.push_back(random.Name(16));
  } else {
    names = xmlkit_hostile::CollidingNames(count);
  }
  const std::string text = std::strcmp(argv[2], "elements") == 0
                               ? xmlkit_hostile::NamesAsElements(names)
                               : xmlkit_hostile::NamesAsAttributes(names);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
