/*
 * Reads JSON text into a tree of Value objects by recursive descent. Parser keeps one position in
 * the text; value looks at the next character, calls itself for nested items and leaves the
 * position just after what it has read. Failure comes back as false through every level, and the
 * output may then be partly filled. Start with a fresh Value, since parsing adds to it and relies
 * on its defaults.
 */
#pragma once
// A small JSON reader for test fixtures: objects, arrays, strings (with \u
// escapes and surrogate pairs, kept as UTF-8), numbers, true/false/null.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mini_json {

// kind tells which field holds the value; the others keep their defaults.
struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double number = 0;
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // A missing key, or a value that is not an object, gives a shared Null value, so chained lookups
  // such as v["a"]["b"] need no checks between. With duplicate keys the first wins.
  const Value& operator[](const std::string& key) const {
    static const Value none;
    for (const auto& m : members)
      if (m.first == key) return m.second;
    return none;
  }
  // Unlike a missing key, an index out of range throws std::out_of_range.
  const Value& operator[](size_t i) const { return items.at(i); }
  size_t size() const { return kind == Array ? items.size() : members.size(); }
};

class Parser {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit Parser(const std::string& s) : s_(s) {}
  bool parse(Value* out) {
    bool ok = value(out);
    space();
    // Anything but white space after the value makes the parse fail.
    return ok && i_ == s_.size();
  }

 private:
  const std::string& s_;
  size_t i_ = 0;

  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) i_++;
  }
  // Writes one code point as one to four bytes: 0x3042 becomes E3 81 82.
  static void put_utf8(std::string& o, unsigned cp) {
    if (cp < 0x80) o += char(cp);
    else if (cp < 0x800) { o += char(0xC0 | cp >> 6); o += char(0x80 | (cp & 63)); }
    else if (cp < 0x10000) { o += char(0xE0 | cp >> 12); o += char(0x80 | (cp >> 6 & 63)); o += char(0x80 | (cp & 63)); }
    else { o += char(0xF0 | cp >> 18); o += char(0x80 | (cp >> 12 & 63)); o += char(0x80 | (cp >> 6 & 63)); o += char(0x80 | (cp & 63)); }
  }
  bool hex4(unsigned* v) {
    if (i_ + 4 > s_.size()) return false;
    *v = 0;
    for (int k = 0; k < 4; k++) {
      char c = s_[i_++];
      *v <<= 4;
      if (c >= '0' && c <= '9') *v |= c - '0';
      else if (c >= 'a' && c <= 'f') *v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') *v |= c - 'A' + 10;
      else return false;
    }
    return true;
  }
  bool string(std::string* o) {
    if (s_[i_] != '"') return false;
    i_++;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') { *o += c; continue; }
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      switch (e) {
        case 'n': *o += '\n'; break;
        case 't': *o += '\t'; break;
        case 'r': *o += '\r'; break;
        case 'b': *o += '\b'; break;
        case 'f': *o += '\f'; break;
        case 'u': {
          unsigned cp;
          if (!hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && i_ + 6 <= s_.size() && s_[i_] == '\\' && s_[i_ + 1] == 'u') {
            i_ += 2;
            unsigned lo;
            if (!hex4(&lo)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(*o, cp);
          break;
        }
        // Quote, backslash and slash stand for themselves.
        default: *o += e;
      }
    }
    // The text ended before the closing quote.
    if (i_ >= s_.size()) return false;
    i_++;
    return true;
  }
  bool value(Value* v) {
    space();
    if (i_ >= s_.size()) return false;
    char c = s_[i_];
    if (c == '{') {
      v->kind = Value::Object;
      i_++;
      space();
      // Reading at the end of the text is allowed here and below: a const std::string gives a null
      // character at size(), which matches none of the expected ones.
      if (s_[i_] == '}') { i_++; return true; }
      for (;;) {
        space();
        std::string key;
        if (!string(&key)) return false;
        space();
        if (s_[i_++] != ':') return false;
        Value m;
        if (!value(&m)) return false;
        v->members.emplace_back(key, m);
        space();
        // Another member must follow a comma, so {"a":1,} fails when string() finds the brace.
        if (s_[i_] == ',') { i_++; continue; }
        if (s_[i_] == '}') { i_++; return true; }
        return false;
      }
    }
    if (c == '[') {
      v->kind = Value::Array;
      i_++;
      space();
      if (s_[i_] == ']') { i_++; return true; }
      for (;;) {
        Value m;
        if (!value(&m)) return false;
        v->items.push_back(m);
        space();
        if (s_[i_] == ',') { i_++; continue; }
        if (s_[i_] == ']') { i_++; return true; }
        return false;
      }
    }
    if (c == '"') { v->kind = Value::String; return string(&v->text); }
    if (s_.compare(i_, 4, "true") == 0) { v->kind = Value::Bool; v->b = true; i_ += 4; return true; }
    if (s_.compare(i_, 5, "false") == 0) { v->kind = Value::Bool; i_ += 5; return true; }
    // kind is already Null in a fresh Value.
    if (s_.compare(i_, 4, "null") == 0) { i_ += 4; return true; }
    size_t start = i_;
    while (i_ < s_.size() && (isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '-' || s_[i_] == '+' || s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E')) i_++;
    // No number character was found, so this is no JSON value; it also catches the bracket in
    // [1,].
    if (start == i_) return false;
    v->kind = Value::Number;
    v->number = std::stod(s_.substr(start, i_ - start));
    return true;
  }
};

// False means that the file could not be opened or that its text did not parse; an empty file
// counts as the latter.
inline bool read_file(const std::string& path, Value* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return Parser(s).parse(out);
}

}  // namespace mini_json
