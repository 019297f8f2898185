// JSON lines (-j) end to end: every hop state and every end of the walk as
// the objects a script reads, parsed by a real JSON parser; the key set of
// each kind of object; the values against the datagrams on the wire; names
// as the resolver gives them; each object out as its hop ends; and standard
// output holding nothing but JSON whatever else is asked for.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "common/json_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using JsonLinesTest = E2eTest;

// The states of the hop objects, in order, then the end object's reason.
std::vector<std::string> StatesAndEnd(const std::vector<JsonObject>& objects) {
  std::vector<std::string> seen;
  for (const JsonObject& object : objects) {
    seen.push_back(object.Find("end") != nullptr ? "end:" + object.String("end")
                                                 : object.String("state"));
  }
  return seen;
}

std::vector<std::string> Repeated(const std::string& text, int count) {
  return std::vector<std::string>(static_cast<std::size_t>(count), text);
}

ReplyScript Silent() {
  ReplyScript script = ReplyScript::Primary();
  script.answer = Answer::kIgnore;
  return script;
}

// A stratum-0 answer with `refid`: a kiss code when it is ASCII text.
ReplyScript StratumZero(const std::array<std::uint8_t, 4>& refid) {
  ReplyScript script = ReplyScript::Synchronised("0.0.0.0");
  script.stratum = 0;
  script.leap = 3;
  script.refid = refid;
  return script;
}

// One walk: what the servers answer, the options before the first server
// (192.0.2.1), the states of the hop objects in order then "end:<reason>",
// and what else its objects must show.
struct WalkCase;
class JsonWalkTest : public E2eTest, public ::testing::WithParamInterface<WalkCase> {
 public:
  using E2eTest::Serve;
  using E2eTest::ServeChain;
};

struct WalkCase {
  const char* name;
  std::function<void(JsonWalkTest&)> serve;
  std::vector<std::string> args;
  std::vector<std::string> want;
  std::function<void(const std::vector<JsonObject>&)> check;
};

void NoCheck(const std::vector<JsonObject>&) {}

void PrintTo(const WalkCase& c, std::ostream* out) {
  *out << c.name;
}

