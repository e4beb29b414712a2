/*
 * Checks the server-sent events parser by feeding it streams and collecting what reaches the sink.
 * The helper parse cuts a stream into pieces of a chosen size, and collect records each event in a
 * Got, which can also ask the parser to stop. The tests cover the line and field rules, retry and
 * last id, events too big for the buffer, and stopping early.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sources/sse.h"

namespace {

struct Got {
  std::vector<std::pair<std::string, std::string>> events;
  // Negative means never stop; otherwise the number of events after which collect returns 0.
  int stop_after = -1;
};

int collect(const char* type, char* data, int length, void* user) {
  Got* g = static_cast<Got*>(user);
  // The data must end in a NUL right at the given length and hold none before it.
  EXPECT_EQ(static_cast<int>(strlen(data)), length);
  g->events.emplace_back(type, std::string(data, static_cast<size_t>(length)));
  // With stop_after 1, the first event makes the size 1, and 1 < 1 is false, so the sink returns
  // 0.
  return g->stop_after < 0 || static_cast<int>(g->events.size()) < g->stop_after;
}

// Feeds the stream in pieces of `step` bytes (0: whole).
Got parse(const std::string& stream, size_t step = 0) {
  std::unique_ptr<SseParser> p(new SseParser);
  sse_reset(p.get());
  Got g;
  if (step == 0) step = stream.size() ? stream.size() : 1;
  for (size_t i = 0; i < stream.size(); i += step) {
    size_t n = std::min(step, stream.size() - i);
    sse_feed(p.get(), stream.data() + i, static_cast<int>(n), collect, &g);
  }
  return g;
}

typedef std::vector<std::pair<std::string, std::string>> Events;

}  // namespace

TEST(Sse, FollowsTheEventStreamRulesByTheTable) {
  struct Case {
    const char* name;
    std::string stream;
    Events events;
  };
  // Two bare "data" fields are two empty lines, joined as "\n". A second BOM becomes part of the
  // field name, so that line is an unknown field and nothing is dispatched.
  const Case cases[] = {
      {"one event", "event: update\ndata: {}\n\n", {{"update", "{}"}}},
      {"no type is message", "data: x\n\n", {{"message", "x"}}},
      {"CR line ends", "event: a\rdata: 1\r\r", {{"a", "1"}}},
      {"CR LF line ends", "event: a\r\ndata: 1\r\n\r\n", {{"a", "1"}}},
      {"mixed line ends", "data: 1\r\ndata: 2\rdata: 3\n\r\n", {{"message", "1\n2\n3"}}},
      {"multi-line data", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"comments", ":)\n:thump\nevent: x\n:thump\ndata: y\n\n:thump\n", {{"x", "y"}}},
      {"one space dropped", "data:  two\n\n", {{"message", " two"}}},
      {"no space", "data:x\n\n", {{"message", "x"}}},
      {"field without colon", "data\ndata\n\n", {{"message", "\n"}}},
      {"empty data dispatches nothing", "event: a\n\ndata: b\n\n", {{"message", "b"}}},
      {"no blank line, no event", "data: a\n", {}},
      {"unknown fields passed over", "foo: bar\nretry: 10\nid: 5\ndata: z\n\n", {{"message", "z"}}},
      {"type does not carry over", "event: a\ndata: 1\n\ndata: 2\n\n", {{"a", "1"}, {"message", "2"}}},
      {"BOM dropped", "\xEF\xBB\xBF" "data: b\n\n", {{"message", "b"}}},
      {"second BOM kept", "\xEF\xBB\xBF\xEF\xBB\xBF" "data: b\n\n", {}},
      {"colon in value", "data: a: b\n\n", {{"message", "a: b"}}},
  };
  for (const Case& c : cases) {
    // Small pieces split a CR LF pair, the BOM and the field names across calls; the events must
    // come out the same as from the whole stream.
    for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(7)}) {
      Got g = parse(c.stream, step);
      EXPECT_EQ(g.events, c.events) << c.name << " in pieces of " << step;
    }
  }
}

TEST(Sse, KeepsRetryAndLastIdByTheRules) {
  std::unique_ptr<SseParser> p(new SseParser);
  sse_reset(p.get());
  Got g;
  // The NUL is appended separately because a C string literal would be taken to end there.
  std::string s = "retry: 2500\nid: 42\ndata: x\n\nretry: 1x\nid: a";
  s += '\0';
  s += "b\n\n";
  sse_feed(p.get(), s.data(), static_cast<int>(s.size()), collect, &g);
  EXPECT_EQ(p->retry_ms, 2500);            // "1x" is not all digits
  EXPECT_STREQ(p->last_id, "42");          // an id with a NUL is ignored
}

TEST(Sse, SkipsAnEventTooBigForItsBufferWhole) {
  // As many bytes as the buffer has, so the line end is what no longer fits.
  std::string big(SSE_EVENT_BYTES, 'x');
  std::string s = "event: update\ndata: " + big + "\n\nevent: update\ndata: after\n\n";
  for (size_t step : {size_t(0), size_t(4096), size_t(16384)}) {
    std::unique_ptr<SseParser> p(new SseParser);
    sse_reset(p.get());
    Got g;
    for (size_t i = 0; i < s.size(); i += step ? step : s.size())
      sse_feed(p.get(), s.data() + i, static_cast<int>(std::min(step ? step : s.size(), s.size() - i)), collect, &g);
    EXPECT_EQ(g.events, (Events{{"update", "after"}})) << step;
    // One skipped event counts once, however many pieces it came in.
    EXPECT_EQ(p->skipped, 1u);
  }
  // Exactly the room, its final line end included, still fits.
  std::string fits(SSE_EVENT_BYTES - 1, 'y');
  Got g = parse("data: " + fits + "\n\n");
  ASSERT_EQ(g.events.size(), 1u);
  // The line end takes up room in the buffer but is not part of the delivered data.
  EXPECT_EQ(g.events[0].second.size(), fits.size());
}

TEST(Sse, StopsWhenTheSinkAsks) {
  std::unique_ptr<SseParser> p(new SseParser);
  sse_reset(p.get());
  Got g;
  g.stop_after = 1;
  // Both events arrive in one call, so the parser has to stop in the middle of its input and
  // report that with 0.
  std::string s = "data: 1\n\ndata: 2\n\n";
  EXPECT_EQ(sse_feed(p.get(), s.data(), static_cast<int>(s.size()), collect, &g), 0);
  EXPECT_EQ(g.events.size(), 1u);
}
