// The recording operation: one reading of the sensor appended to the month's
// log file.
#ifndef BRUMALOG_LOG_RECORDING_H_
#define BRUMALOG_LOG_RECORDING_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/file_system.h"

namespace brumalog::sensor {
class CurrentConditions;
}

namespace brumalog::log {

/// What the recording operation works with. Tests give fakes.
struct RecordingServices {
  /// Fetches the current-conditions body from an address; throws on failure.
  std::function<std::string(std::string_view address)> fetch;
  /// The local year and month, read once per call.
  std::function<platform::YearMonth()> today;
  /// The executable's directory, ending with '/' (BASEPATH).
  std::string base_path;
  platform::Console* console = nullptr;
  platform::FileSystem* files = nullptr;
  /// Receives the reason of a call that writes no row and ends normally:
  /// the status text after a failed request, kReadError when no terminal
  /// shows that console line. Called at most once per call, never when the
  /// row is written.
  std::function<void(std::string_view reason)> complain;
};

/// Status text of a request that failed with a message.
inline constexpr std::string_view kNetworkErrorPrefix = "Erreur reseau : ";
/// Status text of a request that failed with anything else.
inline constexpr std::string_view kUnknownError = "Erreur inconnue";
/// Console line of a document without a readable "data" object.
inline constexpr std::string_view kReadError = "ERREUR LECTURE";

/// "AL_" + yyyy + "-" + mm + ".txt".
std::string MonthFileName(platform::YearMonth date);

/// The six header lines of a new log file for a record of `C` members, each
/// ending with CR LF: N = C - 2 label columns taken from catalogue rows 1 to N.
/// Throws RangeFailure when N exceeds the catalogue's 24 rows.
std::string HeaderBlock(int C);

/// The data row of a document (LIGNE), ending with CR LF: the local date and
/// time of "ts" as "dd/mm/yyyy hh:nn;" (the regional separators in use), then
/// the cell and ";" of every record member that gives one, in the record's
/// order. Reads no file and no clock. Throws what Timestamp() and the cells
/// throw: JsonTreeFailure or NumberTextFailure for a missing or unconvertible
/// "ts", IntegerOverflow for a stamp (or a 'T' member) too late for its local
/// time, RangeFailure for a string of more than 255 bytes,
/// InvalidFloatOperation for an 'I' member beyond the 64-bit integer range.
std::string DataRow(const sensor::CurrentConditions& doc);

/// LIREDATA: fetches the current conditions from `IPADDRESS` (the stored
/// address followed by ":80") and appends one row to the month's log file
/// beside the executable, creating the file with its header block when it
/// does not exist. Returns the status text: kNetworkErrorPrefix + message
/// when the request failed with a message, kUnknownError when it failed
/// otherwise, empty on every other path (a written row, or kReadError drawn
/// on the console for a document without a readable "data" object). Each
/// normal end without a row also tells services.complain why.
/// Failures after the request propagate (malformed document, missing
/// members, failed conversions, file errors); the log file is then left as it
/// was.
std::string LIREDATA(std::string_view IPADDRESS, const RecordingServices& services);

}  // namespace brumalog::log

#endif  // BRUMALOG_LOG_RECORDING_H_