const WalkCase kWalkCases[] = {
    {"PrimaryServer",
     [](JsonWalkTest& t) { t.ServeChain(3); },
     {},
     {"ok", "ok", "ok", "end:primary"},
     [](const std::vector<JsonObject>& o) { EXPECT_EQ(o[3].String("refid_text"), "GPS"); }},
    {"LocalClock",
     [](JsonWalkTest& t) { t.Serve(HopAddress(1), ReplyScript::Synchronised("127.127.1.1", 4)); },
     {},
     {"ok", "end:local_clock"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].String("refid_address"), "127.127.1.1");
       EXPECT_EQ(o[1].String("refid_address"), "127.127.1.1");
     }},
    {"ReferenceThatIsNoAddress",
     [](JsonWalkTest& t) { t.Serve(HopAddress(1), ReplyScript::Synchronised("224.0.0.1", 3)); },
     {},
     {"ok", "end:no_address"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].String("refid_hex"), "e0000001");
       EXPECT_EQ(o[0].Find("refid_address"), nullptr);
       EXPECT_EQ(o[0].Find("refid_text"), nullptr);
     }},
    {"HopLimit",
     [](JsonWalkTest& t) { t.ServeChain(4); },
     {"-m", "2"},
     {"ok", "ok", "end:hop_limit"},
     NoCheck},
    {"FullTable",
     [](JsonWalkTest& t) { t.ServeChain(18); },
     {},
     [] {
       auto want = Repeated("ok", 16);
       want.push_back("end:table_full");
       return want;
     }(),
     NoCheck},
    {"SilentServer",
     [](JsonWalkTest& t) {
       t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2)));
       t.Serve(HopAddress(2), Silent());
     },
     {"-r", "2"},
     {"ok", "timeout", "end:timeout"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].Number("attempts"), "1");
       EXPECT_EQ(o[1].Number("attempts"), "2");
     }},
    {"KissCode",
     [](JsonWalkTest& t) {
       t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2)));
       t.Serve(HopAddress(2), StratumZero(RefidText("RATE")));
     },
     {},
     {"ok", "kiss", "end:kiss"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[1].String("refid_text"), "RATE");
       EXPECT_EQ(o[1].Number("stratum"), "0");
       EXPECT_EQ(o[1].Number("leap"), "3");
       EXPECT_EQ(o[1].Find("offset"), nullptr) << "a kiss packet carries no time";
     }},
    {"KissCodeWithZeroTimestamps",
     [](JsonWalkTest& t) {
       ReplyScript kiss = StratumZero(RefidText("DENY"));
       kiss.reftime = kiss.rec = kiss.xmt = TimeSource::Raw(0);
       t.Serve(HopAddress(1), kiss);
     },
     {},
     {"kiss", "end:kiss"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].String("refid_text"), "DENY");
       EXPECT_EQ(o[0].Number("attempts"), "1");
       EXPECT_EQ(o[0].String("reference_time_hex"), "0000000000000000");
     }},
    {"LeapThreeIsFollowedAllTheSame",
     [](JsonWalkTest& t) {
       ReplyScript unsynchronised = ReplyScript::Synchronised(HopAddress(2));
       unsynchronised.leap = 3;
       t.Serve(HopAddress(1), unsynchronised);
       t.Serve(HopAddress(2), ReplyScript::Primary());
     },
     {},
     {"unsynchronised", "ok", "end:primary"},
     [](const std::vector<JsonObject>& o) { EXPECT_EQ(o[0].Number("leap"), "3"); }},
    {"StratumZeroNamingItsWouldBeSource",
     [](JsonWalkTest& t) {
       t.Serve(HopAddress(1), StratumZero({0xC0, 0x00, 0x02, 0x0F}));
       t.Serve(HopAddress(15), ReplyScript::Primary());
     },
     {},
     {"unsynchronised", "ok", "end:primary"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].Number("stratum"), "16");
       EXPECT_EQ(o[0].String("refid_hex"), "c000020f");
       EXPECT_EQ(o[0].String("refid_address"), HopAddress(15));
       EXPECT_EQ(o[1].String("address"), HopAddress(15));
     }},
    {"StratumSixteenWithNoSource",
     [](JsonWalkTest& t) {
       ReplyScript unsynchronised = StratumZero({0, 0, 0, 0});
       unsynchronised.stratum = 16;
       t.Serve(HopAddress(1), unsynchronised);
     },
     {},
     {"unsynchronised", "no_source", "end:no_source"},
     [](const std::vector<JsonObject>& o) {
       EXPECT_EQ(o[0].String("refid_address"), "0.0.0.0");
       EXPECT_EQ(o[1].String("address"), "0.0.0.0");
       EXPECT_EQ(o[1].Number("port"), "123");
     }},
    {"TwoServersNamingEachOther",
     [](JsonWalkTest& t) {
       t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2), 3));
       t.Serve(HopAddress(2), ReplyScript::Synchronised(HopAddress(1), 3));
     },
     {},
     {"ok", "ok", "loop", "end:loop"},
     [](const std::vector<JsonObject>& o) { EXPECT_EQ(o[2].String("address"), HopAddress(1)); }},
    {"ThreeServersInACycle",
     [](JsonWalkTest& t) {
       t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2), 3));
       t.Serve(HopAddress(2), ReplyScript::Synchronised(HopAddress(3), 3));
       t.Serve(HopAddress(3), ReplyScript::Synchronised(HopAddress(1), 3));
     },
     {},
     {"ok", "ok", "ok", "loop", "end:loop"},
     [](const std::vector<JsonObject>& o) { EXPECT_EQ(o[3].String("address"), HopAddress(1)); }},
    {"ServerNamingItself",
     [](JsonWalkTest& t) { t.Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(1), 3)); },
     {},
     {"ok", "loop", "end:loop"},
     [](const std::vector<JsonObject>& o) { EXPECT_EQ(o[1].String("address"), HopAddress(1)); }},
};

