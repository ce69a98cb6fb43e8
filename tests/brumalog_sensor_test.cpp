// The tools' judgement of a sensor's answer (tools/brumalog_tools/sensor.py, which
// brumalog-find and brumalog-check use) against the program's own probe,
// AnswersLikeSensor, on the same bodies: the tools must never call a sensor
// recordable that the first start would refuse, and must agree with it on
// every standard JSON document.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sensor/probe.h"
#include "support/process.h"
#include "support/scripted_peer.h"
#include "support/simulator.h"

namespace brumalog::testing {
namespace {

// A document shaped like the sensor's, with `record` as the members of the
// first record and `data_extra` added to the "data" object.
std::string Document(const std::string& record, const std::string& data_extra = "") {
  // Both arguments are spliced in as raw text, so a case can hold malformed JSON. The commas
  // around `record` are supplied here, while `data_extra` must bring its own trailing comma, since
  // it sits directly before "conditions". With a record of "data_structure_type":6 the document is
  // 137 bytes long. Its first 60 bytes end right after the digits of "ts", before any record.
  return "{\"data\":{\"did\":\"001D0A71573C\",\"name\":\"Salon\",\"ts\":1700000000," + data_extra +
         "\"conditions\":[{\"lsid\":1," + record + ",\"temp\":68.2}]},\"error\":null}";
}

// Turns each byte into two lowercase hex digits. The bodies hold line feeds, carriage returns and
// bytes that are not valid UTF-8, and in hex each one still travels as a single line of plain
// text.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The loop variable must be unsigned: byte 0xe9 then gives the indexes 14 and 9, "e9". As a
  // signed char it would be negative, and the shift would index before the table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The tools' verdict on each body, 1 recordable or 0, from one run of Python.
std::vector<int> ToolVerdicts(const std::vector<std::string>& bodies) {
  ProcessOptions options;
  // One line per body, in order. An empty body becomes an empty line, which still counts as a
  // body.
  for (const auto& body : bodies) options.stdin_data += Hex(body) + "\n";
  // split leaves one empty piece after the last line feed, and [:-1] drops just that one, so an
  // empty body in the list is still judged. With dont_write_bytecode set, the run leaves no
  // compiled files in the source tree.
  const std::string script =
      "import sys\n"
      "sys.dont_write_bytecode = True\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from brumalog_tools import sensor\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(int(sensor.judge(bytes.fromhex(line)).recordable))\n";
  // With -c, Python puts the arguments after the script in sys.argv from index 1, so the tools
  // folder is argv[1], the place the script imports from.
  ProcessResult r = RunProcess({Python(), "-c", script, SourceDir() + "/tools"}, options);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value. The caller's check on the number of verdicts stops the test if output is missing.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<int> verdicts;
  // Reading stops at the first text that is not an integer, so a run that breaks off midway yields
  // fewer verdicts than bodies, not invented ones.
  std::stringstream lines(r.out);
  int v;
  while (lines >> v) verdicts.push_back(v);
  return verdicts;
}

// No expected verdict is written in the table. The probe's own answer is the reference for each
// body, so a change in the probe moves the expectation with it, and the tools must follow.
TEST(BrumalogSensorTest, JudgesAnswersAsTheProgramsProbeDoes) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not on PATH";
  // With "a" or "b" appended, two such names first differ at byte 256. The cases using substr(1)
  // have 254 common bytes and differ at byte 255, so the two pairs sit on either side of a
  // 255-byte limit.
  const std::string long_name(255, 'n');
  struct Case {
    const char* name;
    std::string body;
    bool stricter = false;  // a form the program reads beyond standard JSON
  };
  // Worked numbers for the 32-bit cases: 4294967302 - 4294967296 = 6 and -4294967290 + 4294967296
  // = 6, so both have 6 in their low 32 bits. 2147483654 keeps its top bit there and is not 6.
  const Case cases[] = {
      {"type 6", Document("\"data_structure_type\":6")},
      {"type 5", Document("\"data_structure_type\":5")},
      {"type 7", Document("\"data_structure_type\":7")},
      {"6.4 rounds to 6", Document("\"data_structure_type\":6.4")},
      {"6.5 rounds to even 6", Document("\"data_structure_type\":6.5")},
      {"5.5 rounds to even 6", Document("\"data_structure_type\":5.5")},
      {"7.5 rounds to even 8", Document("\"data_structure_type\":7.5")},
      {"6e0", Document("\"data_structure_type\":6e0")},
      {"string 6", Document("\"data_structure_type\":\"6\"")},
      {"string +6", Document("\"data_structure_type\":\"+6\"")},
      {"string 06", Document("\"data_structure_type\":\"06\"")},
      {"string 6 escaped", Document("\"data_structure_type\":\"\\u0036\"")},
      {"string 6.0", Document("\"data_structure_type\":\"6.0\"")},
      {"string with a blank", Document("\"data_structure_type\":\" 6\"")},
      {"string of a full-width 6", Document("\"data_structure_type\":\"\\uff16\"")},
      {"true", Document("\"data_structure_type\":true")},
      {"null", Document("\"data_structure_type\":null")},
      {"list", Document("\"data_structure_type\":[6]")},
      {"object", Document("\"data_structure_type\":{\"a\":6}")},
      {"missing", Document("\"type\":6")},
      // Integers are read by their low 32 bits.
      {"2^32 + 6", Document("\"data_structure_type\":4294967302")},
      {"2^63 + 6", Document("\"data_structure_type\":9223372036854775814")},
      {"6 - 2^32", Document("\"data_structure_type\":-4294967290")},
      {"2^31 + 6", Document("\"data_structure_type\":2147483654")},
      {"beyond 64 bits, a real number", Document("\"data_structure_type\":18446744073709551622")},
      {"2^32 + 6 as a real number", Document("\"data_structure_type\":4294967302.0")},
      {"2^63 as a real number", Document("\"data_structure_type\":9223372036854775808.0")},
      {"beyond a double elsewhere", Document("\"data_structure_type\":6,\"x\":1e400")},
      {"integer beyond a double elsewhere",
       Document("\"data_structure_type\":6,\"x\":1" + std::string(400, '0'))},
      {"too small a number elsewhere", Document("\"data_structure_type\":6,\"x\":1e-400")},
      {"NaN elsewhere", Document("\"data_structure_type\":6,\"x\":NaN")},
      {"Infinity elsewhere", Document("\"data_structure_type\":6,\"x\":-Infinity")},
      // The document's frame.
      {"text after the root object", Document("\"data_structure_type\":6") + "garbage ]}"},
      {"blank lines before it", std::string("\r\n\t \n") + Document("\"data_structure_type\":6")},
      {"empty body", ""},
      {"blanks only", " \r\n\t"},
      {"byte-order mark", std::string("\xef\xbb\xbf") + Document("\"data_structure_type\":6")},
      {"root a list", std::string("[") + Document("\"data_structure_type\":6") + "]"},
      {"no data", "{\"error\":null}"},
      {"data not an object", "{\"data\":[1]}"},
      {"no conditions", "{\"data\":{\"ts\":1}}"},
      {"conditions empty", "{\"data\":{\"conditions\":[]}}"},
      {"conditions a number", "{\"data\":{\"conditions\":6}}"},
      {"conditions an object", "{\"data\":{\"conditions\":{\"x\":{\"data_structure_type\":6}}}}"},
      {"conditions an empty object", "{\"data\":{\"conditions\":{}}}"},
      {"record a list", "{\"data\":{\"conditions\":[[{\"data_structure_type\":6}]]}}"},
      {"record a number", "{\"data\":{\"conditions\":[6]}}"},
      {"second record only", "{\"data\":{\"conditions\":[{},{\"data_structure_type\":6}]}}"},
      // Names and strings.
      {"a member twice in the record",
       Document("\"data_structure_type\":6,\"data_structure_type\":6")},
      {"a member twice elsewhere",
       Document("\"data_structure_type\":6", "\"x\":{\"a\":1,\"a\":2},")},
      {"names alike in their first 255 bytes",
       Document("\"data_structure_type\":6,\"" + long_name + "a\":1,\"" + long_name + "b\":2")},
      {"names alike in their first 254 bytes",
       Document("\"data_structure_type\":6,\"" + long_name.substr(1) + "a\":1,\"" +
                long_name.substr(1) + "b\":2")},
      {"two lone surrogates as names",
       Document("\"data_structure_type\":6,\"\\ud800\":1,\"\\udc00\":2")},
      {"a surrogate pair and a lone one",
       Document("\"data_structure_type\":6,\"\\ud83d\\ude00\":1,\"\\ud83d\":2")},
      {"a tab inside a string", Document("\"data_structure_type\":6,\"x\":\"a\tb\"")},
      {"a line feed inside a string", Document("\"data_structure_type\":6,\"x\":\"a\nb\"")},
      {"a carriage return inside a string", Document("\"data_structure_type\":6,\"x\":\"a\rb\"")},
      {"an escaped line feed", Document("\"data_structure_type\":6,\"x\":\"a\\nb\\\"\"")},
      {"code-page bytes in a string", Document("\"data_structure_type\":6,\"x\":\"\xe9\x81\x9d\"")},
      {"a bad escape", Document("\"data_structure_type\":6,\"x\":\"\\q\"")},
      {"a comment", Document("\"data_structure_type\":6 /* six */")},
      {"a comma before }", Document("\"data_structure_type\":6,")},
      {"a value cut short", Document("\"data_structure_type\":6").substr(0, 60)},
      // Forms the program reads beyond standard JSON: the tools refuse them.
      {"single quotes", Document("'data_structure_type':6"), true},
      {"an unquoted name", Document("data_structure_type:6"), true},
      {"a leading zero", Document("\"data_structure_type\":06"), true},
      {"a number starting with a dot", Document("\"data_structure_type\":6,\"x\":.5"), true},
      {"TRUE in capitals", Document("\"data_structure_type\":6,\"x\":TRUE"), true},
      {"nested deeper than Python recurses",
       Document("\"data_structure_type\":6,\"x\":" + std::string(20000, '[') +
                std::string(20000, ']')),
       true},
  };
  // Copied in table order, so that index i means the same case in `cases`, `bodies` and `tool`.
  std::vector<std::string> bodies;
  for (const auto& c : cases) bodies.push_back(c.body);
  std::vector<int> tool = ToolVerdicts(bodies);
  // Fatal, because the loop below indexes `tool` by the position of the body.
  ASSERT_EQ(tool.size(), bodies.size());
  // These count the program's answers, not the tools', so the forms marked stricter add to
  // `recordable`.
  int recordable = 0, refused = 0;
  for (size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    bool program = sensor::AnswersLikeSensor(bodies[i]);
    // Both halves matter: if the probe stopped accepting such a form, the mark would be out of
    // date, and the first check fails even though the two sides would then agree.
    if (cases[i].stricter) {
      EXPECT_TRUE(program) << "not a form the program reads";
      EXPECT_EQ(tool[i], 0);
    } else {
      EXPECT_EQ(tool[i], program ? 1 : 0);
    }
    (program ? recordable : refused)++;
  }
  // The table holds both answers in number, or it would show little.
  EXPECT_GE(recordable, 15);
  EXPECT_GE(refused, 15);
}

// Encodes a body for chunked transfer in pieces of at most 100 bytes, each led by its size in hex.
// A 137-byte document becomes chunks headed 64 and 25, then the closing 0. An empty body gives the
// closing chunk alone.
std::string Chunked(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 100) {
    std::string piece = body.substr(at, 100);
    // Room enough because a piece is never over 100 bytes: the longest text is "64", a carriage
    // return and a line feed, plus the terminating zero. A much larger piece size would need this
    // checked again.
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", piece.size());
    out += size + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// The tools' answer from what listens on 127.0.0.1:`port`: 1 recordable, 0 not.
int ToolAsks(int port) {
  const std::string script =
      "import sys\n"
      "sys.dont_write_bytecode = True\n"
      "sys.path.insert(0, sys.argv[1])\n"
      "from brumalog_tools import sensor\n"
      "print(int(sensor.ask('127.0.0.1', port=int(sys.argv[2])).recordable))\n";
  ProcessResult r =
      RunProcess({Python(), "-c", script, SourceDir() + "/tools", std::to_string(port)});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The whole output must match. Anything else, such as nothing after a crash or an extra line,
  // gives -1, which equals neither verdict and so fails the caller's comparison in every case.
  return r.out == "1\n" ? 1 : r.out == "0\n" ? 0 : -1;
}

// The same scripted answers to the program's probe and to the tools: the same
// request bytes, and the same verdict but where the tools read less of HTTP
// than the program does.
TEST(BrumalogSensorTest, AsksAndReadsTheAnswerAsTheProgramsProbeDoes) {
  if (Python().empty()) GTEST_SKIP() << "python3 is not on PATH";
  const std::string doc = Document("\"data_structure_type\":6");
  // The true length of `doc`, for the responses written out by hand. The cases that alter the
  // status or add bytes after the body keep it correct, so just one thing is wrong in each.
  const std::string length = "Content-Length: " + std::to_string(doc.size());
  struct Case {
    const char* name;
    std::string response;
    bool stricter = false;  // HTTP the program reads and the tools do not
  };
  // The chunked answer cut at 60 bytes holds the 4-byte size line and 56 of the 100 bytes it
  // announces, so it ends inside the first chunk.
  const Case cases[] = {
      {"framed by its length", OkResponse(doc)},
      {"HTTP/1.0, ended by the close", "HTTP/1.0 200 OK\r\n\r\n" + doc},
      {"chunked", HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, Chunked(doc))},
      {"chunked, cut short",
       HttpResponse("200 OK", {"Transfer-Encoding: chunked"}, Chunked(doc).substr(0, 60))},
      {"a length beyond what comes", HttpResponse("200 OK", {"Content-Length: 100000"}, doc)},
      {"bytes after the length", HttpResponse("200 OK", {length}, doc + "{\"more\":1}")},
      {"type 5", OkResponse(Document("\"data_structure_type\":5"))},
      {"status 404", HttpResponse("404 Not Found", {length}, doc)},
      {"status 301", HttpResponse("301 Moved Permanently", {"Location: /v1/x", length}, doc)},
      {"status 0", "HTTP/1.1 0 Zero\r\n" + length + "\r\n\r\n" + doc},
      {"nothing", ""},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n"},
      {"the status line in lower case", "http/1.1 200 OK\r\n" + length + "\r\n\r\n" + doc, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case, so its list of requests starts empty and holds just this case's
    // exchange.
    ScriptedPeer peer(PeerScript().Send(c.response));
    // The program asks first and the tools second. The comparison of requests below relies on this
    // order: requests[0] is the program's and requests[1] the tools'.
    bool program = sensor::TEST_IP(peer.address());
    int tool = ToolAsks(peer.port());
    if (c.stricter) {
      EXPECT_TRUE(program) << "not HTTP the program reads";
      EXPECT_EQ(tool, 0);
    } else {
      EXPECT_EQ(tool, program ? 1 : 0);
    }
    std::vector<std::string> requests = peer.requests();
    // Exactly one request from each side. It is fatal because the next line indexes both entries,
    // and a wrong count therefore also ends the remaining cases.
    ASSERT_EQ(requests.size(), 2u);
    // Compared byte for byte, so a header added, reordered or spelled differently on one side
    // fails here even when the verdicts agree.
    EXPECT_EQ(requests[1], requests[0]);
  }
}

}  // namespace
}  // namespace brumalog::testing
