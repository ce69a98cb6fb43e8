#include "log/cells.h"

#include <charconv>

#include "base/failure.h"
#include "log/catalogue.h"
#include "log/one_decimal.h"
#include "time/local_time.h"

namespace brumalog::log {

std::string COMPLCHAMP(std::string_view CH) {
  // The length is held in one unsigned byte: a longer text cannot be centred.
  if (CH.size() > 255) throw RangeFailure();
  const std::size_t len = CH.size();
  if (len >= 7) return std::string(CH);
  const std::size_t left = (7 - len + 1) / 2;
  std::string out(7, ' ');
  out.replace(left, len, CH);
  return out;
}

std::optional<std::string> NumberCell(char UNITE, const MemberValue& value) {
  switch (UNITE) {
    case 'F':
      return COMPLCHAMP(OneDecimal(FahrenheitToCelsius(value.ReadFloat())));
    case 'R':
      return COMPLCHAMP(OneDecimal(base::Extended::FromDouble(value.ReadFloat())));
    case 'I': {
      char text[12];
      const auto res = std::to_chars(text, text + sizeof text, value.ReadInteger());
      return COMPLCHAMP(std::string_view(text, static_cast<std::size_t>(res.ptr - text)));
    }
    case 'T': {
      // The sensor sends the report time as a Unix stamp, like "ts": its
      // column shows the local date of that stamp.
      const double local = time::LocalDateTimeValue(value.ReadInteger());
      return COMPLCHAMP(time::FormatDateTime(local, "ddmmyy", '/', ':'));
    }
    default:
      return std::nullopt;
  }
}

std::optional<std::string> MemberCell(std::string_view CLE, int TYP, const MemberValue& value) {
  switch (TYP) {
    case sensor::kKindNull:
      return std::string(kNullCell);
    case sensor::kKindString:
      return COMPLCHAMP(value.ReadText());
    case sensor::kKindNumber: {
      const FieldLookup found = FindField(CLE);
      if (!found.TROUVE) return std::nullopt;
      return NumberCell(TAB_UNIT_1(found.Z), value);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace brumalog::log
