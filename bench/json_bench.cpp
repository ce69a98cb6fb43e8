// The JSON reader against RapidJSON, both parsing the same bytes into their
// trees: the sensor's own document and a 1 MB synthetic one.
//
// Rows: Brumalog/Parse is sensor::json::Tree::Parse alone; Brumalog/Read is
// what a recording run does with the body (widening from the code page, the
// parse, finding "data", "conditions" and the record); RapidJSON/Default is
// Document::Parse with its default flags (fast, not always the nearest
// double), RapidJSON/FullPrecision the same with kParseFullPrecisionFlag,
// which reads every number exactly as Brumalog's reader does.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "sensor/document.h"
#include "sensor/json.h"
#include "synthetic.h"

namespace {

using namespace brumalog;

const std::string& SensorDocument() {
  static const std::string text = [] {
    std::ifstream in(BRUMALOG_BENCH_DOCUMENT, std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (t.empty()) throw std::runtime_error("cannot read " BRUMALOG_BENCH_DOCUMENT);
    return t;
  }();
  return text;
}

const std::string& LargeDocument() {
  static const std::string text = bench::SyntheticDocument(1 << 20);
  return text;
}

const std::string& Document(int which) { return which == 0 ? SensorDocument() : LargeDocument(); }

void BrumalogParse(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    sensor::json::Tree tree = sensor::json::Tree::Parse(text);
    benchmark::DoNotOptimize(tree.root()->count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BrumalogRead(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = sensor::CurrentConditions::Read(text);
    benchmark::DoNotOptimize(doc->member_count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

template <unsigned kFlags>
void RapidJson(benchmark::State& state) {
  const std::string& text = Document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document doc;
    doc.Parse<kFlags>(text.data(), text.size());
    if (doc.HasParseError()) state.SkipWithError("RapidJSON refused the document");
    benchmark::DoNotOptimize(doc.MemberCount());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

double Quartile(const std::vector<double>& v, double q) {
  std::vector<double> s(v);
  std::sort(s.begin(), s.end());
  double at = q * static_cast<double>(s.size() - 1);
  auto low = static_cast<size_t>(at);
  size_t high = std::min(low + 1, s.size() - 1);
  return s[low] + (s[high] - s[low]) * (at - static_cast<double>(low));
}

double Q1(const std::vector<double>& v) { return Quartile(v, 0.25); }
double Q3(const std::vector<double>& v) { return Quartile(v, 0.75); }

// 20 repetitions each, reported as median and quartiles; argument 0 is the
// sensor's document, 1 the synthetic megabyte.
void Shape(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(1)->Repetitions(20)->MinTime(0.05)->ReportAggregatesOnly(true);
  b->ComputeStatistics("q1", Q1)->ComputeStatistics("q3", Q3);
}

BENCHMARK(BrumalogParse)->Name("Brumalog/Parse")->Apply(Shape);
BENCHMARK(BrumalogRead)->Name("Brumalog/Read")->Apply(Shape);
BENCHMARK(RapidJson<rapidjson::kParseDefaultFlags>)->Name("RapidJSON/Default")->Apply(Shape);
BENCHMARK(RapidJson<rapidjson::kParseFullPrecisionFlag>)
    ->Name("RapidJSON/FullPrecision")
    ->Apply(Shape);

}  // namespace

BENCHMARK_MAIN();