TEST_P(JsonWalkTest, HopsAndEndAsObjects) {
  const WalkCase& c = GetParam();
  c.serve(*this);
  std::vector<std::string> args = {"-j", "-n", "-t", "0.5"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back(HopAddress(1));
  const ProgramResult result = Trace(args);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects));
  ASSERT_EQ(StatesAndEnd(objects), c.want);
  for (std::size_t i = 0; i + 1 < objects.size(); ++i) {
    EXPECT_EQ(objects[i].Number("hop"), std::to_string(i + 1));
    EXPECT_EQ(objects[i].Value("name", "null"), "") << "-n looks nothing up";
  }
  EXPECT_EQ(objects.back().Number("hops"), std::to_string(objects.size() - 1));
  EXPECT_EQ(objects.back().Find("status"), nullptr) << "no monitoring check";
  c.check(objects);
  EXPECT_EQ(result.status, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryStateAndEnd, JsonWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& param) {
                           return std::string(param.param.name);
                         });

// The key set of every kind of object, in order, with the types: what the
// manual page lists and a script may rely on.
TEST_F(JsonLinesTest, KeySetsAreFixed) {
  const std::vector<std::string> kHead = {"hop:number", "address:string", "port:number",
                                          "name:string", "state:string"};
  // How the walk came to the server and where it went on: each a string,
  // or null for none.
  const auto walk = [](const char* named_from, const char* next) {
    return std::vector<std::string>{"named_by:string", std::string("named_from:") + named_from,
                                    std::string("next_address:") + next};
  };
  const std::vector<std::string> kAsked = {"attempts:number", "elapsed:number"};
  const std::vector<std::string> kFailure = {"error:string", "refused_reason:null",
                                             "refused_replies:number", "late_replies:number"};
  const std::vector<std::string> kEnd = {
      "end:string",     "hops:number",       "answered:number",
      "elapsed:number", "timeout:number",    "retries:number",
      "samples:number", "hop_budget:number", "request_version:number"};
  const std::vector<std::string> kRelease = {"version:string", "schema:number"};
  const std::vector<std::string> kBound = {"bound:number",        "root_distance:number",
                                           "interval_low:number", "interval_high:number",
                                           "samples:number",      "jitter:number"};
  // The chain check: its anchor's number or null, and our clock's offset
  // as numbers, or null where no hop is counted.
  const auto chain = [](const char* anchor, const char* offsets) {
    return std::vector<std::string>{"chain_check:string",
                                    std::string("anchor_hop:") + anchor,
                                    "flagged:array",
                                    "local_offset_hops:number",
                                    std::string("local_offset_low:") + offsets,
                                    std::string("local_offset_high:") + offsets};
  };
  const std::vector<std::string> kHeader = {
      "stratum:number",  "leap:number",      "version:number",    "mode:number",
      "poll:number",     "precision:number", "root_delay:number", "root_dispersion:number",
      "refid_hex:string"};
  const std::vector<std::string> kReference = {"reference_time:string",
                                               "reference_time_hex:string"};
  const std::vector<std::string> kExchange = {"synch_distance:number",
                                              "offset:number",
                                              "delay:number",
                                              "dispersion:number",
                                              "t1:string",
                                              "t1_hex:string",
                                              "t2:string",
                                              "t2_hex:string",
                                              "t3:string",
                                              "t3_hex:string",
                                              "t4:string",
                                              "t4_hex:string"};
  const auto join = [](std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> keys;
    for (const auto& part : parts) keys.insert(keys.end(), part.begin(), part.end());
    return keys;
  };
  const auto kernel = [](bool t1, bool t4) {
    return std::vector<std::string>{t1 ? "t1_kernel:true" : "t1_kernel:false",
                                    t4 ? "t4_kernel:true" : "t4_kernel:false"};
  };
  const auto answered = [&](const JsonObject& object, const std::string& refid,
                            const std::vector<std::string>& walked) {
    const bool t1 = object.Find("t1_kernel") && object.Find("t1_kernel")->type == "true";
    const bool t4 = object.Find("t4_kernel") && object.Find("t4_kernel")->type == "true";
    return join({kHead,
                 walked,
                 kAsked,
                 {"late_replies:number"},
                 kHeader,
                 {refid},
                 kReference,
                 kExchange,
                 kernel(t1, t4),
                 kBound});
  };
  const auto end = [&](const char* time_limit, const std::vector<std::string>& checked,
                       std::initializer_list<std::string> rest) {
    return join({kEnd, {std::string("time_limit:") + time_limit}, kRelease, checked, rest});
  };

  ReplyScript unsynchronised = ReplyScript::Synchronised(HopAddress(2), 3);
  unsynchronised.leap = 3;
  Serve(HopAddress(1), unsynchronised);
  Serve(HopAddress(2), ReplyScript::Synchronised(HopAddress(3)));
  Serve(HopAddress(3), ReplyScript::Primary());
  Serve(HopAddress(4), StratumZero(RefidText("RATE")));
  Serve(HopAddress(5), ReplyScript::Synchronised(HopAddress(6), 3));
  Serve(HopAddress(6), Silent());
  ReplyScript no_source = StratumZero({0, 0, 0, 0});
  Serve(HopAddress(7), no_source);
  Serve(HopAddress(8), ReplyScript::Synchronised(HopAddress(8), 3));
  Serve(HopAddress(9), ReplyScript::Synchronised("127.127.1.1", 5));
  ASSERT_TRUE(server.Start());
  struct Run {
    std::vector<std::string> args;
    std::function<std::vector<std::vector<std::string>>(const std::vector<JsonObject>&)> want;
  };
  const Run runs[] = {
      {{HopAddress(1)},
       [&](const std::vector<JsonObject>& o) {
         return std::vector<std::vector<std::string>>{
             answered(o[0], "refid_address:string", walk("null", "string")),
             answered(o[1], "refid_address:string", walk("string", "string")),
             answered(o[2], "refid_text:string", walk("string", "null")),
             end("null", chain("number", "number"), {"refid_text:string"})};
       }},
      {{HopAddress(4)},
       [&](const std::vector<JsonObject>&) {
         return std::vector<std::vector<std::string>>{
             join(
                 {kHead, walk("null", "null"), kAsked, kHeader, {"refid_text:string"}, kReference}),
             end("null", chain("null", "null"), {})};
       }},
      {{"-r", "1", HopAddress(5)},
       [&](const std::vector<JsonObject>& o) {
         return std::vector<std::vector<std::string>>{
             answered(o[0], "refid_address:string", walk("null", "string")),
             join({kHead, walk("string", "null"), kAsked, kFailure}),
             end("null", chain("null", "number"), {})};
       }},
      {{"-n", HopAddress(7)},
       [&](const std::vector<JsonObject>& o) {
         std::vector<std::string> head = join({kHead, walk("string", "null")});
         head[3] = "name:null";
         std::vector<std::string> first =
             answered(o[0], "refid_address:string", walk("null", "string"));
         first[3] = "name:null";
         return std::vector<std::vector<std::string>>{first, head,
                                                      end("null", chain("null", "number"), {})};
       }},
      {{HopAddress(8)},
       [&](const std::vector<JsonObject>& o) {
         return std::vector<std::vector<std::string>>{
             answered(o[0], "refid_address:string", walk("null", "string")),
             join({kHead, walk("string", "null")}), end("null", chain("null", "number"), {})};
       }},
      {{"-w", "0.1", HopAddress(9)},
       [&](const std::vector<JsonObject>& o) {
         return std::vector<std::vector<std::string>>{
             answered(o[0], "refid_address:string", walk("null", "null")),
             end("number", chain("null", "number"),
                 {"refid_address:string", "status:string", "warning:string", "critical:null"})};
       }},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run.args));
    std::vector<std::string> args = {"-j", "-t", "0.5"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    const ProgramResult result = Trace(args);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    const auto want = run.want(objects);
    ASSERT_EQ(objects.size(), want.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(objects[i].KeysAndTypes(), want[i]);
    }
  }
}

