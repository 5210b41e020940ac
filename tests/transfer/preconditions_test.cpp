// HTTP dates as the conditional fields carry them: the three forms a recipient must read,
// and the one the terminal writes.
#include "transfer/preconditions.h"

#include <gtest/gtest.h>

namespace pd::sim {
namespace {

TEST(HttpDateTest, ReadsTheThreeFormsAndNothingElse) {
  constexpr std::int64_t kExample = 784111777;  // the example instant of RFC 9110 section 5.6.7
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tuesday, 01-Jan-69 00:00:00 GMT", 3124224000},  // a two-digit 69 is 2069
      {"Sat, 29 Feb 2020 23:59:59 GMT", 1583020799},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:49:37 GMT", std::nullopt},
      {"Sun, 30 Feb 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {"Sun Nov 06 08:49:37 1994x", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;
}

TEST(HttpDateTest, WrittenDatesReadBack) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (std::int64_t t : {0ll, 951782400ll, 1583020799ll, 4102444799ll}) {
    EXPECT_EQ(ParseHttpDate(HttpDate(t)), t) << t;
  }
}

}  // namespace
}  // namespace pd::sim
