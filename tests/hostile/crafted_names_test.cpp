// Names crafted to collide: the reader's name table, the attribute index of a
// start tag and a map's name index take them in time linear in their number,
// since their hash is keyed with a key of the process. The measurement of
// 100,000 such names is in docs/reliability.md; these tests check what is
// read and that the keyed hash spreads what collides elsewhere.
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "crafted_names.h"
#include "hostile_support.h"
#include "runtime/hash_internal.h"

namespace xmlkit_hostile {
namespace {

const std::vector<std::string>& Crafted() {
  static const std::vector<std::string> names = CollidingNames(200);
  return names;
}

// The generator the hostile tests of the tables keyed by name rely on: if the
// standard library's hash changes, this says so instead of those tests
// passing for want of collisions.
TEST(CraftedNames, StdHashCollisionsShareOneHash) {
  for (bool no_colon : {false, true}) {
    const std::vector<std::string> names = StdHashCollidingNames(4096, 1, no_colon);
    ASSERT_EQ(names.size(), 4096u);
    const std::size_t first = std::hash<std::string_view>{}(names[0]);
    for (const std::string& name : names) {
      ASSERT_EQ(std::hash<std::string_view>{}(name), first) << name;
      ASSERT_EQ(std::hash<std::string>{}(name), first) << name;
      if (no_colon) {
        ASSERT_EQ(name.find(':'), std::string::npos);
      }
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  }
}

TEST(CraftedNames, ReadAsTheyAreAsElementsAndAttributes) {
  const std::vector<std::string>& names = Crafted();
  for (const std::string& name : names) ASSERT_EQ(SeedFreeHash(name), SeedFreeHash(names[0]));

  std::unique_ptr<TXMLDocument> doc = ReadDocumentMemory(NamesAsElements(names), "crafted.xml");
  ASSERT_TRUE(doc);
  std::size_t i = 0;
  for (TDOMNode* e = doc->DocumentElement()->FirstChild(); e; e = e->NextSibling(), ++i) {
    ASSERT_LT(i, names.size());
    EXPECT_EQ(e->NodeName(), names[i]);
  }
  EXPECT_EQ(i, names.size());

  // Each name twice: the later value takes the earlier one's place.
  std::string text = "<r";
  for (std::size_t n = 0; n < names.size(); ++n)
    text += " " + names[n] + "='" + std::to_string(n) + "'";
  for (std::size_t n = 0; n < names.size(); n += 2) text += " " + names[n] + "='again'";
  text += "/>";
  doc = ReadDocumentMemory(text, "crafted.xml");
  ASSERT_TRUE(doc);
  TDOMElement* r = doc->DocumentElement();
  ASSERT_EQ(r->Attributes()->Length(), static_cast<int>(names.size()));
  for (std::size_t n = 0; n < names.size(); ++n) {
    EXPECT_EQ(r->Attributes()->Item(static_cast<int>(n))->NodeName(), names[n]);
    EXPECT_EQ(r->GetAttribute(names[n]), n % 2 == 0 ? "again" : std::to_string(n));
  }
  // The same names set through the DOM, past the size where the map indexes them.
  TXMLDocument built;
  TDOMElement* e = built.AppendChild(built.CreateElement("e"));
  for (const std::string& name : names) e->SetAttribute(name, name);
  for (const std::string& name : names)
    EXPECT_EQ(e->Attributes()->GetNamedItem(name)->NodeValue(), name);
}

// Under the keyed hash the crafted names take many slots of a table of 1024,
// where the replaced hash put all of them in one.
TEST(CraftedNames, SpreadUnderTheKeyedHash) {
  const std::vector<std::string>& names = Crafted();
  std::set<std::size_t> slots;
  for (const std::string& name : names) slots.insert(KeyedHash(name) & 1023);
  EXPECT_GT(slots.size(), 150u);  // about 182 expected
}

// Names found to share their low twelve bits of hash under one key spread
// under another: the key, not the names, decides where they go.
TEST(KeyedHash, NamesThatCollideUnderOneKeyDoNotUnderAnother) {
  const THashKey one{0x0123456789abcdefull, 0xfedcba9876543210ull};
  const THashKey other{0x1111111111111111ull, 0x2222222222222222ull};
  TNameRandom random(3);
  const std::size_t target = KeyedHash("first", one) & 4095;
  std::vector<std::string> names;
  while (names.size() < 64) {
    std::string name = random.Name(12);
    if ((KeyedHash(name, one) & 4095) == target) names.push_back(name);
  }
  std::set<std::size_t> under_other, under_process;
  for (const std::string& name : names) {
    under_other.insert(KeyedHash(name, other) & 4095);
    under_process.insert(KeyedHash(name) & 4095);
  }
  EXPECT_GT(under_other.size(), 56u);  // about 63.5 expected
  EXPECT_GT(under_process.size(), 56u);
  // Every process draws its own key.
  const THashKey a = NewHashKey();
  const THashKey b = NewHashKey();
  EXPECT_TRUE(a.k0 != b.k0 || a.k1 != b.k1);
}

// The reference vector of SipHash-2-4 (key 00..0f, message 00..0e): the
// rounds are SipHash's; the tables use the same rounds, one and three.
TEST(KeyedHash, IsSipHash) {
  const THashKey key{0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull};
  unsigned char message[15];
  for (int i = 0; i < 15; ++i) message[i] = static_cast<unsigned char>(i);
  EXPECT_EQ((SipHash<2, 4>(key, message, sizeof message)), 0xa129ca6149be45e5ull);
  EXPECT_EQ((SipHash<2, 4>(key, message, 0)), 0x726fdb47dd0e0e31ull);
}

}  // namespace
}  // namespace xmlkit_hostile