// 64 bits of an NTP time as the JSON lines give it.
std::string Hex(NtpTime time) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(time));
  return text;
}

NtpTime FromHex(const std::string& text) {
  return std::strtoull(text.c_str(), nullptr, 16);
}

__extension__ typedef __int128 Wide;

// Whether the decimal `text` is `value` / 2^bits to within half of its last
// digit, with exactly `places` decimals, compared in exact arithmetic.
::testing::AssertionResult CarriesFixedPoint(const std::string& text, std::int64_t value, int bits,
                                             int places) {
  Wide digits = 0;
  int decimals = -1;
  for (const char c : text) {
    if (c == '.') {
      decimals = 0;
    } else if (c >= '0' && c <= '9') {
      digits = digits * 10 + (c - '0');
      if (decimals >= 0) ++decimals;
    }
  }
  if (decimals != places) {
    return ::testing::AssertionFailure() << text << " has not " << places << " decimals";
  }
  if (!text.empty() && text[0] == '-') digits = -digits;
  Wide scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  Wide difference = digits * (Wide{1} << bits) - Wide{value} * scale;
  if (difference < 0) difference = -difference;
  if (difference * 2 > (Wide{1} << bits)) {
    return ::testing::AssertionFailure() << text << " is not " << value << " / 2^" << bits;
  }
  return ::testing::AssertionSuccess();
}

