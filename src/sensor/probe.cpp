// The probe's judgement of an answer, and the probe over any fetcher. Kept
// apart from probe_request.cpp so that code using a fetcher of its own does
// not link the network request.
#include "sensor/probe.h"

#include "sensor/document.h"
#include "sensor/http_request.h"

namespace brumalog::sensor {

bool AnswersLikeSensor(std::string_view body) noexcept {
  try {
    std::optional<CurrentConditions> doc = CurrentConditions::Read(body);
    if (!doc || doc->record_kind() != kKindObject) return false;
    return doc->RecordInteger("data_structure_type") == 6;
  } catch (...) {
    // A failed probe is an answer, not an error: whatever was thrown.
    return false;
  }
}

bool TEST_IP(std::string_view address, const BodyFetcher& fetch) noexcept {
  try {
    std::string body = fetch(address, kProbeConnectTimeoutMs, kProbeIoTimeoutMs);
    return AnswersLikeSensor(body);
  } catch (...) {
    return false;
  }
}

}  // namespace brumalog::sensor
