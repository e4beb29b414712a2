// The service client's hot paths: signing a post (the header block of a
// 140-character Japanese post), percent-encoding it, and the stream line
// assembler cutting the real stream samples (CR LF lines) into lines from
// 1460-byte reads, the lines handed to a sink that only counts them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "service/deployment.h"
#include "service/oauth.h"
#include "service/stream_internal.h"

namespace {

void set_credentials() {
  reset_deployment();
  snprintf(deployment.consumer_key, sizeof deployment.consumer_key, "%s", "benchConsumerKey000022");
  snprintf(deployment.consumer_secret, sizeof deployment.consumer_secret, "%s",
           "benchConsumerSecret00000000000000000000042");
}

// Yields 420 bytes of UTF-8, all of them outside ASCII, so percent-encoding has to escape each
// one.
std::string japanese_post() {
  std::string t;
  for (int i = 0; i < 140; i++) t += "\xE3\x81\x82";  // 140 three-byte characters
  return t;
}

void BM_PercentEncodePost(benchmark::State& state) {
  std::string text = japanese_post();
  // Worst case for the encoder: every byte becomes three characters, plus the terminator, so 420
  // bytes need 1261.
  std::vector<char> out(text.size() * 3 + 1);
  for (auto _ : state) {
    percent_encode(out.data(), text.c_str());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PercentEncodePost);

void BM_SignPostHeaders(benchmark::State& state) {
  set_credentials();
  std::string text = japanese_post();
  // Room for the 7 characters of "status=", three per text byte and the terminator: 1268 bytes
  // here.
  std::vector<char> body(text.size() * 3 + 8);
  memcpy(body.data(), "status=", 7);
  // The body is encoded once, before the loop, so the timing covers the signing call alone.
  percent_encode(body.data() + 7, text.c_str());
  char headers[1024];
  for (auto _ : state) {
    // All arguments are constant, so every iteration signs the same input and the timings compare.
    int ok = sign_post_headers_at(headers, sizeof headers, "https://web.example/statuses/update.json", body.data(),
                                  "123456789-accesstokenaccesstokenaccesstoken", "accesssecretaccesssecretaccesssecret00",
                                  1300000000, 12345);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_SignPostHeaders);

// The sink for stream_buffer_feed; user must point to the int64_t that BM_LineAssembler passes as
// &lines.
int count_line(char*, void* user) {
  ++*static_cast<int64_t*>(user);
  return 1;
}

void BM_LineAssembler(benchmark::State& state) {
  std::ifstream in(std::string(QM_SHARED_TESTDATA) + "/stream_samples.jsonl");
  std::string stream, line;
  while (std::getline(in, line)) stream += line + "\r\n";
  // A samples file that can't be opened also ends here, since getline then fails at once.
  if (stream.empty()) {
    state.SkipWithError("no stream samples");
    return;
  }
  static StreamBuffer buffer;
  int64_t lines = 0;
  const int chunk = 1460;
  for (auto _ : state) {
    // Empties the static buffer, so that nothing left by the previous pass joins this one's first
    // line.
    buffer.count = 0;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      // The last read is shorter: a 3000-byte stream is fed as 1460, 1460 and 80.
      int n = static_cast<int>(std::min<size_t>(chunk, stream.size() - at));
      stream_buffer_feed(&buffer, stream.data() + at, n, count_line, &lines, nullptr);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
  // The count runs on over all passes, hence the division.
  state.counters["lines_per_pass"] = static_cast<double>(lines) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineAssembler);

}  // namespace
