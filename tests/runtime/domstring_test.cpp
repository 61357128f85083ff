// DOMString: shared storage, copy on write, and bytes as ordinary characters.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "runtime/domstring.h"
#include "runtime/pages.h"

namespace {

using xmlkit::DOMString;

TEST(DOMString, EmptyHasNoStorage) {
  DOMString empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.use_count(), 0u);
  EXPECT_STREQ(empty.c_str(), "");
  for (const DOMString& s : {DOMString(""), DOMString(static_cast<const char*>(nullptr)),
                             DOMString(std::string()), DOMString(0, 'x')})
    EXPECT_EQ(s.use_count(), 0u);
  DOMString cleared("abc");
  cleared.clear();
  EXPECT_EQ(cleared.use_count(), 0u);
  DOMString erased("abc");
  erased.erase(0);
  EXPECT_EQ(erased.use_count(), 0u);
  EXPECT_FALSE(DOMString("a").SharesWith(DOMString("a")));
  EXPECT_TRUE(empty.SharesWith(DOMString()));
}

TEST(DOMString, EveryByteIsACharacter) {
  const std::string bytes("a\0\x80\xff", 4);
  DOMString s(bytes);
  EXPECT_EQ(s.size(), 4u);
  EXPECT_EQ(s, bytes);
  EXPECT_EQ(s[1], '\0');
  EXPECT_EQ(static_cast<unsigned char>(s[3]), 0xffu);
  EXPECT_EQ(s.c_str()[4], '\0');  // terminated after the bytes
  EXPECT_NE(s, DOMString("a"));   // not cut at the NUL
  EXPECT_NE(s, std::string("a\0\x80\xfe", 4));
  EXPECT_EQ(DOMString("a\0b", 3).find('b'), 2u);
  EXPECT_LT(DOMString("\x7f"), DOMString("\x80"));  // bytes compare unsigned
}