// Every value of an answered hop against what went over the wire: the
// header fields as the server sent them, t2 and t3 as its reply carried
// them, t1 as the request carried it (or the kernel's time of its send, a
// little later), and the offset exactly the one of those four times.
TEST_F(JsonLinesTest, ValuesAreTheExchangesOwn) {
  ReplyScript reply = ReplyScript::Synchronised(HopAddress(2), 5);
  reply.version = 3;
  reply.poll = 10;
  reply.precision = -23;
  reply.root_delay = 0x00012345;
  reply.root_dispersion = 0x0000ABCD;
  reply.reftime = TimeSource::Raw(MakeNtpTime(0xE0000000u, 0x80000000u));
  reply.rec = TimeSource::Arrival(kNtpSecond / 4);
  reply.xmt = TimeSource::Clock(kNtpSecond / 4);
  Serve(HopAddress(1), reply);
  const ProgramResult result = Trace({"-j", "-n", "-m", "1", HopAddress(1)});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects));
  ASSERT_EQ(objects.size(), 2u);
  const JsonObject& hop = objects[0];
  const struct {
    const char* key;
    std::string want;
  } numbers[] = {
      {"port", "123"},
      {"attempts", "1"},
      {"stratum", "5"},
      {"leap", "0"},
      {"version", "3"},
      {"mode", "4"},
      {"poll", "10"},
      {"precision", "-23"},
      {"root_delay", "1.137772"},       // 0x12345 / 2^16 = 1.1377716...
      {"root_dispersion", "0.671097"},  // 0xABCD / 2^16 = 0.6710968...
      {"synch_distance", "1.239975"},   // (0x91A2 + 0xABCD) / 2^16 = 1.2399749...
      {"dispersion", "0.000000"},
  };
  for (const auto& [key, want] : numbers) EXPECT_EQ(hop.Number(key), want) << key;
  EXPECT_EQ(hop.String("address"), HopAddress(1));
  EXPECT_EQ(hop.String("refid_hex"), "c0000202");
  EXPECT_EQ(hop.String("refid_address"), HopAddress(2));
  EXPECT_EQ(hop.String("reference_time"), "2019-02-02T11:39:44.500000000Z");
  EXPECT_EQ(hop.String("reference_time_hex"), "e000000080000000");

  const auto requests = server.Requests(HopAddress(1));
  const auto replies = server.Sent(HopAddress(1));
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(replies.size(), 1u);
  const NtpTime sent = TimeAt(requests[0].bytes, kXmtAt);
  EXPECT_EQ(hop.String("t2_hex"), Hex(TimeAt(replies[0].bytes, kRecAt)));
  EXPECT_EQ(hop.String("t3_hex"), Hex(TimeAt(replies[0].bytes, kXmtAt)));
  const NtpTime t1 = FromHex(hop.String("t1_hex"));
  const NtpTime t2 = FromHex(hop.String("t2_hex"));
  const NtpTime t3 = FromHex(hop.String("t3_hex"));
  const NtpTime t4 = FromHex(hop.String("t4_hex"));
  if (hop.Find("t1_kernel") != nullptr && hop.Find("t1_kernel")->type == "false") {
    EXPECT_EQ(t1, sent);
  } else {
    EXPECT_EQ(hop.Value("t1_kernel", "true"), "");
    EXPECT_GE(t1, sent) << "the kernel sends after the clock is read";
    EXPECT_LT(t1 - sent, static_cast<NtpTime>(result.seconds * kNtpSecond));
  }
  const JsonMember* t4_kernel = hop.Find("t4_kernel");
  ASSERT_NE(t4_kernel, nullptr);
  EXPECT_TRUE(t4_kernel->type == "true" || t4_kernel->type == "false") << t4_kernel->type;
  EXPECT_GE(t4, t1);
  EXPECT_LT(t4 - t1, static_cast<NtpTime>(result.seconds * kNtpSecond));
  for (const auto& [key, time] :
       {std::pair{"t1", t1}, std::pair{"t2", t2}, std::pair{"t3", t3}, std::pair{"t4", t4}})
    EXPECT_EQ(hop.String(key), UtcText(time)) << key;

  // RFC 5905's offset of exactly these times, halved toward minus infinity.
  const auto offset = static_cast<std::int64_t>((t2 - t1) + (t3 - t4)) >> 1;
  EXPECT_TRUE(CarriesFixedPoint(hop.Number("offset"), offset, 32, 12));
  EXPECT_TRUE(OffsetFits(static_cast<double>(offset) / kNtpSecond, 0.25, result.seconds));
  // The delay of the same times exactly, not the 16.16 figure of the text.
  const auto delay = static_cast<std::int64_t>((t4 - t1) - (t3 - t2));
  EXPECT_TRUE(CarriesFixedPoint(hop.Number("delay"), delay, 32, 12));
  EXPECT_EQ(result.status, 0);
}

