// A current-conditions document with a known time stamp, and the header block
// and row a recording run makes of it (in a locale with "/" and ":" as the
// date and time separators, such as C.UTF-8).
#ifndef BRUMALOG_TESTS_SUPPORT_SENSOR_SAMPLE_H_
#define BRUMALOG_TESTS_SUPPORT_SENSOR_SAMPLE_H_

#include <string>

namespace brumalog::testing {

/// ts 1705320000 is 15 January 2024 12:00 UTC, 13:00 in winter time.
inline const std::string kSampleDocument =
    "{\"data\":{\"did\":\"001D0A100214\",\"name\":\"Jardin\",\"ts\":1705320000,"
    "\"conditions\":[{\"lsid\":48308,\"data_structure_type\":6,\"temp\":68.9,\"hum\":52.25,"
    "\"dew_point\":null,\"pm_2p5\":7,\"pct_pm_data_last_1_hour\":100}]},\"error\":null}";

/// The row of kSampleDocument.
inline const std::string kSampleRow =
    "15/01/2024 13:00;  20.5 ;  52.3 ; ---- ;  7.0  ;  100  ;\r\n";

/// The header block that starts every new month's file.
inline const std::string kSampleHeader =
    "----------------;-------;-------;-------;-------;-------;\r\n"
    "   Date/Heure   ;  temp ;  hum  ;  dew  ;  wet  ;  heat ;\r\n"
    "                ;       ;       ; point ;  bulb ; index ;\r\n"
    "                ;       ;       ;       ;       ;       ;\r\n"
    "                ;  \xC2\xB0"
    "C   ;    %  ;  \xC2\xB0"
    "C   ;  \xC2\xB0"
    "C   ;  \xC2\xB0"
    "C   ;\r\n"
    "----------------;-------;-------;-------;-------;-------;\r\n";

}  // namespace brumalog::testing

#endif  // BRUMALOG_TESTS_SUPPORT_SENSOR_SAMPLE_H_
