// The moderation rules at the size of a busy list: a file of 100,000 lines
// (98,990 NG words, 1,000 blocked authors, 10 expressions), parsed and
// built, and one post checked against it (a post no rule hides, so that
// every rule is tried: the dearest case).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "moderation/moderation.h"

namespace {

std::string make_file() {
  uint32_t seed = 12345;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  std::string f;
  f.reserve(2 << 20);
  const char* kana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "ア", "イ", "ウ", "エ", "オ"};
  for (int i = 0; i < 98990; i++) {
    const int len = 4 + static_cast<int>(next() % 9);
    if (i % 4 == 3) {
      for (int k = 0; k < len / 2 + 2; k++) f += kana[next() % 15];
    } else {
      for (int k = 0; k < len; k++) f += static_cast<char>('a' + next() % 26);
    }
    f += '\n';
  }
  for (int i = 0; i < 1000; i++) f += "author:user" + std::to_string(next()) + "@host.example\n";
  const char* expressions[] = {"/fr[e3]{2} ?m[o0]ney/", "/\\d{3}-\\d{4}-\\d{4}/", "/(cheap|discount) (pills|meds)/",
                               "/^rt @/",                "/w+i+n+ +b+i+g+/",       "/[ぁ-ん]{20,}/",
                               "/(a+)+$/",               "/https?:\\/\\/bit\\.ly/", "/ｘｘｘ+/",
                               "/c.a.s.i.n.o/"};
  for (const char* e : expressions) f += std::string(e) + "\n";
  return f;
}

const std::string& file() {
  static const std::string f = make_file();
  return f;
}

// 140 characters of ordinary text, Latin and Japanese, that no rule hides.
const char16_t post[] =
    u"今日のライブ最高でした！ the encore was something else, thanks everyone for coming out tonight "
    u"また来週お会いしましょう、お疲れさまでした 12:30 #quillmere";

void BM_ModerationLoad100k(benchmark::State& state) {
  const std::string& f = file();
  for (auto _ : state) {
    ModerationReport report;
    ModerationRules* r = moderation_parse(f.data(), static_cast<int>(f.size()), &report);
    benchmark::DoNotOptimize(r);
    moderation_free(r);
  }
}
BENCHMARK(BM_ModerationLoad100k)->Unit(benchmark::kMillisecond);

void BM_ModerationMatch100k(benchmark::State& state) {
  const std::string& f = file();
  ModerationRules* r = moderation_parse(f.data(), static_cast<int>(f.size()), nullptr);
  moderation_install(r);
  const int length = static_cast<int>(sizeof post / sizeof post[0]) - 1;
  TimeMs now = 0;
  int shown = 0;
  for (auto _ : state) shown += moderation_allows("someone@host.example", post, length, now++);
  if (shown != static_cast<int>(state.iterations())) state.SkipWithError("a rule hid the post");
  moderation_install(nullptr);
}
BENCHMARK(BM_ModerationMatch100k)->Unit(benchmark::kMicrosecond);

}  // namespace
