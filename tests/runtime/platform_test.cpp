// The ordered pointer list, the reference holder and file streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/exception.h"
#include "runtime/list.h"
#include "runtime/refptr.h"
#include "runtime/stream.h"

namespace {

using namespace xmlkit;

// Add returns the index the item received, so three calls give 0, 1 and 2. A null pointer is an
// ordinary item that takes a slot and counts, so the null from Get(2) means a stored null and not
// a missing entry.
TEST(TList, AddGetPutCount) {
  TList list;
  int a = 1, b = 2, c = 3;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(nullptr), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(1), &b);
  EXPECT_EQ(list.Get(2), nullptr);
  // Put replaces an item at an existing index; index 2 is valid only because the null was added
  // there.
  list.Put(2, &c);
  EXPECT_EQ(list.Get(2), &c);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(TList, IndexOutsideRaisesEListError) {
  TList list;
  int a = 0;
  list.Add(&a);
  // With one item only index 0 is valid. -1 and 1 are the nearest misses on each side, and 1
  // equals Count(), so Put cannot be used to append.
  for (int index : {-1, 1, 2, -1000}) {
    SCOPED_TRACE(index);
    for (bool write : {false, true}) {
      try {
        if (write)
          list.Put(index, &a);
        else
          list.Get(index);
        ADD_FAILURE() << "nothing raised";
      } catch (const Exception& e) {
        // Name and dynamic type are checked separately, since a class could report the right name
        // without being catchable as EListError.
        EXPECT_STREQ(e.ClassName(), "EListError");
        EXPECT_NE(dynamic_cast<const EListError*>(&e), nullptr);
        EXPECT_EQ(e.Message(), "List index out of bounds");
        EXPECT_STREQ(e.what(), "List index out of bounds");
      }
    }
  }
  // The refused Put calls must not have grown the list.
  EXPECT_EQ(list.Count(), 1);
}

// A reference-counted object that records its count and its destruction.
struct Counted {
  // Starts at 1 for the creator. Adopt takes over that reference without adding to it, so one
  // Release is enough to destroy the object.
  int refs = 1;
  // Points to a flag outside the object, so it can still be read after the object is gone; the
  // flag must outlive the object.
  bool* destroyed;
  explicit Counted(bool* d) : destroyed(d) {}
  int AddRef() { return ++refs; }
  int Release() {
    if (--refs == 0) {
      *destroyed = true;
      // No member may be touched after this, hence the flag is set before it and a literal 0 is
      // returned instead of refs.
      delete this;
      return 0;
    }
    return refs;
  }
};

TEST(TRefPtr, HoldsExactlyOneReference) {
  bool destroyed = false;
  auto* object = new Counted(&destroyed);
  {
    auto held = TRefPtr<Counted>::Adopt(object);  // takes the creator's reference
    EXPECT_EQ(object->refs, 1);
    // Copying adds a reference (1 to 2), while the move below hands it over: the count stays 2 and
    // the source becomes empty.
    TRefPtr<Counted> copy = held;
    EXPECT_EQ(object->refs, 2);
    TRefPtr<Counted> moved = std::move(copy);
    EXPECT_EQ(object->refs, 2);
    EXPECT_FALSE(copy);
    moved = held;  // assigning the same object keeps the count right
    EXPECT_EQ(object->refs, 2);
    TRefPtr<Counted>& alias = moved;
    moved = alias;  // self-assignment
    EXPECT_EQ(object->refs, 2);
    // Assigning an empty holder releases what moved held, 2 to 1, which leaves held as the only
    // owner.
    moved = TRefPtr<Counted>();
    EXPECT_EQ(object->refs, 1);
    EXPECT_EQ(held.get(), object);
    EXPECT_EQ(&*held, object);
  }
  EXPECT_TRUE(destroyed);

  destroyed = false;
  object = new Counted(&destroyed);
  auto held = TRefPtr<Counted>::Adopt(object);
  // From here raw carries the one reference, so it must be released by hand below or the object
  // leaks.
  Counted* raw = held.Detach();  // gives up the reference without releasing
  EXPECT_FALSE(held);
  EXPECT_EQ(raw->refs, 1);
  EXPECT_FALSE(destroyed);
  raw->Release();
  EXPECT_TRUE(destroyed);
}

class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/xmlkit-stream-XXXXXX";
    // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array. A
    // fatal failure in SetUp keeps the test body from running.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

TEST_F(FileStreamTest, CreateWriteReadBack) {
  const std::string path = Path("f.bin");
  // The explicit length is needed because the third byte is NUL; without it the string would end
  // after "ab".
  const std::string bytes("ab\0\xff\n", 5);
  {
    TFileStream out(path, TFileStream::fmCreate);
    EXPECT_EQ(out.FileName(), path);
    EXPECT_EQ(out.Size(), 0);
    out.Write(bytes.data(), bytes.size());
    out.Write("", 0);
    EXPECT_EQ(out.Size(), 5);
    out.Close();
    out.Close();  // closing twice is harmless
  }
  {
    TFileStream in(path, TFileStream::fmOpenRead);
    EXPECT_EQ(in.Size(), 5);
    char buffer[16] = {};
    // Asking for 16 bytes when 5 remain is no error: Read returns the number it delivered, and 0
    // once nothing is left.
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), bytes);
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 0u);  // at the end
  }
  {
    TFileStream again(path, TFileStream::fmCreate);  // empties the file
    EXPECT_EQ(again.Size(), 0);
  }
  {
    TFileStream out(path, TFileStream::fmCreate);
    out.Write("hello", 5);
  }
  {
    TFileStream patch(path, TFileStream::fmOpenWrite);  // keeps the contents
    // Writing starts at offset 0 and overwrites in place: "J" replaces "h", and the size stays 5.
    patch.Write("J", 1);
    EXPECT_EQ(patch.Size(), 5);
  }
  TFileStream in(path, TFileStream::fmOpenRead);
  char buffer[5];
  EXPECT_EQ(in.Read(buffer, 5), 5u);
  EXPECT_EQ(std::string(buffer, 5), "Jello");
}

