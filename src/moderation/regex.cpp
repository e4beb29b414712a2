/*
 * Compiles a pattern by recursive descent into a flat array of instructions, then runs that array
 * over folded text as a set of program counters. parse_alternation calls parse_sequence,
 * parse_repeat and parse_atom in turn, and parse_atom calls it again for a group. The piece just
 * parsed is the tail of the array, so repetition and alternation work by shifting or copying that
 * tail. Branch targets are absolute indexes and have to move with the instructions they point at.
 * A failed step sets the parser's error and unwinds with false.
 */
#include "moderation/regex.h"

#include <cstring>
#include <new>

#include "base/unicode.h"
#include "moderation/fold.h"

namespace {

// The first three read one code point and go on at the next instruction; OP_BOL and OP_EOL test
// the position and read nothing.
enum Op : uint8_t { OP_CHAR, OP_ANY, OP_CLASS, OP_SPLIT, OP_JMP, OP_MATCH, OP_BOL, OP_EOL };

struct Inst {
  Op op;
  uint8_t negate;
  uint32_t a;  // the code point, the first range, the first branch or the target
  uint32_t b;  // the ranges' count or the second branch
};

struct Range {
  uint32_t lo, hi;
};

}  // namespace

struct RegexProgram {
  Inst code[REGEX_MAX_INSTRUCTIONS];
  Range ranges[REGEX_MAX_RANGES];
  int length;
  int range_count;
};

namespace {

// The parser emits straight into the program; a repeated piece is emitted
// again from its pattern text for each copy.
struct Parser {
  const uint32_t* p;
  const uint32_t* end;
  RegexProgram* prog;
  const char* error;
  int depth;
};

bool emit(Parser& s, Op op, uint32_t a = 0, uint32_t b = 0, uint8_t negate = 0) {
  if (s.prog->length >= REGEX_MAX_INSTRUCTIONS) {
    s.error = "too long";
    return false;
  }
  s.prog->code[s.prog->length++] = Inst{op, negate, a, b};
  return true;
}

// A literal as the text folds it: one instruction a code point, as a
// letter such as ß or a ligature folds to more than one ("ss", "fi").
bool emit_literal(Parser& s, uint32_t c) {
  uint32_t folded[32];
  int n = unicode_nfkc_fold(&c, 1, folded, 32);
  // A code point that folds to nothing stands for itself, so the literal still needs something to
  // match.
  if (n == 0) {
    folded[0] = c;
    n = 1;
  }
  // parse_repeat took its start before these were emitted, so a repetition covers them all: ß+
  // matches ss and ssss.
  for (int i = 0; i < n; i++)
    if (!emit(s, OP_CHAR, folded[i])) return false;
  return true;
}

bool add_range(Parser& s, uint32_t lo, uint32_t hi) {
  if (s.prog->range_count >= REGEX_MAX_RANGES) {
    s.error = "too many class ranges";
    return false;
  }
  s.prog->ranges[s.prog->range_count++] = Range{lo, hi};
  return true;
}

// Takes d, w or s only. Another letter answers false without an error text, so callers test with
// is_class_escape and lower the case first.
bool add_escape_class(Parser& s, uint32_t c) {
  switch (c) {
    case 'd':
      return add_range(s, '0', '9');
    case 'w':
      return add_range(s, 'a', 'z') && add_range(s, '0', '9') && add_range(s, '_', '_') &&
             add_range(s, 'A', 'Z');
    case 's':
      return add_range(s, ' ', ' ') && add_range(s, '\t', '\r');
  }
  return false;
}

uint32_t escaped_literal(uint32_t c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
  }
  return c;
}

bool is_class_escape(uint32_t c) { return c == 'd' || c == 'w' || c == 's' || c == 'D' || c == 'W' || c == 'S'; }

bool parse_alternation(Parser& s);

