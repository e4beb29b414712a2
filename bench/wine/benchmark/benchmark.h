#pragma once
// A stand-in for the small part of Google Benchmark's interface that
// compose_bench.cpp uses, so that the frame benchmark can be cross-built
// for Windows and run under Wine (Debian has no MinGW build of the
// library). Each registered case runs a fixed number of batches; the
// program runs every case once per repetition, the cases interleaved, and
// prints each case's counters per repetition and the median over the
// repetitions. Usage: bench_compose.exe [REPETITIONS (5)] [BATCHES (1)]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  State(const std::vector<long>& args, int batches) : args_(args), batches_(batches) {}
  long range(size_t i) const { return i < args_.size() ? args_[i] : 0; }
  bool KeepRunningBatch(long) { return batches_-- > 0; }
  void SetIterationTime(double) {}
  std::map<std::string, double> counters;

 private:
  std::vector<long> args_;
  int batches_;
};

struct Case {
  std::string name;
  void (*fn)(State&);
  std::vector<std::string> arg_names;
  std::vector<std::vector<long>> args;
  Case* ArgNames(const std::vector<std::string>& names) {
    arg_names = names;
    return this;
  }
  Case* Args(const std::vector<long>& a) {
    args.push_back(a);
    return this;
  }
  Case* UseManualTime() { return this; }
  Case* Unit(TimeUnit) { return this; }
};

inline std::vector<Case*>& cases() {
  static std::vector<Case*> all;
  return all;
}

inline Case* register_case(const char* name, void (*fn)(State&)) {
  Case* c = new Case{name, fn, {}, {}};
  cases().push_back(c);
  return c;
}

}  // namespace benchmark

#define BENCHMARK_CAT2(a, b) a##b
#define BENCHMARK_CAT(a, b) BENCHMARK_CAT2(a, b)
#define BENCHMARK(fn) \
  static ::benchmark::Case* BENCHMARK_CAT(bench_case_, __LINE__) = ::benchmark::register_case(#fn, fn)

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  const int batches = argc > 2 ? std::atoi(argv[2]) : 1;
  struct Row {
    std::string label;
    std::map<std::string, std::vector<double>> values;
  };
  std::vector<Row> rows;
  for (int r = 0; r < repetitions; ++r) {
    size_t row = 0;
    for (benchmark::Case* c : benchmark::cases()) {
      for (const std::vector<long>& a : c->args) {
        std::string label = c->name;
        for (size_t i = 0; i < a.size(); ++i)
          label += "/" + (i < c->arg_names.size() ? c->arg_names[i] + ":" : std::string()) + std::to_string(a[i]);
        if (rows.size() <= row) rows.push_back(Row{label, {}});
        benchmark::State state(a, batches);
        c->fn(state);
        std::printf("%-40s rep %d", label.c_str(), r + 1);
        for (const auto& kv : state.counters) {
          std::printf(" %s=%.4g", kv.first.c_str(), kv.second);
          rows[row].values[kv.first].push_back(kv.second);
        }
        std::printf("\n");
        std::fflush(stdout);
        ++row;
      }
    }
  }
  std::printf("medians over %d repetitions:\n", repetitions);
  for (Row& row : rows) {
    std::printf("%-40s", row.label.c_str());
    for (auto& kv : row.values) {
      std::vector<double>& v = kv.second;
      std::sort(v.begin(), v.end());
      std::printf(" %s=%.4g", kv.first.c_str(), v[v.size() / 2]);
    }
    std::printf("\n");
  }
  return 0;
}