// A LAN hop of a few microseconds, less than the 2^-16 s (15.26 us) step of
// the 16.16 figure that the text forms show, which reads it as 0: the JSON
// delay is the exact (t4 - t1) - (t3 - t2) of the hop's own times all the
// same. The server stamps t2 with the kernel's arrival time and t3 just
// before its send, and claims as time of its own the part of the path that
// the trace before measured, less 2 us, so that what is left is the
// loopback path's jitter. No test can pin a real round trip: every trace is
// checked exactly, whatever its delay, and up to ten are made until one is
// below the step.
TEST_F(JsonLinesTest, DelayBelowTheShortsStepIsExact) {
  constexpr std::int64_t kShortStep = kNtpSecond >> 16;
  constexpr std::int64_t kLeftOver = 5 * kNtpSecond / 1000000;
  std::atomic<std::int64_t> claimed{0};  // 2^-32 s
  ReplyScript reply = ReplyScript::Primary();
  reply.kernel_arrival_time = true;
  reply.mutate = [&claimed](std::vector<std::uint8_t>& bytes, int) {
    const NtpTime t3 = NtpClockNow() + static_cast<NtpTime>(claimed.load());
    for (std::size_t i = 0; i < 8; ++i)
      bytes[kXmtAt + i] = static_cast<std::uint8_t>(t3 >> (56 - 8 * i));
  };
  Serve(HopAddress(1), reply);
  // The server's thread uses `claimed`: it stops before that goes.
  struct StopFirst {
    FakeNtpServer& server;
    ~StopFirst() { server.Stop(); }
  } stop_first{server};
  bool below = false;
  for (int trace = 0; trace < 10 && !below; ++trace) {
    SCOPED_TRACE(trace);
    const ProgramResult result =
        Trace({"-j", "-n", "-m", "1", "-r", "2", "-t", "0.5", HopAddress(1)});
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 2u);
    const JsonObject& hop = objects[0];
    // A path that came out shorter than the server's claim (the process
    // kept off its CPU less than the trace before) gives a negative delay,
    // which the exchange refuses as a stepped clock: claim less, and again.
    if (hop.String("state") == "refused") {
      EXPECT_EQ(hop.String("refused_reason"),
                "negative delay: a clock stepped during the exchange");
      claimed = claimed / 2;
      continue;
    }
    const NtpTime t1 = FromHex(hop.String("t1_hex"));
    const NtpTime t2 = FromHex(hop.String("t2_hex"));
    const NtpTime t3 = FromHex(hop.String("t3_hex"));
    const NtpTime t4 = FromHex(hop.String("t4_hex"));
    const auto delay = static_cast<std::int64_t>((t4 - t1) - (t3 - t2));
    EXPECT_TRUE(CarriesFixedPoint(hop.Number("delay"), delay, 32, 12));
    EXPECT_EQ(result.status, 0);
    below = delay > -kShortStep && delay < kShortStep;
    claimed = std::max<std::int64_t>(0, claimed + delay - kLeftOver);
  }
  if (!below) std::printf("no trace had a delay below 15.26 us; each was checked exactly\n");
}