TEST(DOMString, CopiesShareUntilWritten) {
  DOMString a("shared");
  DOMString b = a;
  EXPECT_TRUE(a.SharesWith(b));
  EXPECT_EQ(a.use_count(), 2u);
  EXPECT_EQ(a.data(), b.data());
  b += "!";
  EXPECT_EQ(a, "shared");
  EXPECT_EQ(b, "shared!");
  EXPECT_EQ(a.use_count(), 1u);

  // Each writing operation leaves the other holders alone.
  struct Case {
    const char* name;
    void (*write)(DOMString&);
    const char* want;
  };
  const Case cases[] = {
      {"append", [](DOMString& s) { s.append(2, 'x'); }, "abcxx"},
      {"push_back", [](DOMString& s) { s.push_back('z'); }, "abcz"},
      {"insert", [](DOMString& s) { s.insert(1, "--"); }, "a--bc"},
      {"erase", [](DOMString& s) { s.erase(1, 1); }, "ac"},
      {"assign", [](DOMString& s) { s = "new"; }, "new"},
      {"overwrite",
       [](DOMString& s) {
         char* p = s.ResizeForOverwrite(2);
         p[0] = 'o';
         p[1] = 'k';
       },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DOMString original("abc");
    DOMString copy = original;
    c.write(copy);
    EXPECT_EQ(copy, c.want);
    EXPECT_EQ(original, "abc");
    EXPECT_EQ(original.use_count(), 1u);
  }

  DOMString moved = std::move(a);
  EXPECT_EQ(moved, "shared");
  EXPECT_EQ(moved.use_count(), 1u);
}

TEST(DOMString, EditsClampAndMayReadThemselves) {
  DOMString s("hello");
  s.insert(99, "!");  // past the end inserts at the end
  EXPECT_EQ(s, "hello!");
  s.insert(0, s.view().substr(0, 2));  // a part of itself
  EXPECT_EQ(s, "hehello!");
  s.append(s.view().substr(2));
  EXPECT_EQ(s, "hehello!hello!");
  s.erase(8, 99);
  EXPECT_EQ(s, "hehello!");
  s.erase(99, 1);
  EXPECT_EQ(s, "hehello!");
  EXPECT_EQ(s.substr(2, 5), "hello");
  EXPECT_EQ(s.substr(6), "o!");
  EXPECT_EQ(s.substr(99), "");
  EXPECT_TRUE(s.substr(0).SharesWith(s));  // the whole string is not copied
  EXPECT_TRUE(s.starts_with("heh"));
  EXPECT_FALSE(s.starts_with("hehello!!"));
  EXPECT_EQ(s.find("llo"), 4u);
  EXPECT_EQ(s.find("x"), DOMString::npos);
  EXPECT_EQ(s.compare("hehello!"), 0);
  EXPECT_LT(s.compare("z"), 0);

  DOMString grown;
  for (int i = 0; i < 1000; ++i) grown += static_cast<char>('a' + i % 26);
  EXPECT_EQ(grown.size(), 1000u);
  EXPECT_EQ(grown[999], static_cast<char>('a' + 999 % 26));
}

TEST(DOMString, ConcatenationAndComparison) {
  const DOMString a("ab");
  EXPECT_EQ(a + "cd", "abcd");
  EXPECT_EQ("cd" + a, "cdab");
  EXPECT_EQ(a + a, "abab");
  EXPECT_EQ(a + 'c', "abc");
  EXPECT_EQ(a + std::string_view("\0", 1), std::string("ab\0", 3));
  EXPECT_EQ(a + static_cast<const char*>(nullptr), "ab");
  EXPECT_TRUE(a == std::string("ab"));
  EXPECT_TRUE(std::string("ab") == a);
  EXPECT_TRUE("ab" == a);
  EXPECT_TRUE(a != "AB");  // case-sensitive
  EXPECT_TRUE(a != std::string_view("ab\0", 3));
  std::unordered_set<DOMString> set{DOMString("x"), DOMString("y")};
  EXPECT_EQ(set.count(DOMString(std::string("x"))), 1u);
}

// A string made in an allocator's pages behaves like any other and outlives
// the allocator.
TEST(DOMString, StringsFromPages) {
  DOMString copy;
  DOMString edited;
  {
    xmlkit::TPageAllocator pages;
    DOMString paged = DOMString::FromPages(pages, "paged\0!", 7);
    EXPECT_EQ(paged, std::string("paged\0!", 7));
    copy = paged;  // a copy out of the pages owns its bytes
    EXPECT_FALSE(copy.SharesWith(paged));
    DOMString shared = DOMString::ShareInDocument(paged);
    EXPECT_TRUE(shared.SharesWith(paged));
    EXPECT_EQ(paged.use_count(), 2u);
    edited = paged;
    edited += "+";
    EXPECT_EQ(paged.size(), 7u);
    EXPECT_TRUE(DOMString::FromPages(pages, "", 0).empty());
    const std::string big(20000, 'b');  // larger than a page block
    EXPECT_EQ(DOMString::FromPages(pages, big.data(), big.size()), big);
  }
  EXPECT_EQ(copy, std::string("paged\0!", 7));
  EXPECT_EQ(edited, std::string("paged\0!+", 8));
}

// A document's short strings are held in the DOMString itself: copies take
// no storage, and every operation treats them as any other string.
TEST(DOMString, ShortStringsOfADocumentAreHeldInPlace) {
  xmlkit::TPageAllocator pages;
  for (const std::string& text : {std::string("a"), std::string("a\0b", 3), std::string("123456"),
                                  std::string("\xff\x80"), std::string("1234567")}) {
    SCOPED_TRACE(text);
    const DOMString paged = DOMString::FromPages(pages, text.data(), text.size());
    EXPECT_EQ(paged, text);
    EXPECT_EQ(paged.c_str()[text.size()], '\0');
    EXPECT_FALSE(paged.OnHeap());
    DOMString copy = paged;  // outlives nothing: a copy of its own
    EXPECT_EQ(copy, text);
    EXPECT_EQ(copy.OnHeap(), text.size() > 6);
    EXPECT_EQ(copy.Identity() == paged.Identity(), text.size() <= 6);
    DOMString moved = std::move(copy);
    EXPECT_EQ(moved, text);
    EXPECT_TRUE(copy.empty());
    // Edits take storage of their own and leave the original alone.
    DOMString edited = paged;
    edited += "xy";
    EXPECT_EQ(edited, text + "xy");
    edited.insert(0, edited.view().substr(0, 1));
    EXPECT_EQ(edited, text.substr(0, 1) + text + "xy");
    DOMString appended = paged;
    appended.append(appended.view());  // a part of itself
    EXPECT_EQ(appended, text + text);
    DOMString erased = paged;
    erased.erase(0, 1);
    EXPECT_EQ(erased, text.substr(1));
    EXPECT_EQ(paged.substr(1), text.substr(1));
    EXPECT_EQ(paged, text);
  }
  // Equal short strings have one identity; different ones do not.
  EXPECT_EQ(DOMString::FromPages(pages, "ab", 2).Identity(),
            DOMString::FromPages(pages, "ab", 2).Identity());
  EXPECT_NE(DOMString::FromPages(pages, "ab", 2).Identity(),
            DOMString::FromPages(pages, "a", 1).Identity());
  EXPECT_NE(DOMString::FromPages(pages, "a", 1).Identity(),
            DOMString::FromPages(pages, "a\0", 2).Identity());
}

// Copies may live in different threads; the shared count must survive that.
TEST(DOMString, CopiesAcrossThreads) {
  const DOMString shared(std::string(100, 's'));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        DOMString copy = shared;
        DOMString another = copy;
        (void)another;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.use_count(), 1u);
  EXPECT_EQ(shared, std::string(100, 's'));
}

}  // namespace
