#include "log/recording.h"

#include <cstdio>

#include "base/failure.h"
#include "log/catalogue.h"
#include "log/cells.h"
#include "sensor/document.h"
#include "time/local_time.h"

namespace brumalog::log {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The record member's value, read only in the way its cell asks for.
class MemberReads : public MemberValue {
 public:
  explicit MemberReads(const sensor::RecordMember& member) : member_(member) {}
  double ReadFloat() const override { return member_.ReadFloat(); }
  int32_t ReadInteger() const override { return member_.ReadInteger(); }
  std::string ReadText() const override { return member_.ReadString(); }

 private:
  const sensor::RecordMember& member_;
};

}  // namespace

std::string MonthFileName(platform::YearMonth date) {
  char name[32];
  std::snprintf(name, sizeof name, "AL_%04d-%02d.txt", date.year, date.month);
  return name;
}

std::string DataRow(const sensor::CurrentConditions& doc) {
  std::string local = time::TS_TO_DATEHEURE(doc.Timestamp());
  std::string LIGNE = local.substr(0, 10) + " " + local.substr(11, 5) + ";";
  for (int J = 0; J < doc.member_count(); ++J) {
    sensor::RecordMember member = doc.member(J);
    if (auto cell = MemberCell(member.key(), member.kind(), MemberReads(member))) {
      LIGNE += *cell;
      LIGNE += ';';
    }
  }
  LIGNE += kLineEnd;
  return LIGNE;
}

std::string HeaderBlock(int C) {
  const int N = C - 2;
  std::string LIGNE_TIRETS = "----------------;";
  for (int J = 1; J <= N; ++J) LIGNE_TIRETS += "-------;";
  LIGNE_TIRETS += kLineEnd;

  std::string header = LIGNE_TIRETS;
  using Label = std::string_view (*)(int);
  const Label labels[] = {ENT_CLES_1_L1, ENT_CLES_1_L2, ENT_CLES_1_L3, ENT_CLES_1_L4};
  for (int line = 0; line < 4; ++line) {
    std::string CHAMPS = line == 0 ? "   Date/Heure   ;" : "                ;";
    for (int J = 1; J <= N; ++J) {
      CHAMPS += COMPLCHAMP(labels[line](J));
      CHAMPS += ';';
    }
    header += CHAMPS;
    header += kLineEnd;
  }
  header += LIGNE_TIRETS;
  return header;
}

std::string LIREDATA(std::string_view IPADDRESS, const RecordingServices& services) {
  std::string body;
  std::string status;
  try {
    body = services.fetch(IPADDRESS);
  } catch (const Failure& failure) {
    status = std::string(kNetworkErrorPrefix) + failure.message();
  } catch (...) {
    status = std::string(kUnknownError);
  }
  // A run started by a timer or cron has nobody watching: without this line a
  // sensor that stopped answering would look like a run that went well.
  if (!status.empty()) {
    services.complain(status);
    return status;
  }

  const std::string CHEMINCOMPLET = services.base_path + MonthFileName(services.today());

  auto doc = sensor::CurrentConditions::Read(body);
  if (!doc) {
    services.console->WriteLine(kReadError);
    // Without a terminal the console line shows nowhere.
    if (!services.console->HasKeyboard()) services.complain(kReadError);
    return "";
  }

  // The file is opened (or made, with its header) before the row is built,
  // so that of two faults the one met first is reported; nothing reaches the
  // file before both are made.
  const int C = doc->member_count();
  services.files->AppendToLog(
      CHEMINCOMPLET, [C] { return HeaderBlock(C); }, [&doc] { return DataRow(*doc); });
  return "";
}

}  // namespace brumalog::log
