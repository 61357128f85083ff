// The reads that raise nothing: each outcome of ReadDocumentMemoryNoThrow and
// ReadDocumentFileNoThrow, and memory running out at every allocation of a
// read in turn, which must give kOutOfMemory, never an exception, and leak
// nothing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "xmlread/xmlread.h"

// This program's operator new refuses once the count of allocations left
// reaches 0 (-1: no limit). Every form is replaced, so that each block is
// freed as it was allocated (malloc and free), also under AddressSanitizer.
namespace {
std::atomic<long> g_allocations_left{-1};

void* Allocate(std::size_t size) noexcept {
  long left = g_allocations_left.load(std::memory_order_relaxed);
  while (left > 0 &&
         !g_allocations_left.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left == 0) return nullptr;
  return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace xmlkit {
namespace {

TEST(NoThrowRead, EachOutcomeOfAText) {
  struct Case {
    const char* name;
    std::string_view text;
    TReadCode code;
    const char* message;
    int line, column;
    std::size_t offset;
  };
  const Case cases[] = {
      {"a document", "<a x='1'/>", TReadCode::kOk, "", 0, 0, 0},
      {"an empty text", "", TReadCode::kOk, "", 0, 0, 0},
      {"a malformed text", "<a>\n  <b></c>", TReadCode::kMalformed,
       "In in.xml (line 2 pos 9): Unmatching element end tag", 2, 9, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReadResult read = ReadDocumentMemoryNoThrow(c.text, "in.xml");
    EXPECT_EQ(read.code, c.code);
    EXPECT_EQ(static_cast<bool>(read), c.code == TReadCode::kOk);
    EXPECT_EQ(read.message, c.message);
    EXPECT_EQ(read.line, c.line);
    EXPECT_EQ(read.column, c.column);
    EXPECT_EQ(read.offset, c.offset);
    EXPECT_EQ(read.document != nullptr, !c.text.empty() && c.code == TReadCode::kOk);
    if (c.code == TReadCode::kMalformed) {
      EXPECT_EQ(read.text, "Unmatching element end tag");
      EXPECT_EQ(read.source_name, "in.xml");
    }
  }
  // The settings are those given: the complete reader refuses what the default one reads.
  EXPECT_TRUE(ReadDocumentMemoryNoThrow("<a>\x01</a>", "in.xml"));
  EXPECT_EQ(ReadDocumentMemoryNoThrow("<a>\x01</a>", "in.xml", TReaderSettings::Complete()).code,
            TReadCode::kMalformed);
}

TEST(NoThrowRead, Files) {
  char folder[] = "/tmp/xmlkit-nothrow-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string good = std::string(folder) + "/good.xml";
  const std::string missing = std::string(folder) + "/missing.xml";
  std::FILE* f = std::fopen(good.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("<good/>", f);
  std::fclose(f);

  TReadResult read = ReadDocumentFileNoThrow(good);
  ASSERT_TRUE(read);
  ASSERT_NE(read.document, nullptr);
  EXPECT_EQ(read.document->DocumentElement()->TagName(), "good");

  read = ReadDocumentFileNoThrow(missing, TReaderSettings::Complete());
  EXPECT_EQ(read.code, TReadCode::kCannotOpen);
  EXPECT_EQ(read.document, nullptr);
  EXPECT_EQ(read.message, "Cannot open file " + missing);
  EXPECT_EQ(read.text, read.message);
  EXPECT_EQ(read.source_name, missing);
  EXPECT_EQ(read.line, 0);

  // A folder opens but cannot be read as a file.
  read = ReadDocumentFileNoThrow(folder);
  EXPECT_FALSE(read);
  EXPECT_NE(read.code, TReadCode::kOutOfMemory);
  EXPECT_FALSE(read.message.empty());

  std::remove(good.c_str());
  rmdir(folder);
}

// Memory runs out at the first allocation of a read, then at the second, and
// so on until the read needs no more than it is allowed: a good text, and a
// malformed one whose error names an element left open.
TEST(NoThrowRead, MemoryRunningOutAtEachAllocation) {
  const std::string good =
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'entity text'>]>"
      "<r xmlns:p='urn:p' a='1' p:b='&e;'><p:c>text &e; &#x20AC;</p:c><!-- c --><d/></r>";
  const std::string bad = good.substr(0, good.size() - 4);  // <r> left open
  for (const std::string* text : {&good, &bad}) {
    const TReadCode done = text == &good ? TReadCode::kOk : TReadCode::kMalformed;
    int refused = 0;
    for (long allowed = 0;; ++allowed) {
      g_allocations_left.store(allowed);
      TReadResult read =
          ReadDocumentMemoryNoThrow(*text, "memory.xml", TReaderSettings::Complete());
      g_allocations_left.store(-1);
      if (read.code == done) {
        EXPECT_EQ(read.document != nullptr, done == TReadCode::kOk);
        if (done == TReadCode::kMalformed) {
          EXPECT_EQ(read.column, static_cast<int>(bad.size()) + 1);
        }
        break;
      }
      ASSERT_EQ(read.code, TReadCode::kOutOfMemory) << allowed << ": " << read.message;
      EXPECT_EQ(read.document, nullptr);
      EXPECT_EQ(read.message, "Out of memory");
      ++refused;
      ASSERT_LT(allowed, 100000) << "the read never ends";
    }
    EXPECT_GT(refused, 10);
  }
}

}  // namespace
}  // namespace xmlkit