// Names as the resolver gives them: whole (not cut as on a terminal), valid
// UTF-8 as it is but for NEL and the bidirectional controls, control
// characters escaped, and the bytes of invalid UTF-8 each as \u00XX, which
// a parser reads as U+0080..U+00FF.
TEST_F(JsonLinesTest, NamesAreTheResolversEscapedAsJsonRequires) {
  struct Row {
    const char* address;
    std::string written;  // inside the quotes of "name"
    std::string decoded;  // what the parser reads, in UTF-8
  } rows[] = {
      {"192.0.2.1", "hop1.clockhop.test", "hop1.clockhop.test"},
      {"203.0.113.9",
       "a123456789b123456789c123456789d123456789e123456789f123456789g123456789h123456789i12345678"
       "9j1234.test",
       "a123456789b123456789c123456789d123456789e123456789f123456789g123456789h123456789i12345678"
       "9j1234.test"},
      {"203.0.113.15",
       "h\xc3\xb4te-\xc3\xbcnic\xc3\xb6"
       "de.clockhop.test",
       "h\xc3\xb4te-\xc3\xbcnic\xc3\xb6"
       "de.clockhop.test"},
      {"203.0.113.16", "latin\\u00e9\\u00ff\\u00a0name.clockhop.test",
       "latin\xc3\xa9\xc3\xbf\xc2\xa0name.clockhop.test"},
      {"203.0.113.18",
       "esc\\u001b[2Jbel\\u0007del\\u007fback\\\\slash-h\xc3\xb4te-\\u00e9.clockhop.test",
       "esc\x1b[2Jbel\x07"
       "del\x7f"
       "back\\slash-h\xc3\xb4te-\xc3\xa9.clockhop.test"},
      // NEL, which some readers take for a line end, and the bidirectional
      // controls as \uXXXX; the C1 control CSI, U+00A0, U+2014 and U+1F600
      // as they are.
      {"203.0.113.7",
       "utf8-\xc2\x9b"
       "2J-\\u0085-\xc2\xa0.clockhop.test",
       "utf8-\xc2\x9b"
       "2J-\xc2\x85-\xc2\xa0.clockhop.test"},
      {"203.0.113.8",
       "bidi-\\u202eexe.txt\\u202c-\\u2066x\\u2069-\xe2\x80\x94\xf0\x9f\x98\x80.clockhop.test",
       "bidi-\xe2\x80\xae"
       "exe.txt\xe2\x80\xac-\xe2\x81\xa6x\xe2\x81\xa9-\xe2\x80\x94\xf0\x9f\x98\x80.clockhop.test"},
  };
  for (const Row& row : rows) Serve(row.address, ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.address);
    const ProgramResult result = Trace({"-j", row.address});
    EXPECT_NE(result.out.find("\"name\":\"" + row.written + "\","), std::string::npos)
        << result.out;
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].String("name"), row.decoded);
    EXPECT_EQ(objects[0].String("address"), row.address);
  }
}

