#include <gtest/gtest.h>

#include <string>

#include "sound/deflate.h"

namespace zorvelin {
namespace {

// The expected bytes are zlib's (Python: compressobj(9, DEFLATED, -15, 9,
// Z_FIXED)) for inputs where it has no other choice of matches than ours
// (it looks for matches lazily, we greedily); the browser test unpacks
// whole rolls, full of matches, with zlib itself.
TEST(Deflate, FixedCodesAsZlibWritesThem) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", std::string("\x03\x00", 2)},
      {"a", std::string("K\x04\x00", 3)},
      {"<rect/>", std::string("\xb3)JM.\xd1\xb7\x03\x00", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(DeflateFixed(c.in), c.out);
  }
}

TEST(Deflate, Base64AsTheStandardGivesIt) {
  struct Case {
    std::string in;
    std::size_t line;
    std::string out;
  };
  // RFC 4648's test vectors, and its last one in lines of 4.
  const Case cases[] = {
      {"", 76, ""},
      {"f", 76, "Zg=="},
      {"fo", 76, "Zm8="},
      {"foo", 76, "Zm9v"},
      {"foob", 76, "Zm9vYg=="},
      {"fooba", 76, "Zm9vYmE="},
      {"foobar", 76, "Zm9vYmFy"},
      {"foobar", 4, "Zm9v\nYmFy"},
      {std::string("\xff\xfe\x00", 3), 76, "//4A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Base64Lines(c.in, c.line), c.out);
  }
}

}  // namespace
}  // namespace zorvelin
