// The face name from the settings file goes into the input box's GTK CSS as
// a string's body: a name that tries to close the string and add rules of
// its own stays one font family.
#include <gtest/gtest.h>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstdio>
#include <cstring>
#include <string>

#include "quillmere/linux/x11_internal.h"

namespace {

// The CSS as the input box builds it, parsed by GTK and written back.
// CSS parsed by GTK and written back.
std::string reparsed(const char* css) {
  GtkCssProvider* p = gtk_css_provider_new();
  gtk_css_provider_load_from_data(p, css, -1, nullptr);
  char* text = gtk_css_provider_to_string(p);
  std::string out = text ? text : "";
  g_free(text);
  g_object_unref(p);
  return out;
}

std::string parsed(const char* face_body) {
  char css[2048];
  std::snprintf(css, sizeof css, "entry { font-family: \"%s\"; color: rgb(1,2,3); }", face_body);
  return reparsed(css);
}

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i + 1)) n++;
  return n;
}

}  // namespace

TEST(InputBoxCss, FaceNamesAreStringBodies) {
  struct Case {
    const char* face;
    const char* body;
  } cases[] = {
      {"MS UI Gothic", "MS UI Gothic"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"line\nend", "line\\a end"},
      {"IPAゴシック", "IPAゴシック"},
  };
  for (const Case& c : cases) {
    char out[256];
    ASSERT_EQ(css_string_body(c.face, out, sizeof out), 1) << c.face;
    EXPECT_STREQ(out, c.body);
  }
  char small[4];
  EXPECT_EQ(css_string_body("abcdef", small, sizeof small), 0);
  EXPECT_STREQ(small, "abc");
}

// The input box's own style: a face name of 35 bytes (what the settings
// keep) that tries to add a rule stays the one font family.
TEST(InputBoxCss, TheInputBoxStyleKeepsOneRule) {
  const char* hostile = "x\";}*{font-size:300px;color:red}";
  ASSERT_LT(std::strlen(hostile), 36u);
  char css[1024];
  input_box_css(hostile, 20, css, sizeof css);
  std::string out = reparsed(css);
  EXPECT_EQ(count(out, "{\n"), 1u) << out;
  EXPECT_EQ(out.rfind("entry {\n", 0), 0u) << out;
  EXPECT_NE(out.find("font-size: 20px;"), std::string::npos) << out;
  EXPECT_EQ(out.find("300px;\n"), std::string::npos) << out;
}

TEST(InputBoxCss, AFaceNameCannotAddRules) {
  const char* hostile = "x\"; } window, entry { background: rgb(255,0,0); font-size: 300px; } * { color: \"y";
  char body[512];
  ASSERT_EQ(css_string_body(hostile, body, sizeof body), 1);
  std::string css = parsed(body);
  // One rule (GTK writes each as "selector {" on a line of its own), whose
  // font family is the whole name.
  EXPECT_EQ(count(css, "{\n"), 1u) << css;
  EXPECT_EQ(css.rfind("entry {\n", 0), 0u) << css;
  EXPECT_NE(css.find(std::string("font-family: \"") + body + "\";"), std::string::npos) << css;
  EXPECT_NE(css.find("color: rgb(1,2,3);"), std::string::npos) << css;
  // Put in as it is, the same name adds rules of its own.
  std::string raw = parsed(hostile);
  EXPECT_GT(count(raw, "{\n"), 1u) << raw;
}

#endif