bool parse_class(Parser& s) {
  // After "[".
  uint8_t negate = 0;
  if (s.p < s.end && *s.p == '^') {
    negate = 1;
    s.p++;
  }
  // The ranges of one class lie side by side, so this index and a count are enough to find them.
  const uint32_t first = static_cast<uint32_t>(s.prog->range_count);
  bool any = false;
  // A ] in first place is a literal, as no member has been read yet: []a] holds ] and a.
  while (s.p < s.end && (*s.p != ']' || !any)) {
    uint32_t lo = *s.p++;
    if (lo == '\\') {
      if (s.p >= s.end) break;
      uint32_t e = *s.p++;
      // The members are joined by "or" and negated as a whole, so the complement of a single
      // member has no form here.
      if (e == 'D' || e == 'W' || e == 'S') {
        s.error = "a negated class escape inside a class";
        return false;
      }
      if (is_class_escape(e)) {
        if (!add_escape_class(s, e)) return false;
        any = true;
        continue;
      }
      lo = escaped_literal(e);
    }
    uint32_t hi = lo;
    // A - just before the ] is a literal: [a-] holds a and -.
    if (s.p + 1 < s.end && *s.p == '-' && s.p[1] != ']') {
      s.p++;
      hi = *s.p++;
      if (hi == '\\' && s.p < s.end) hi = escaped_literal(*s.p++);
      if (hi < lo) {
        s.error = "a range out of order";
        return false;
      }
    }
    lo = fold_code_point(lo);
    hi = fold_code_point(hi);
    // Folding the ends can reverse them: Z-a passes the first check as 90 to 97, but with Z folded
    // to z it is 122 to 97 and is refused.
    if (hi < lo) {
      s.error = "a range out of order";
      return false;
    }
    if (!add_range(s, lo, hi)) return false;
    any = true;
  }
  if (s.p >= s.end) {
    s.error = "an unclosed class";
    return false;
  }
  s.p++;
  return emit(s, OP_CLASS, first, static_cast<uint32_t>(s.prog->range_count) - first, negate);
}

// One atom: a literal, ".", a class, an escape, an anchor or a group.
bool parse_atom(Parser& s) {
  uint32_t c = *s.p++;
  switch (c) {
    case '.':
      return emit(s, OP_ANY);
    case '^':
      return emit(s, OP_BOL);
    case '$':
      return emit(s, OP_EOL);
    case '[':
      return parse_class(s);
    case '(': {
      if (s.p + 1 < s.end && s.p[0] == '?') {
        if (s.p[1] != ':') {
          s.error = "look-around and other (? groups are not supported";
          return false;
        }
        s.p += 2;
      }
      // Each group is a further round of recursion, so this bounds the call stack: 64 nested
      // groups pass, the 65th fails.
      if (++s.depth > 64) {
        s.error = "groups nested too deep";
        return false;
      }
      if (!parse_alternation(s)) return false;
      s.depth--;
      if (s.p >= s.end || *s.p != ')') {
        s.error = "an unclosed group";
        return false;
      }
      s.p++;
      return true;
    }
    case ')':
      s.error = "an unmatched )";
      return false;
    case '*':
    case '+':
    case '?':
    case '{':
      s.error = "a repetition of nothing";
      return false;
    case '\\': {
      if (s.p >= s.end) {
        s.error = "a trailing backslash";
        return false;
      }
      uint32_t e = *s.p++;
      if (e >= '1' && e <= '9') {
        s.error = "back references are not supported";
        return false;
      }
      if (is_class_escape(e)) {
        const uint32_t first = static_cast<uint32_t>(s.prog->range_count);
        // Bit 0x20 lowers an ASCII letter, D (0x44) to d (0x64), so both share the ranges and only
        // negate differs.
        const uint32_t lower = e | 0x20;
        if (!add_escape_class(s, lower)) return false;
        return emit(s, OP_CLASS, first, static_cast<uint32_t>(s.prog->range_count) - first, e != lower);
      }
      return emit_literal(s, escaped_literal(e));
    }
  }
  return emit_literal(s, c);
}