// A child whose standard output the test reads while it runs.
class LiveRun {
 public:
  LiveRun() = default;
  void Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"clockhop"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      execv(CLOCKHOP_BINARY, pointers.data());
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~LiveRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // What has come until the first line end, waiting at most `seconds`.
  std::string FirstLine(double seconds) {
    const double deadline = MonotonicSeconds() + seconds;
    while (text_.find('\n') == std::string::npos && ReadSome(deadline)) {
    }
    return text_.substr(0, text_.find('\n') + 1);
  }
  // Everything until the end of the output, and the exit status (-1 when
  // it did not end within `seconds`).
  int Finish(double seconds, std::string& text) {
    const double deadline = MonotonicSeconds() + seconds;
    while (ReadSome(deadline)) {
    }
    text = text_;
    int status = 0;
    if (MonotonicSeconds() >= deadline || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // False at the end of the output or at the deadline.
  bool ReadSome(double deadline) {
    const double left = deadline - MonotonicSeconds();
    if (out_ < 0 || left <= 0) return false;
    pollfd wait_for{out_, POLLIN, 0};
    if (poll(&wait_for, 1, static_cast<int>(left * 1000) + 1) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    text_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// Each object goes out as its hop ends: a reader of the pipe has the first
// hop's object before the second server answers. The second server holds
// its reply until the object has come, or until a bound that only a
// buffered object would reach.
TEST_F(JsonLinesTest, EachObjectIsOutBeforeTheNextServerAnswers) {
  std::promise<std::string> first_line;
  std::future<std::string> first = first_line.get_future();
  LiveRun run;
  std::atomic<LiveRun*> live{&run};
  ReplyScript second = ReplyScript::Primary();
  second.before_reply = [&](int index) {
    if (index == 0) first_line.set_value(live.load()->FirstLine(kRunMarginSeconds));
  };
  Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2)));
  Serve(HopAddress(2), second);
  // The server's thread uses the locals above: it stops before they go.
  struct StopFirst {
    FakeNtpServer& server;
    ~StopFirst() { server.Stop(); }
  } stop_first{server};
  ASSERT_TRUE(server.Start());
  run.Start({"-j", "-n", "-r", "1", "-t", "10", HopAddress(1)});
  // The callback runs once the second request is in: after one exchange,
  // bounded by the one wait of 10 s and the margin.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string line = first.get();
  std::string all;
  EXPECT_EQ(run.Finish(30, all), 0);
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(line, objects)) << "the first object had not come";
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].Number("hop"), "1");
  EXPECT_EQ(objects[0].String("address"), HopAddress(1));
  ASSERT_TRUE(ParseJsonLines(all, objects));
  EXPECT_EQ(StatesAndEnd(objects), (std::vector<std::string>{"ok", "ok", "end:primary"}));
}

// -d and -v change nothing on standard output, which holds JSON alone; the
// version notice and the debug lines go to standard error.
TEST_F(JsonLinesTest, StandardOutputHoldsOnlyJsonWithDebugAndVerbose) {
  Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2)));
  Serve(HopAddress(2), ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  const ProgramResult plain = Trace({"-j", "-n", HopAddress(1)});
  std::vector<JsonObject> plain_objects;
  ASSERT_TRUE(ParseJsonLines(plain.out, plain_objects));
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-v"}, {"-d"}, {"-d", "-v"}, {"-dv"}}) {
    SCOPED_TRACE(::testing::PrintToString(options));
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-j", "-n", HopAddress(1)});
    const ProgramResult result = Trace(args);
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(result.out, objects));
    EXPECT_EQ(StatesAndEnd(objects), (std::vector<std::string>{"ok", "ok", "end:primary"}));
    // The same objects as without them: the measured values (offsets,
    // delays, times) differ from run to run, even in their length and
    // sign, so the objects are compared by their keys, types and addresses.
    ASSERT_EQ(objects.size(), plain_objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
      EXPECT_EQ(objects[i].KeysAndTypes(), plain_objects[i].KeysAndTypes()) << "object " << i;
      EXPECT_EQ(objects[i].Value("address", "string"), plain_objects[i].Value("address", "string"))
          << "object " << i;
    }
    const std::string err = MaskLogLines(result.err);
    const bool debug = options.size() == 2 || options[0] != "-v";
    EXPECT_EQ(err.starts_with(kVersionNotice), debug) << err;
    EXPECT_EQ(err.find("DoTransmit(192.0.2.1)\n") != std::string::npos, debug) << err;
    EXPECT_EQ(err.find("ReceiveBuf(192.0.2.2, 192.0.2.2)\n") != std::string::npos, debug) << err;
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(plain.err, "");
}

}  // namespace
}  // namespace clockhop::testing
