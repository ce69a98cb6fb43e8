/*
 * Builds a month file's header block and data rows as text, with Cell padding the column texts.
 */
#include "support/month_file.h"

namespace brumalog::testing {

std::string Cell(const std::string& text) {
  if (text.size() >= 7) return text + ";";
  // An odd blank goes to the right: a four-byte text gets one before it and two after.
  size_t left = (7 - text.size()) / 2;
  return std::string(left, ' ') + text + std::string(7 - text.size() - left, ' ') + ";";
}

std::string Header(const std::vector<HeaderColumn>& columns) {
  std::string dashes = "----------------;", labels1 = "   Date/Heure   ;",
              labels2 = "                ;", labels3 = labels2, units = labels2;
  for (const auto& c : columns) {
    dashes += "-------;";
    labels1 += Cell(c.l1);
    labels2 += Cell(c.l2);
    labels3 += Cell(c.l3);
    units += Cell(c.unit);
  }
  return dashes + "\r\n" + labels1 + "\r\n" + labels2 + "\r\n" + labels3 + "\r\n" + units + "\r\n" +
         dashes + "\r\n";
}

std::string Row(const std::string& stamp, const std::vector<std::string>& cells) {
  std::string row = stamp + ";";
  // The null cell has six bytes before its ';', so it bypasses Cell, which would pad to seven.
  for (const auto& c : cells) row += c == "null" ? std::string(" ---- ;") : Cell(c);
  return row + "\r\n";
}

// The literal is split because C is a hex digit and would extend the escape before it.
const std::string kCelsius =
    "  \xC2\xB0"
    "C   ";
const std::string kPercent = "   %  ";
const std::string kMicrograms = " \xC2\xB5g/m\xC2\xB3 ";

}  // namespace brumalog::testing