TEST_F(FileStreamTest, FailuresRaiseNamedErrors) {
  const std::string missing = Path("missing");
  const std::string no_dir = Path("no/such/dir");
  struct Case {
    std::string file;
    TFileStream::Mode mode;
    const char* class_name;
    std::string message;
  };
  // fmOpenWrite needs an existing file, whereas fmCreate fails only where no file can be made:
  // below a directory that does not exist, or at a path that is itself a directory.
  const Case cases[] = {
      {missing, TFileStream::fmOpenRead, "EFOpenError", "Cannot open file " + missing},
      {missing, TFileStream::fmOpenWrite, "EFOpenError", "Cannot open file " + missing},
      {no_dir, TFileStream::fmCreate, "EFCreateError", "Cannot create file " + no_dir},
      {dir_, TFileStream::fmCreate, "EFCreateError", "Cannot create file " + dir_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      TFileStream s(c.file, c.mode);
      ADD_FAILURE() << "nothing raised";
    } catch (const EStreamError& e) {
      EXPECT_STREQ(e.ClassName(), c.class_name);
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // The failed fmOpenWrite must not have created the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FileStreamTest, ReadAndWriteFailures) {
  const std::string path = Path("f");
  TFileStream(path, TFileStream::fmCreate).Write("x", 1);
  char buffer[4];
  TFileStream reader(path, TFileStream::fmOpenRead);
  try {
    reader.Write("y", 1);
    ADD_FAILURE() << "nothing raised";
  } catch (const EFWriteError& e) {
    // rfind with position 0 tests for a prefix; the system's reason after the colon is left open.
    EXPECT_EQ(e.Message().rfind("Cannot write file " + path + ": ", 0), 0u) << e.Message();
  }
  TFileStream writer(path, TFileStream::fmOpenWrite);
  try {
    writer.Read(buffer, sizeof buffer);
    ADD_FAILURE() << "nothing raised";
  } catch (const EFReadError& e) {
    EXPECT_EQ(e.Message().rfind("Cannot read file " + path + ": ", 0), 0u) << e.Message();
  }
  // A full device refuses the bytes; it is no regular file, so it has no size.
  TFileStream full("/dev/full", TFileStream::fmOpenWrite);
  EXPECT_EQ(full.Size(), -1);
  try {
    // The error has to come from Write itself. If the bytes were only buffered and refused at
    // closing, control would reach ADD_FAILURE.
    full.Write("z", 1);
    ADD_FAILURE() << "nothing raised";
  } catch (const EFWriteError& e) {
    EXPECT_STREQ(e.ClassName(), "EFWriteError");
    EXPECT_EQ(e.Message(), "Cannot write file /dev/full: No space left on device");
  }
}

}  // namespace
