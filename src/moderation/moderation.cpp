/*
 * Parses one-line rules into a set, puts that set in force and checks entries against it.
 * moderation_parse gathers authors, expressions and folded words, and build_words makes one
 * automaton of the words. moderation_allows borrows the current set under a reader count, tries
 * author, words and expressions in that order, then applies the per-author rate from a table that
 * is separate from the set. moderation_install swaps the pointer and waits for the reader count to
 * reach zero before it frees the old set. A rule appended to the file takes effect only once the
 * file is loaded again.
 */
#include "base/texts.h"
#include "moderation/moderation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "moderation/fold.h"
#include "moderation/regex.h"
#include "platform/text_file.h"

namespace {

enum { MAX_TEXT_POINTS = 512, RATE_SLOTS = 4096, RATE_PROBES = 16, RATE_WINDOW_MS = 60000 };

struct Edge {
  uint32_t cp;
  int32_t to;
};

struct Node {
  int32_t fail;
  // A node's edges are one run in the shared edges array, from first_edge for edge_count entries,
  // sorted by code point so that next_state can use a binary search.
  int32_t first_edge;
  int32_t edge_count;
  int32_t ends;  // a word ends here, or at a node the fail links reach
};

}  // namespace

struct ModerationRules {
  // The words: one automaton (a trie with fail links), edges sorted by code
  // point for each node; the root's edges are a direct table.
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int32_t> root_next;  // 0x10000 entries, 0 for none
  std::vector<RegexProgram*> expressions;
  std::vector<std::string> authors;  // ASCII-lowered, sorted
  int rate_per_minute = 0;
  int word_count = 0;
};

namespace {

std::atomic<ModerationRules*> current{nullptr};
std::atomic<int> readers{0};

// Producer side only.
struct RateSlot {
  uint64_t hash;
  TimeMs window_start;
  int32_t count;
  int32_t used;
};
RateSlot rate_slots[RATE_SLOTS];
// Set by moderation_install and consumed by moderation_allows: rate_slots has no lock, so the
// installing side asks for the clearing instead of doing it.
std::atomic<int> rate_reset{0};

// ASCII letters are lowered while hashing, so "Bob" and "bob" share one count, just as
// author_blocked treats them as one name. Setting the low bit keeps the result from being 0.
uint64_t author_hash(const char* author) {
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(author); *p; p++) {
    unsigned c = *p;
    if (c >= 'A' && c <= 'Z') c += 32;
    h = (h ^ c) * 1099511628211ull;
  }
  return h | 1;
}

// Answers the node that cp leads to, or -1 when state has no such edge. It does not follow fail
// links; the callers do, and they rely on -1 being distinct from 0, which is the root.
int next_state(const ModerationRules* r, int state, uint32_t cp) {
  if (state == 0) return cp < 0x10000 ? r->root_next[cp] : -1;
  const Node& n = r->nodes[static_cast<size_t>(state)];
  const Edge* first = r->edges.data() + n.first_edge;
  const Edge* last = first + n.edge_count;
  const Edge* e = std::lower_bound(first, last, cp, [](const Edge& x, uint32_t v) { return x.cp < v; });
  return e != last && e->cp == cp ? e->to : -1;
}

// Reads each code point once and falls back along fail links instead of rereading the text. With
// the words "abd" and "bc", the text "abc" reaches "ab", finds no edge for "c", falls back to "b"
// and from there reaches "bc", which ends a word.
bool words_match(const ModerationRules* r, const uint32_t* text, int length) {
  if (r->word_count == 0) return false;
  int state = 0;
  for (int i = 0; i < length; i++) {
    int next;
    while ((next = next_state(r, state, text[i])) < 0 && state != 0) state = r->nodes[static_cast<size_t>(state)].fail;
    state = next < 0 ? 0 : next;
    if (r->nodes[static_cast<size_t>(state)].ends) return true;
  }
  return false;
}

