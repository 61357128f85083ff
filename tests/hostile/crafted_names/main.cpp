// Writes a document of COUNT names to standard output, for the measurement of
// crafted names in docs/reliability.md:
//
//   crafted_names COUNT SHAPE [random]
//
// SHAPE elements or attributes: the names all share one value of the
// seed-free hash the reader's name table once used. SHAPE entities,
// parameter-entities, attlists, declared-attributes or prefixes: the names
// (104 bytes, no colon) all share one value of the standard library's string
// hash. With "random", they are random names of the same length.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../crafted_names.h"

namespace {

struct TShape {
  const char* name;
  std::string (*write)(const std::vector<std::string>&);
  bool std_hash;  // names against std::hash, else against the seed-free hash
};

const TShape kShapes[] = {
    {"elements", xmlkit_hostile::NamesAsElements, false},
    {"attributes", xmlkit_hostile::NamesAsAttributes, false},
    {"entities", xmlkit_hostile::NamesAsGeneralEntities, true},
    {"parameter-entities", xmlkit_hostile::NamesAsParameterEntities, true},
    {"attlists", xmlkit_hostile::NamesAsAttlists, true},
    {"declared-attributes", xmlkit_hostile::NamesAsDeclaredAttributes, true},
    {"prefixes", xmlkit_hostile::NamesAsPrefixes, true},
};

}  // namespace

int main(int argc, char** argv) {
  const TShape* shape = nullptr;
  for (const TShape& s : kShapes)
    if (argc >= 3 && std::strcmp(argv[2], s.name) == 0) shape = &s;
  if (!shape) {
    std::fprintf(stderr,
                 "usage: crafted_names COUNT elements|attributes|entities|parameter-entities|"
                 "attlists|declared-attributes|prefixes [random]\n");
    return 2;
  }
  const std::size_t count = std::strtoul(argv[1], nullptr, 10);
  std::vector<std::string> names;
  if (argc > 3 && std::strcmp(argv[3], "random") == 0) {
    xmlkit_hostile::TNameRandom random(7);
    while (names.size() < count) {
      std::string name = random.Name(shape->std_hash ? 104 : 16);
      if (shape->std_hash)
        for (char& c : name)
          if (c == ':') c = '_';
      names.push_back(std::move(name));
    }
  } else if (shape->std_hash) {
    names = xmlkit_hostile::StdHashCollidingNames(count, 1, true);
  } else {
    names = xmlkit_hostile::CollidingNames(count);
  }
  const std::string text = shape->write(names);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