// Reads "{n}", "{n,}" or "{n,m}" after the "{"; max -1 for none.
bool parse_count(Parser& s, int* min, int* max) {
  // Needs at least one digit, so {,5} is refused. The limit is tested after each digit, so v is at
  // most 1000 before it is multiplied and can't overflow.
  auto number = [&](int* v) {
    if (s.p >= s.end || *s.p < '0' || *s.p > '9') return false;
    *v = 0;
    while (s.p < s.end && *s.p >= '0' && *s.p <= '9') {
      *v = *v * 10 + static_cast<int>(*s.p++ - '0');
      if (*v > 1000) return false;
    }
    return true;
  };
  if (!number(min)) {
    s.error = "a bad {count}";
    return false;
  }
  *max = *min;
  if (s.p < s.end && *s.p == ',') {
    s.p++;
    *max = -1;
    if (s.p < s.end && *s.p != '}' && (!number(max) || *max < *min)) {
      s.error = "a bad {count}";
      return false;
    }
  }
  if (s.p >= s.end || *s.p != '}') {
    s.error = "a bad {count}";
    return false;
  }
  s.p++;
  return true;
}

// The piece [start, here) of the program repeated: "x*" is
// L: split x, E; x; jmp L; E:  and "x+" is  L: x; split L, E; E:
bool make_star(Parser& s, int start) {
  // a* at index 0 becomes 0: split 1, 3; 1: a; 2: jmp 0, and what follows goes to 3.
  const int len = s.prog->length - start;
  if (!emit(s, OP_JMP)) return false;  // room for the split
  std::memmove(&s.prog->code[start + 1], &s.prog->code[start], sizeof(Inst) * static_cast<size_t>(len));
  // Jumps inside the piece move by one.
  for (int i = start + 1; i <= start + len; i++) {
    // Targets in the piece lie inside it or just past its end, so all move by one; one that meant
    // the end now meets the closing jump and starts the next round.
    Inst& in = s.prog->code[i];
    if (in.op == OP_JMP) in.a++;
    if (in.op == OP_SPLIT) {
      in.a++;
      in.b++;
    }
  }
  s.prog->code[start] = Inst{OP_SPLIT, 0, static_cast<uint32_t>(start + 1), 0};
  if (!emit(s, OP_JMP, static_cast<uint32_t>(start))) return false;
  s.prog->code[start].b = static_cast<uint32_t>(s.prog->length);
  return true;
}

// Like make_star without the way back: b? at index 1 becomes 1: split 2, 3; 2: b.
bool make_question(Parser& s, int start) {
  const int len = s.prog->length - start;
  // Checks the limit and lengthens the program before the move writes one entry further; the jump
  // itself is overwritten.
  if (!emit(s, OP_JMP)) return false;
  std::memmove(&s.prog->code[start + 1], &s.prog->code[start], sizeof(Inst) * static_cast<size_t>(len));
  for (int i = start + 1; i <= start + len; i++) {
    Inst& in = s.prog->code[i];
    if (in.op == OP_JMP) in.a++;
    if (in.op == OP_SPLIT) {
      in.a++;
      in.b++;
    }
  }
  s.prog->code[start] = Inst{OP_SPLIT, 0, static_cast<uint32_t>(start + 1), static_cast<uint32_t>(s.prog->length)};
  return true;
}

// A copy of the piece [start, start+len) at the end, its jumps moved.
bool copy_piece(Parser& s, int start, int len) {
  const int at = s.prog->length;
  // Tested for the whole copy at once, so a failure leaves the program as it was.
  if (at + len > REGEX_MAX_INSTRUCTIONS) {
    s.error = "too long";
    return false;
  }
  for (int i = 0; i < len; i++) {
    Inst in = s.prog->code[start + i];
    const uint32_t shift = static_cast<uint32_t>(at - start);
    // Only branches are shifted: the a and b of a class are a range index and a count, and its
    // copies share the ranges.
    if (in.op == OP_JMP) in.a += shift;
    if (in.op == OP_SPLIT) {
      in.a += shift;
      in.b += shift;
    }
    s.prog->code[at + i] = in;
  }
  s.prog->length += len;
  return true;
}

