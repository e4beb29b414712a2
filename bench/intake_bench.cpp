// Intake throughput over the real stream lines of the shared samples: our
// one-pass scanner (ingest_stream_line, filters as the settings' defaults
// set them) and, in the same run when it is installed, simdjson's on-demand
// parser fetching the same top-level "text" string from the same lines.
//
// What is measured, and what is not the same on both sides:
// - Both figures count every line's bytes (bytes_per_second) and every line
//   (lines_per_s), whether or not it has a text, so their ratio is a ratio of
//   lines a second. Neither reads every byte: our scanner stops at the end
//   of the top-level "text" value (scanner_bytes_per_pass says how many of
//   the pass's bytes lie before that point); simdjson indexes every byte of
//   the line (its first stage) and then walks its structure to "text".
// - Every line is used without its line end, as the stream worker hands it
//   over. The scanner writes into its line, so each iteration copies the
//   line into a work buffer first: that copy is timed with our scanner
//   (BM_CopyOnly shows its share) and the ring is drained after every
//   entry so that it never fills. simdjson reads padded copies made once.
// - simdjson picks its kernel for the processor at run time (the context
//   line simdjson_kernel names it; SIMDJSON_FORCE_IMPLEMENTATION chooses
//   another): on a processor with AVX-512 its "icelake" kernel is about 1.6
//   times as fast as its "haswell" (AVX2) one, so the ratio depends on the
//   machine. The context also names the build type: the figures mean
//   something only for an optimised build (the linux preset is
//   RelWithDebInfo); simdjson is the distribution's optimised library
//   whatever our build type.
// - Compare the two in one run with interleaved repetitions, so that a
//   change of the machine's load or clock falls on both:
//     bench_intake --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/display_state.h"
#include "core/tweet_ring.h"
#include "intake/stream_line.h"

#ifdef QM_HAVE_SIMDJSON
#include <simdjson.h>
#endif

namespace {

std::vector<std::string>& sample_lines() {
  static std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(QM_SHARED_TESTDATA "/stream_samples.jsonl", std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", QM_SHARED_TESTDATA "/stream_samples.jsonl");
      std::exit(1);
    }
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
    }
    return out;
  }();
  return lines;
}

// How many bytes of each line the scanner reads at most: up to the end of
// the top-level "text" value, or all of a line without one.
int64_t scanner_bytes(const std::vector<std::string>& lines) {
  int64_t n = 0;
  std::string copy;
  for (const auto& l : lines) {
    copy = l;
    char* p = json_find_key("text", &copy[0]);
    char* end = p;
    if (p && json_skip_value(&end)) {
      n += static_cast<int64_t>(end - &copy[0]) + 1;
    } else {
      n += static_cast<int64_t>(l.size());
    }
  }
  return n;
}

void add_context() {
#if defined(__OPTIMIZE__) && defined(NDEBUG)
  benchmark::AddCustomContext("qm_build", QM_BUILD_TYPE " (optimised)");
#else
  benchmark::AddCustomContext("qm_build", QM_BUILD_TYPE " (NOT optimised: these figures say nothing)");
#endif
#if defined(__SSE2__)
  benchmark::AddCustomContext("qm_scanner", "SSE2 blocks");
#else
  benchmark::AddCustomContext("qm_scanner", "a byte at a time");
#endif
#ifdef QM_HAVE_SIMDJSON
  benchmark::AddCustomContext("simdjson_kernel", std::string(simdjson::get_active_implementation()->name()) + " (" +
                                                     simdjson::get_active_implementation()->description() + ")");
#endif
}

int64_t total_bytes(const std::vector<std::string>& lines) {
  int64_t n = 0;
  for (const auto& l : lines) n += static_cast<int64_t>(l.size());
  return n;
}

void set_rates(benchmark::State& state, int64_t lines, int64_t bytes) {
  state.SetBytesProcessed(bytes);
  state.SetItemsProcessed(lines);
  state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}

char work[16385];  // as long as the stream's read buffer, and its NUL

void BM_IngestStreamLine(benchmark::State& state) {
  const auto& lines = sample_lines();
  static const int64_t read_per_pass = scanner_bytes(lines);
  reset_display_state();
  reset_tweet_ring();
  // The settings' defaults: every filter on.
  display_state.hide_rtweet.store(1);
  display_state.hide_hashtag.store(1);
  display_state.hide_userid.store(1);
  display_state.hide_url.store(1);
  int64_t entries = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::memcpy(work, l.data(), l.size() + 1);
      int before = tweet_ring.write_index;
      ingest_stream_line(work);
      if (tweet_ring.write_index != before) {
        entries++;
        clear_ring();
      }
    }
  }
  set_rates(state, static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()),
            static_cast<int64_t>(state.iterations()) * total_bytes(lines));
  state.counters["entries_per_pass"] = static_cast<double>(entries) / static_cast<double>(state.iterations());
  state.counters["scanner_bytes_per_pass"] = static_cast<double>(read_per_pass);
  state.counters["line_bytes_per_pass"] = static_cast<double>(total_bytes(lines));
  reset_tweet_ring();
}
BENCHMARK(BM_IngestStreamLine);

// The copy into the work buffer alone: the part of the figure above that is
// not the scanner's.
void BM_CopyOnly(benchmark::State& state) {
  const auto& lines = sample_lines();
  for (auto _ : state) {
    for (const auto& l : lines) {
      std::memcpy(work, l.data(), l.size() + 1);
      benchmark::ClobberMemory();
    }
  }
  set_rates(state, static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(lines.size()),
            static_cast<int64_t>(state.iterations()) * total_bytes(lines));
}
BENCHMARK(BM_CopyOnly);

#ifdef QM_HAVE_SIMDJSON
// On-demand: iterate the document and ask for its "text" as a string (which
// unescapes it into simdjson's string buffer). A line whose parse fails is
// left out of the counts; a line without a top-level "text" (delete, limit
// and other notices, blank lines) is a complete answer, as it is for our
// scanner, and counts with its bytes, its "no text" being the result.
void BM_SimdjsonOnDemandText(benchmark::State& state) {
  const auto& lines = sample_lines();
  std::vector<simdjson::padded_string> padded;
  for (const auto& l : lines) padded.emplace_back(l);
  simdjson::ondemand::parser parser;
  int64_t good_lines = 0, good_bytes = 0, texts = 0, failed = 0;
  for (auto _ : state) {
    for (const auto& p : padded) {
      simdjson::ondemand::document doc;
      std::string_view text;
      auto err = parser.iterate(p).get(doc);
      if (!err) err = doc["text"].get_string().get(text);
      if (!err) {
        benchmark::DoNotOptimize(text.data());
        texts++;
      } else if (err != simdjson::NO_SUCH_FIELD) {
        failed++;
        continue;
      }
      good_lines++;
      good_bytes += static_cast<int64_t>(p.size());
    }
  }
  set_rates(state, good_lines, good_bytes);
  state.counters["texts_per_pass"] = static_cast<double>(texts) / static_cast<double>(state.iterations());
  state.counters["failed_per_pass"] = static_cast<double>(failed) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SimdjsonOnDemandText);
#endif

// The build and the kernels, before any benchmark runs.
const int context_added = (add_context(), 0);

}  // namespace
