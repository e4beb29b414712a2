// Inputs that the form-answer fuzz target found, kept as regression cases.
#include <gtest/gtest.h>

#include <cstring>

#include "service/http_exchange.h"

// With the terminator as the delimiter, copy_value took the end of the text
// for a delimiter and stepped past it, leaving the cursor outside the answer.
TEST(FormAnswer, CopyValueNeverStepsOverTheTerminator) {
  const char answer[] = "=&oauth_token&oauth_token==x";
  struct Case {
    char delimiter;
    const char* value;
    size_t rest;  // where the cursor is left
  } const cases[] = {
      {'\0', "=&oauth_token&oauth_token==x", sizeof answer - 1},
      {'&', "=", 2},
      {'x', "=&oauth_token&oauth_token==", sizeof answer - 1},
  };
  for (const Case& c : cases) {
    const char* cursor = answer;
    char value[64];
    copy_value(value, sizeof value, &cursor, c.delimiter);
    EXPECT_STREQ(value, c.value) << int(c.delimiter);
    EXPECT_EQ(static_cast<size_t>(cursor - answer), c.rest) << int(c.delimiter);
  }
}