bool parse_repeat(Parser& s) {
  const int start = s.prog->length;
  if (!parse_atom(s)) return false;
  while (s.p < s.end && (*s.p == '*' || *s.p == '+' || *s.p == '?' || *s.p == '{')) {
    const uint32_t q = *s.p++;
    // Measured again on each round, as the piece grows: in a+* the star covers all that a+
    // emitted.
    const int len = s.prog->length - start;
    bool ok;
    if (q == '*') {
      ok = make_star(s, start);
    } else if (q == '+') {
      // x+ becomes x x*, with the star around the copy only.
      ok = copy_piece(s, start, len) && make_star(s, start + len);
    } else if (q == '?') {
      ok = make_question(s, start);
    } else {
      int min = 0, max = 0;
      if (!parse_count(s, &min, &max)) return false;
      // x{n,m}: n copies, then m-n optional ones (or a star for no bound).
      ok = true;
      if (min == 0 && max == 0) {
        s.prog->length = start;  // nothing of it
      } else {
        // The piece itself is the first copy, so k starts at 1. a{2,4} ends up as a a a? a?.
        for (int k = 1; ok && k < min; k++) ok = copy_piece(s, start, len);
        if (ok && max == -1) {
          if (min == 0) {
            ok = make_star(s, start);
          } else {
            // x{2,} becomes x x x*: one more copy for the star to wrap.
            ok = copy_piece(s, start, len) && make_star(s, s.prog->length - len);
          }
        } else if (ok) {
          if (min == 0) {
            ok = make_question(s, start);
            for (int k = 1; ok && k < max; k++) {
              const int at = s.prog->length;
              // make_question has moved the original up by one. A copy from start would take its
              // split along and lose its last instruction.
              ok = copy_piece(s, start + 1, len) && make_question(s, at);
            }
          } else {
            for (int k = min; ok && k < max; k++) {
              const int at = s.prog->length;
              ok = copy_piece(s, start, len) && make_question(s, at);
            }
          }
        }
      }
    }
    if (!ok) {
      if (!s.error) s.error = "too long";
      return false;
    }
    if (s.p < s.end && *s.p == '?') s.p++;  // lazy: the same yes or no
  }
  return true;
}

bool parse_sequence(Parser& s) {
  // Leaves the | or ) for the caller. No round at all is valid: the second branch of (a|) emits
  // nothing and matches the empty text.
  while (s.p < s.end && *s.p != '|' && *s.p != ')') {
    if (!parse_repeat(s)) return false;
  }
  return true;
}

// a|b :  split A, B; A: a; jmp E; B: b; E:
bool parse_alternation(Parser& s) {
  const int start = s.prog->length;
  if (!parse_sequence(s)) return false;
  while (s.p < s.end && *s.p == '|') {
    s.p++;
    // Put a split before the first branch and a jump after it.
    if (!emit(s, OP_JMP)) return false;
    // The -1 leaves out the placeholder just emitted.
    const int len = s.prog->length - 1 - start;
    std::memmove(&s.prog->code[start + 1], &s.prog->code[start], sizeof(Inst) * static_cast<size_t>(len));
    for (int i = start + 1; i <= start + len; i++) {
      Inst& in = s.prog->code[i];
      if (in.op == OP_JMP) in.a++;
      if (in.op == OP_SPLIT) {
        in.a++;
        in.b++;
      }
    }
    const int jump = s.prog->length;
    if (!emit(s, OP_JMP)) return false;
    // a|b becomes 0: split 1, 3; 1: a; 2: jmp 4; 3: b. If the second branch begins with a
    // repetition, that split goes in at the same index 3, so this target stays right.
    s.prog->code[start] = Inst{OP_SPLIT, 0, static_cast<uint32_t>(start + 1), static_cast<uint32_t>(s.prog->length)};
    if (!parse_sequence(s)) return false;
    // With a third branch, all of a|b becomes the first branch of a new split, and the shift above
    // moves this target too.
    s.prog->code[jump].a = static_cast<uint32_t>(s.prog->length);
  }
  return true;
}

bool class_has(const RegexProgram* prog, const Inst& in, uint32_t c) {
  bool in_class = false;
  for (uint32_t r = 0; r < in.b && !in_class; r++) {
    const Range& range = prog->ranges[in.a + r];
    in_class = c >= range.lo && c <= range.hi;
  }
  // For [^a], an a gives true != true, so no match, and a b gives false != true, a match.
  return in_class != (in.negate != 0);
}

// The threads: a list of program counters, each at most once per step.
struct ThreadList {
  uint16_t pc[REGEX_MAX_INSTRUCTIONS];
  int count;
};