// The binary search needs the list sorted and already lowered, as moderation_parse leaves it. An
// empty or null author is not blocked.
bool author_blocked(const ModerationRules* r, const char* author) {
  if (r->authors.empty() || !author || !author[0]) return false;
  char lowered[256];
  int n = 0;
  for (; author[n] && n < static_cast<int>(sizeof lowered) - 1; n++) {
    char c = author[n];
    lowered[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  lowered[n] = 0;
  auto it = std::lower_bound(r->authors.begin(), r->authors.end(), lowered,
                             [](const std::string& a, const char* b) { return std::strcmp(a.c_str(), b) < 0; });
  return it != r->authors.end() && *it == lowered;
}

// Builds the automaton from the folded words.
void build_words(ModerationRules* r, const std::vector<std::vector<uint32_t>>& words) {
  std::vector<std::vector<std::pair<uint32_t, int32_t>>> children(1);
  std::vector<int32_t> ends(1, 0);
  std::unordered_map<uint64_t, int32_t> child_of;
  child_of.reserve(words.size() * 4);
  for (const auto& w : words) {
    int32_t node = 0;
    for (uint32_t cp : w) {
      // Node and code point share one key: a code point fits in 21 bits, so node 3 with 0x61 gives
      // 3 * 2097152 + 97 = 6291553 and no other pair gives the same.
      const uint64_t key = (static_cast<uint64_t>(node) << 21) | cp;
      auto it = child_of.find(key);
      if (it != child_of.end()) {
        node = it->second;
        continue;
      }
      const int32_t made = static_cast<int32_t>(children.size());
      children.emplace_back();
      ends.push_back(0);
      children[static_cast<size_t>(node)].push_back({cp, made});
      child_of.emplace(key, made);
      node = made;
    }
    // A word listed twice walks the same nodes and sets the same mark again, so duplicates add
    // nothing to the trie.
    ends[static_cast<size_t>(node)] = 1;
  }
  const size_t count = children.size();
  r->nodes.assign(count, Node{0, 0, 0, 0});
  r->edges.clear();
  r->edges.reserve(count);
  // Flattens the child lists into one array. Edges and root_next must be complete before the fail
  // links are computed, because next_state reads both.
  for (size_t i = 0; i < count; i++) {
    auto& c = children[i];
    std::sort(c.begin(), c.end());
    r->nodes[i].first_edge = static_cast<int32_t>(r->edges.size());
    r->nodes[i].edge_count = static_cast<int32_t>(c.size());
    r->nodes[i].ends = ends[i];
    for (auto& e : c) r->edges.push_back(Edge{e.first, e.second});
  }
  r->root_next.assign(0x10000, -1);
  for (auto& e : children[0])
    if (e.first < 0x10000) r->root_next[e.first] = e.second;
  // Fail links, breadth first: a node's fail is the longest proper suffix
  // of its word that is also in the trie.
  std::vector<int32_t> queue;
  queue.reserve(count);
  for (auto& e : children[0]) {
    r->nodes[static_cast<size_t>(e.second)].fail = 0;
    queue.push_back(e.second);
  }
  // A fail link points to a shallower node, and breadth-first order finishes shallower nodes
  // first, so the links and marks read here are final.
  for (size_t q = 0; q < queue.size(); q++) {
    const int32_t u = queue[q];
    for (auto& e : children[static_cast<size_t>(u)]) {
      int32_t f = r->nodes[static_cast<size_t>(u)].fail;
      int32_t next;
      while ((next = next_state(r, f, e.first)) < 0 && f != 0) f = r->nodes[static_cast<size_t>(f)].fail;
      const int32_t fail = next < 0 || next == e.second ? 0 : next;
      Node& v = r->nodes[static_cast<size_t>(e.second)];
      v.fail = fail;
      // A shorter word may end inside a longer one. With "abcd" and "bc", the node for "abc" fails
      // to "bc" and takes over its mark, so "abcx" matches at the "c" without following links
      // during the search.
      if (r->nodes[static_cast<size_t>(fail)].ends) v.ends = 1;
      queue.push_back(e.second);
    }
  }
}

// The count goes on rising after the message array is full, so a reader of errors must stop at
// MODERATION_MAX_ERRORS and not at error_count.
void add_error(ModerationReport* report, int line, const char* what) {
  if (!report) return;
  if (report->error_count < MODERATION_MAX_ERRORS)
    std::snprintf(report->errors[report->error_count], MODERATION_ERROR_BYTES, kRuleErrorLine, line, what);
  report->error_count++;
}

bool starts_with(const char* p, const char* end, const char* word) {
  const size_t n = std::strlen(word);
  return static_cast<size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

// UTF-8 into code points without folding (the expression's own escapes).
std::vector<uint32_t> code_points(const char* p, int length) {
  std::vector<uint32_t> out;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
  for (int i = 0; i < length;) {
    uint32_t c = u[i];
    int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is taken as single bytes, which keeps the loop
    // below from reading past length.
    if (i + len > length) len = 1;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // The bytes C3 A9 give 3 from the lead byte, then (3 << 6) | 0x29 = 0xE9.
    for (int k = 1; k < len; k++) cp = (cp << 6) | (u[i + k] & 0x3Fu);
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

// A bad line is reported and skipped, so the result is null only when the set itself cannot be
// allocated. The line number rises before blank lines and comments are skipped, so it matches what
// an editor shows. The caller owns the result until moderation_install takes it.
ModerationRules* moderation_parse(const char* text, int length, ModerationReport* report) {
  if (report) std::memset(report, 0, sizeof *report);
  ModerationRules* r = new (std::nothrow) ModerationRules;
  if (!r) return nullptr;
  std::vector<std::vector<uint32_t>> words;
  const char* p = text;
  const char* end = text + length;
  if (end - p >= 3 && static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF)
    p += 3;  // a byte order mark
  int line = 0;
  while (p < end) {
    line++;
    const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!eol) eol = end;
    const char* a = p;
    const char* b = eol;
    p = eol < end ? eol + 1 : end;
    while (a < b && (*a == ' ' || *a == '\t')) a++;
    while (b > a && (b[-1] == ' ' || b[-1] == '\t' || b[-1] == '\r')) b--;
    if (a == b || *a == '#') continue;
    // The length test makes "//" an empty expression, which is reported, while a lone "/" falls
    // through and becomes a word.
    if (*a == '/' && b - a >= 2 && b[-1] == '/') {
      std::vector<uint32_t> pattern = code_points(a + 1, static_cast<int>(b - a - 2));
      if (pattern.empty()) {
        add_error(report, line, kRuleEmptyExpression);
        continue;
      }
      const char* error = nullptr;
      RegexProgram* prog = regex_compile(pattern.data(), static_cast<int>(pattern.size()), &error);
      if (!prog) {
        add_error(report, line, error);
        continue;
      }
      r->expressions.push_back(prog);
      continue;
    }
    if (starts_with(a, b, "author:")) {
      std::string name(a + 7, b);
      while (!name.empty() && (name[0] == ' ' || name[0] == '@')) name.erase(0, 1);
      if (name.empty()) {
        add_error(report, line, kRuleAuthorWithoutName);
        continue;
      }
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      r->authors.push_back(name);
      continue;
    }
    if (starts_with(a, b, "rate:")) {
      const char* q = a + 5;
      while (q < b && *q == ' ') q++;
      int n = 0;
      bool ok = q < b;
      for (; q < b && ok; q++) {
        // The limit is tested before the multiplication, so n is at most 99999 * 10 + 9 = 999999
        // and cannot overflow. A character that is not a digit also spoils n, but then ok is 0 and
        // n is dropped.
        ok = *q >= '0' && *q <= '9' && n < 100000;
        n = n * 10 + (*q - '0');
      }
      if (!ok) {
        add_error(report, line, kRuleRateWithoutNumber);
        continue;
      }
      // A later rate line replaces an earlier one.
      r->rate_per_minute = n;
      continue;
    }
    // The prefixes were tested with the backslash still in place, so "\#tag" gets here and is
    // stored as the word "#tag". A backslash alone leaves nothing and is skipped.
    if (*a == '\\') a++;
    if (a == b) continue;
    uint32_t folded[MAX_TEXT_POINTS];
    const int n = fold_utf8(a, static_cast<int>(b - a), folded, MAX_TEXT_POINTS);
    if (n > 0) words.emplace_back(folded, folded + n);
  }
  // author_blocked searches this list by halves, so it has to be sorted before the set is used.
  std::sort(r->authors.begin(), r->authors.end());
  r->authors.erase(std::unique(r->authors.begin(), r->authors.end()), r->authors.end());
  r->word_count = static_cast<int>(words.size());
  build_words(r, words);
  if (report) {
    report->words = r->word_count;
    report->expressions = static_cast<int>(r->expressions.size());
    report->authors = static_cast<int>(r->authors.size());
    report->rate_per_minute = r->rate_per_minute;
  }
  return r;
}

void moderation_free(ModerationRules* rules) {
  if (!rules) return;
  for (RegexProgram* prog : rules->expressions) regex_free(prog);
  delete rules;
}

void moderation_install(ModerationRules* rules) {
  // The checks announce themselves before they read the pointer; once the
  // exchange is seen and no check is counted, nothing holds the old set.
  ModerationRules* old = current.exchange(rules, std::memory_order_seq_cst);
  // Both sides use sequentially consistent operations: a check counts itself and then loads the
  // pointer, while this side swaps the pointer and then loads the count. With weaker ordering each
  // could miss the other, and the old set would be freed during a check.
  while (readers.load(std::memory_order_seq_cst) != 0) {
  }
  rate_reset.store(1, std::memory_order_release);
  moderation_free(old);
}

int moderation_rules_match(const ModerationRules* r, const char* author, const char16_t* text, int length) {
  if (!r) return 0;
  if (author_blocked(r, author)) return 1;
  uint32_t folded[MAX_TEXT_POINTS];
  const int n = fold_utf16(text, length, folded, MAX_TEXT_POINTS);
  if (words_match(r, folded, n)) return 1;
  for (const RegexProgram* prog : r->expressions)
    if (regex_search(prog, folded, n)) return 1;
  return 0;
}

// The set is touched only between the two reader count updates. The rate is copied out in between,
// because the set may be freed as soon as the count drops.
int moderation_allows(const char* author, const char16_t* text, int length, TimeMs now) {
  readers.fetch_add(1, std::memory_order_seq_cst);
  const ModerationRules* r = current.load(std::memory_order_seq_cst);
  int allowed = 1;
  int rate = 0;
  if (r) {
    allowed = !moderation_rules_match(r, author, text, length);
    rate = r->rate_per_minute;
  }
  readers.fetch_sub(1, std::memory_order_seq_cst);
  if (rate_reset.exchange(0, std::memory_order_acq_rel)) std::memset(rate_slots, 0, sizeof rate_slots);
  // Entries refused by a rule do not use up the author's rate, and entries without an author are
  // not limited.
  if (!allowed || rate <= 0 || !author || !author[0]) return allowed;
  // The author's count in the current minute; a full table gives the
  // stalest of the probed slots to the new author.
  const uint64_t h = author_hash(author);
  RateSlot* slot = nullptr;
  RateSlot* stalest = nullptr;
  // Looks at RATE_PROBES neighbouring slots, wrapping at the table's end. The author's own slot
  // wins, then the first unused one, then the one whose window began earliest, whose previous
  // author loses the count.
  for (int k = 0; k < RATE_PROBES; k++) {
    RateSlot* s = &rate_slots[(h + static_cast<uint64_t>(k)) % RATE_SLOTS];
    if (s->used && s->hash == h) {
      slot = s;
      break;
    }
    if (!s->used) {
      if (!stalest || stalest->used) stalest = s;
    } else if (!stalest || (stalest->used && elapsed_ms(s->window_start, stalest->window_start) < 0)) {
      stalest = s;
    }
  }
  if (!slot) {
    slot = stalest;
    slot->used = 1;
    slot->hash = h;
    slot->window_start = now;
    slot->count = 0;
  }
  const int32_t age = elapsed_ms(now, slot->window_start);
  // The minute starts with the author's first counted entry. A negative age, from a clock that
  // stepped back, also opens a new window, so the author is not held to an old one.
  if (age >= RATE_WINDOW_MS || age < 0) {
    slot->window_start = now;
    slot->count = 0;
  }
  // With a rate of 3, entries at 0, 10 and 20 seconds pass and one at 30 is refused without being
  // counted; at 60 seconds a new window starts.
  if (slot->count >= rate) return 0;
  slot->count++;
  return 1;
}

int moderation_file_path(const char* settings_path, char* out, int capacity) {
  if (capacity <= 0) return 0;
  out[0] = 0;
  if (!settings_path || !settings_path[0]) return 0;
  const char* slash = std::strrchr(settings_path, '/');
  const char* back = std::strrchr(settings_path, '\\');
  // The later of the two separators ends the folder. For "C:\app\settings.ini" dir is 7, which
  // gives "C:\app\moderation.txt"; without a separator dir is 0 and the bare file name remains.
  if (!slash || (back && back > slash)) slash = back;
  const int dir = slash ? static_cast<int>(slash - settings_path) + 1 : 0;
  const int n = std::snprintf(out, static_cast<size_t>(capacity), "%.*smoderation.txt", dir, settings_path);
  // A cut-off path could name another file, so out is emptied instead.
  if (n < 0 || n >= capacity) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int moderation_load_file(const char* path, ModerationReport* report) {
  char* data = nullptr;
  int length = 0;
  int missing = 0;
  if (report) std::memset(report, 0, sizeof *report);
  if (!platform_file_read(path, &data, &length, &missing)) {
    // A missing file counts as success with no rules, while a failed read returns before anything
    // is installed and leaves the set in force.
    if (!missing) return 0;
    moderation_install(nullptr);
    return 1;
  }
  ModerationRules* rules = moderation_parse(data, length, report);
  platform_file_free(data);
  if (!rules) return 0;
  moderation_install(rules);
  return 1;
}

int moderation_add_rule(const char* path, const char* line) {
  // A line break inside the argument would turn one rule into two.
  if (!line || !line[0] || std::strchr(line, '\n') || std::strchr(line, '\r')) return 0;
  char* data = nullptr;
  int length = 0;
  int missing = 0;
  if (!platform_file_read(path, &data, &length, &missing) && !missing) return 0;
  std::string text(data ? data : "", static_cast<size_t>(length));
  platform_file_free(data);
  // Without this, a last line that has no line end would run together with the new rule.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += line;
  text += '\n';
  return platform_file_replace(path, text.data(), static_cast<int>(text.size()));
}
