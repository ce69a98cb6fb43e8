// Synthetic current-conditions documents of any size, for the benchmarks:
// the sensor's "data" object whose "conditions" list holds as many records
// (the sensor's 26 members, values varying from record to record) as it
// takes to reach the size asked for.
#ifndef BRUMALOG_BENCH_SYNTHETIC_H_
#define BRUMALOG_BENCH_SYNTHETIC_H_

#include <cstdio>
#include <string>

namespace brumalog::bench {

/// A well-formed document of at least `bytes` bytes (and at most one record
/// more); the same `bytes` always gives the same text.
inline std::string SyntheticDocument(std::size_t bytes) {
  std::string out = R"({"data":{"did":"001D0A71573C","name":"Brumalog simulator","ts":1718450000,)"
                    R"("conditions":[)";
  char record[1024];
  for (int i = 0; out.size() < bytes; ++i) {
    double t = 50.0 + (i % 300) / 10.0;
    double pm = 5.0 + (i % 997) / 100.0;
    int pct = 95 + i % 6;
    std::snprintf(record, sizeof record,
                  R"(%s{"lsid":%d,"data_structure_type":6,"temp":%.1f,"hum":%.1f,"dew_point":%.1f,)"
                  R"("wet_bulb":%.1f,"heat_index":%.1f,"pm_1_last":%.2f,"pm_2p5_last":%.2f,)"
                  R"("pm_10_last":%.2f,"pm_1":%.2f,"pm_2p5":%.2f,"pm_2p5_last_1_hour":%.2f,)"
                  R"("pm_2p5_last_3_hours":%.2f,"pm_2p5_last_24_hours":%.2f,"pm_2p5_nowcast":%.2f,)"
                  R"("pm_10":%.2f,"pm_10_last_1_hour":%.2f,"pm_10_last_3_hours":%.2f,)"
                  R"("pm_10_last_24_hours":%.2f,"pm_10_nowcast":%.2f,"last_report_time":%d,)"
                  R"("pct_pm_data_last_1_hour":%d,"pct_pm_data_last_3_hours":%d,)"
                  R"("pct_pm_data_nowcast":%d,"pct_pm_data_last_24_hours":%d})",
                  i == 0 ? "" : ",", 349506 + i, t, 40.0 + (i % 50), t - 10.0, t - 3.0, t + 1.0,
                  pm * 0.7, pm, pm * 1.4, pm * 0.69, pm * 1.01, pm * 0.95, pm * 0.8, pm * 0.7,
                  pm * 0.82, pm * 1.43, pm * 1.35, pm * 1.1, pm * 1.0, pm * 1.2, 1718449998 - i,
                  pct, 100, pct, 100);
    out += record;
  }
  out += R"(]},"error":null})";
  return out;
}

}  // namespace brumalog::bench

#endif  // BRUMALOG_BENCH_SYNTHETIC_H_