// Adds pc and everything it reaches without reading a code point.
void add_thread(const RegexProgram* prog, ThreadList* list, uint32_t* mark, uint32_t generation, uint32_t start,
                int at, int length) {
  // Large enough: an instruction is expanded once per generation, and a split adds one entry net,
  // so the start plus one per instruction is the most that can wait.
  uint16_t stack[REGEX_MAX_INSTRUCTIONS + 1];
  int top = 0;
  stack[top++] = static_cast<uint16_t>(start);
  while (top > 0) {
    const uint32_t pc = stack[--top];
    // Ends loops that read nothing, as in (a*)*, and keeps the list from outgrowing the program.
    if (mark[pc] == generation) continue;
    mark[pc] = generation;
    const Inst& in = prog->code[pc];
    switch (in.op) {
      case OP_JMP:
        stack[top++] = static_cast<uint16_t>(in.a);
        break;
      case OP_SPLIT:
        stack[top++] = static_cast<uint16_t>(in.b);
        stack[top++] = static_cast<uint16_t>(in.a);
        break;
      case OP_BOL:
        // An anchor that does not hold ends its thread here; neither anchor is ever put in the
        // list.
        if (at == 0) stack[top++] = static_cast<uint16_t>(pc + 1);
        break;
      case OP_EOL:
        if (at == length) stack[top++] = static_cast<uint16_t>(pc + 1);
        break;
      default:
        list->pc[list->count++] = static_cast<uint16_t>(pc);
        break;
    }
  }
}

}  // namespace

RegexProgram* regex_compile(const uint32_t* pattern, int length, const char** error) {
  RegexProgram* prog = new (std::nothrow) RegexProgram;
  if (!prog) {
    *error = "out of memory";
    return nullptr;
  }
  // new leaves the memory unset; these two counts make the program empty.
  prog->length = 0;
  prog->range_count = 0;
  Parser s{pattern, pattern + length, prog, nullptr, 0};
  bool ok = parse_alternation(s);
  // parse_alternation comes back early only at a ) that no group opened.
  if (ok && s.p < s.end) {
    s.error = "an unmatched )";
    ok = false;
  }
  // Has to come last, as branches that leave the final piece point to this index.
  ok = ok && emit(s, OP_MATCH);
  if (!ok) {
    *error = s.error ? s.error : "does not compile";
    // The error texts are string literals, so they outlive the program.
    delete prog;
    return nullptr;
  }
  return prog;
}

void regex_free(RegexProgram* program) { delete program; }

int regex_search(const RegexProgram* prog, const uint32_t* text, int length) {
  ThreadList lists[2];
  uint32_t mark[REGEX_MAX_INSTRUCTIONS];
  // Generations start at 1, so zero means not visited; raising the generation later drops all
  // marks without clearing them.
  std::memset(mark, 0, sizeof(uint32_t) * static_cast<size_t>(prog->length));
  uint32_t generation = 1;
  ThreadList* now = &lists[0];
  ThreadList* next = &lists[1];
  now->count = 0;
  add_thread(prog, now, mark, generation, 0, 0, length);
  for (int at = 0;; at++) {
    // Comes before the end test, so a match that uses up the whole text, or one on an empty text,
    // still counts.
    for (int t = 0; t < now->count; t++)
      if (prog->code[now->pc[t]].op == OP_MATCH) return 1;
    if (at == length) return 0;
    const uint32_t c = text[at];
    next->count = 0;
    generation++;
    for (int t = 0; t < now->count; t++) {
      const Inst& in = prog->code[now->pc[t]];
      // The dot takes any code point, line breaks included.
      bool step = false;
      if (in.op == OP_CHAR) step = in.a == c;
      else if (in.op == OP_ANY) step = true;
      else if (in.op == OP_CLASS) step = class_has(prog, in, c);
      if (step) add_thread(prog, next, mark, generation, now->pc[t] + 1, at + 1, length);
    }
    // Unanchored: a new try starts at every position.
    add_thread(prog, next, mark, generation, 0, at + 1, length);
    ThreadList* swap = now;
    now = next;
    next = swap;
  }
}
