// Every way the walk ends: a primary server, a local reference, the hop
// budget, a full server table, silence, an unsynchronised server, a loop and
// a first server that is no server, a kiss code.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/fake_dns.h"
#include "common/json_lines.h"
#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using WalkEndTest = E2eTest;

// Standard output without the version notice that -v logs first.
std::string WithoutNotice(const std::string& out) {
  if (!out.starts_with("<stamp> clockhop[<pid>]: ")) return out;
  const std::size_t end = out.find('\n');
  return end == std::string::npos ? "" : out.substr(end + 1);
}

// The terse line of 192.0.2.n as ServeChain serves it, measured values masked.
std::string ChainLine(int n, int stratum) {
  return HopAddress(n) + ": stratum " + std::to_string(stratum) +
         ", offset <offset>, synch distance 0.03125";
}

TEST_F(WalkEndTest, PrimaryServerFirstIsTheOnlyOne) {
  Serve("192.0.2.1", ReplyScript::Primary("GPS"));
  Serve("192.0.2.2", ReplyScript::Primary("GPS"));
  const ProgramResult result = Trace({"-n", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(result.out).text,
            "192.0.2.1: stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WalkEndTest, LoopbackReferenceIsTheLastHop) {
  // Refids in 127.0.0.0/8 name a local clock, never a server to ask: the
  // wildcard socket would catch any request sent to them.
  Serve("0.0.0.0", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  for (const char* refid : {"127.127.1.0", "127.0.0.1", "127.255.255.255"}) {
    SCOPED_TRACE(refid);
    server.SetScript("0.0.0.0", ReplyScript::Synchronised(refid, 3));
    const std::size_t before = server.Requests().size();
    const ProgramResult result = Trace({"-n", "192.0.2.1"});
    EXPECT_EQ(MaskMeasured(result.out).text,
              ChainLine(1, 3) + ", local clock " + std::string(refid) + "\n");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(server.Requests().size(), before + 1);
    EXPECT_EQ(server.Requests().back().local_address, "0.0.0.0");
  }
}

TEST_F(WalkEndTest, HopBudgetCountsTheServersTried) {
  ServeChain(6);
  ASSERT_TRUE(server.Start());
  struct Row {
    const char* budget;
    int reported;
  } rows[] = {{"1", 1}, {"0", 1}, {"-3", 1}, {"-2147483648", 1}, {"3", 3}, {"5", 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.budget);
    std::vector<std::size_t> before;
    for (int n = 1; n <= 6; ++n) before.push_back(server.Requests(HopAddress(n)).size());
    const ProgramResult result = Trace({"-n", "-m", row.budget, "192.0.2.1"});
    std::vector<std::string> lines;
    for (int n = 1; n <= row.reported; ++n) lines.push_back(ChainLine(n, 7 - n));
    EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(lines));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    for (int n = 1; n <= 6; ++n) {
      EXPECT_EQ(server.Requests(HopAddress(n)).size() - before[static_cast<std::size_t>(n - 1)],
                n <= row.reported ? 1u : 0u)
          << HopAddress(n);
    }
  }
}

TEST_F(WalkEndTest, FullServerTableEndsTheWalkWithOneWarning) {
  ServeChain(18);
  const ProgramResult result = Trace({"-n", "192.0.2.1"});
  std::vector<std::string> lines;
  for (int n = 1; n <= 16; ++n) lines.push_back(ChainLine(n, std::min(15, 19 - n)));
  EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(lines));
  EXPECT_EQ(MaskLogLines(result.err),
            "<stamp> clockhop[<pid>]: more than 16 servers in the chain, the rest not traced\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests(HopAddress(16)).size(), 1u);
  EXPECT_EQ(server.Requests(HopAddress(17)).size(), 0u);
}

// A server named again is traced already: the walk ends there with its
// label and *Loop*, and it gets no second request.
TEST_F(WalkEndTest, LoopsEndAtTheFirstRevisit) {
  struct Row {
    std::string name;
    std::vector<int> cycle;  // hop n names the next; the last names the first
    std::vector<std::string> options;
    std::string out;  // measured values masked
  } rows[] = {
      {"a server naming itself", {1}, {"-n"}, ChainLine(1, 3) + "\n192.0.2.1:\t*Loop*\n"},
      {"two naming each other",
       {1, 2},
       {"-n"},
       ChainLine(1, 3) + "\n" + ChainLine(2, 3) + "\n192.0.2.1:\t*Loop*\n"},
      {"a 3-cycle entered at its second server",
       {2, 3, 4},
       {},
       HopName(2) + ": stratum 3, offset <offset>, synch distance 0.03125\n" + HopName(3) +
           ": stratum 3, offset <offset>, synch distance 0.03125\n" + HopName(4) +
           ": stratum 3, offset <offset>, synch distance 0.03125\n" + HopName(2) + ":\t*Loop*\n"},
      {"a 3-cycle cut short by -m",
       {1, 2, 3},
       {"-n", "-m", "3"},
       ChainLine(1, 3) + "\n" + ChainLine(2, 3) + "\n" + ChainLine(3, 3) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeNtpServer fresh;
    for (std::size_t i = 0; i < row.cycle.size(); ++i) {
      const int next = row.cycle[(i + 1) % row.cycle.size()];
      ASSERT_TRUE(
          fresh.Serve(HopAddress(row.cycle[i]), ReplyScript::Synchronised(HopAddress(next), 3)))
          << fresh.Error();
    }
    ASSERT_TRUE(fresh.Start());
    std::vector<std::string> args = row.options;
    args.push_back(HopAddress(row.cycle.front()));
    const ProgramResult result = RunClockhop(args, 30);
    fresh.Stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(MaskMeasured(result.out).text, row.out);
    EXPECT_EQ(result.err, "") << "no table-full warning";
    EXPECT_EQ(result.status, 0);
    for (const int n : row.cycle) EXPECT_EQ(fresh.Requests(HopAddress(n)).size(), 1u) << n;
  }
}

TEST_F(WalkEndTest, VerboseLoopLineNamesTheServer) {
  Serve("192.0.2.1", ReplyScript::Synchronised("192.0.2.1", 2));
  const ProgramResult result = Trace({"-v", "-n", "192.0.2.1"});
  const std::string out = MaskMeasured(MaskLogLines(result.out)).text;
  EXPECT_TRUE(out.ends_with("\n\n192.0.2.1:\t*Loop*\n")) << out;
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(WalkEndTest, SilentServerTimesOutAndTheRunStillSucceeds) {
  ReplyScript silent = ReplyScript::Primary();
  silent.answer = Answer::kIgnore;
  Serve("192.0.2.1", ReplyScript::Synchronised("192.0.2.2"));
  Serve("192.0.2.2", silent);
  Serve("192.0.2.3", silent);
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string out;
    std::size_t requests;  // to the silent server
  } rows[] = {
      {{"-t", "1", "-r", "1", "192.0.2.3"}, "hop3.clockhop.test: \t*Timeout*\n", 1},
      {{"-v", "-t", "1", "-r", "1", "192.0.2.3"},
       kVersionNotice + "hop3.clockhop.test:\t*Timeout*\n",
       1},
      {{"-n", "-t", "1", "-r", "2", "192.0.2.1"},
       "192.0.2.1: stratum 2, offset <offset>, synch distance 0.03125\n"
       "192.0.2.2: \t*Timeout*\n",
       2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    const std::string silent_address = row.args.back() == "192.0.2.1" ? "192.0.2.2" : "192.0.2.3";
    const std::size_t before = server.Requests(silent_address).size();
    const ProgramResult result = Trace(row.args);
    EXPECT_EQ(MaskMeasured(MaskLogLines(result.out)).text, row.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(server.Requests(silent_address).size() - before, row.requests);
  }
}

TEST_F(WalkEndTest, UnsynchronisedServerWithZeroRefidEndsWithNotSynchronized) {
  for (const int stratum : {0, 16}) {
    SCOPED_TRACE("stratum " + std::to_string(stratum));
    ReplyScript unsynchronised = ReplyScript::Synchronised("0.0.0.0");
    unsynchronised.stratum = stratum;
    unsynchronised.leap = 3;
    FakeNtpServer fresh;
    ASSERT_TRUE(fresh.Serve("192.0.2.1", unsynchronised)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    struct Row {
      std::vector<std::string> args;
      std::string out;
    } rows[] = {
        // Without -n the label of 0.0.0.0 comes from a reverse look-up that
        // finds nothing, so it is the dotted quad all the same.
        {{"192.0.2.1"},
         "hop1.clockhop.test: stratum 16, offset <offset>, synch distance 0.03125, "
         "unsynchronised\n"
         "0.0.0.0:\t*Not Synchronized*\n"},
        {{"-n", "192.0.2.1"},
         "192.0.2.1: stratum 16, offset <offset>, synch distance 0.03125, unsynchronised\n"
         "0.0.0.0:\t*Not Synchronized*\n"},
        {{"-v", "192.0.2.1"},
         "stratum 16, precision -20, leap 11\n"
         "state: unsynchronised\n"
         "refid 0.0.0.0 delay <delay>, dispersion 0.00000 offset <offset>\n"},
        {{"-v", "-n", "192.0.2.1"}, "state: unsynchronised\nrefid [0.0.0.0] delay <delay>,"},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.out);
      const ProgramResult result = RunClockhop(row.args, 30);
      ASSERT_FALSE(result.timed_out);
      const std::string out = MaskMeasured(result.out).text;
      if (row.args.front() == "-v") {
        EXPECT_NE(out.find(row.out), std::string::npos) << out;
        EXPECT_TRUE(out.ends_with("\n\n0.0.0.0:\t*Not Synchronized*\n")) << out;
      } else {
        EXPECT_EQ(out, row.out);
      }
      EXPECT_EQ(result.status, 0);
    }
    fresh.Stop();
    EXPECT_EQ(fresh.Requests().size(), 4u) << "nothing is sent to 0.0.0.0";
  }
}

// An unsynchronised server answers at once; its reply is a hop of the walk,
// marked, and the walk follows the upstream it names: chrony at stratum 16
// answers stratum 0 with its would-be upstream's address as the refid, and
// BusyBox's ntpd answers stratum 16 with leap 3.
TEST_F(WalkEndTest, UnsynchronisedAnswersAreMarkedAndFollowed) {
  struct Row {
    std::string name;
    int stratum;
    int leap;
    std::string out;
  } rows[] = {
      {"stratum 0 naming 192.0.2.15 (C0 00 02 0F)", 0, 0,
       "192.0.2.1: stratum 16, offset <offset>, synch distance 0.03125, unsynchronised\n"},
      {"stratum 16 with leap 3", 16, 3,
       "192.0.2.1: stratum 16, offset <offset>, synch distance 0.03125, unsynchronised\n"},
      {"stratum 2 with leap 3", 2, 3,
       "192.0.2.1: stratum 2, offset <offset>, synch distance 0.03125, unsynchronised\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeNtpServer fresh;
    ReplyScript first = ReplyScript::Synchronised("192.0.2.15", row.stratum);
    first.leap = row.leap;
    ASSERT_TRUE(fresh.Serve("192.0.2.1", first)) << fresh.Error();
    ASSERT_TRUE(fresh.Serve("192.0.2.15", ReplyScript::Primary("GPS"))) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    const ProgramResult result = RunClockhop({"-n", "192.0.2.1"}, 30);
    fresh.Stop();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(MaskMeasured(result.out).text,
              row.out +
                  "192.0.2.15: stratum 1, offset <offset>, synch distance 0.00066, "
                  "refid 'GPS'\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(fresh.Requests("192.0.2.1").size(), 1u);
    EXPECT_EQ(fresh.Requests("192.0.2.15").size(), 1u);
  }
}

// Strata 17 to 255 mean nothing: such a reply is refused.
// A server that answers every request (the originate time is ours) with a
// reply that a test refuses is no silent one: its hop is refused, with the
// reason, in every form; as the first server the check is CRITICAL, as a
// later one WARNING. Each row's server answers twice (-r 2) and the walk
// goes no further.
TEST_F(WalkEndTest, AnswersThatEveryTestRefusesEndTheHopAsRefused) {
  struct Row {
    const char* name;
    std::function<void(ReplyScript&)> change;
    const char* reason;
  } rows[] = {
      {"stratum 17", [](ReplyScript& s) { s.stratum = 17; }, "stratum above 16"},
      {"a clock stepped back between receive and transmit",
       [](ReplyScript& s) { s.xmt = TimeSource::Arrival(-kNtpSecond); },
       "transmit time before receive time"},
      {"a clock stepped 2.5 s forward between receive and transmit",
       [](ReplyScript& s) { s.xmt = TimeSource::Arrival(kNtpSecond * 5 / 2); },
       "negative delay: a clock stepped during the exchange"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeNtpServer fresh;
    ReplyScript refused = ReplyScript::Synchronised("192.0.2.3", 2);
    row.change(refused);
    ASSERT_TRUE(fresh.Serve("192.0.2.1", refused)) << fresh.Error();
    ASSERT_TRUE(fresh.Serve("192.0.2.2", ReplyScript::Synchronised("192.0.2.1", 3)));
    ASSERT_TRUE(fresh.Start());
    const std::vector<std::string> base = {"-n", "-t", "0.5", "-r", "2"};
    const auto run = [&](std::vector<std::string> extra, const char* server_address) {
      std::vector<std::string> args = base;
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(server_address);
      return RunClockhop(args, 2 * 2 * 0.5 + kRunMarginSeconds);
    };
    const ProgramResult text = run({}, "192.0.2.1");
    EXPECT_EQ(text.out, std::string("192.0.2.1: reply refused, ") + row.reason + "\n");
    EXPECT_EQ(text.status, 0);

    const ProgramResult json = run({"-j"}, "192.0.2.1");
    std::vector<JsonObject> objects;
    ASSERT_TRUE(ParseJsonLines(json.out, objects));
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].String("state"), "refused");
    EXPECT_EQ(objects[0].String("refused_reason"), row.reason);
    EXPECT_EQ(objects[0].Number("refused_replies"), "2");
    EXPECT_EQ(objects[1].String("end"), "refused");
    EXPECT_EQ(objects[1].Number("answered"), "0");

    const ProgramResult first = run({"-w", "1"}, "192.0.2.1");
    EXPECT_EQ(first.status, 2);
    EXPECT_TRUE(first.out.starts_with(std::string("CLOCKHOP CRITICAL - 0 hops, reply of 192.0.2.1 "
                                                  "refused, ") +
                                      row.reason + " |"))
        << first.out;
    const ProgramResult later = run({"-w", "1"}, "192.0.2.2");
    EXPECT_EQ(later.status, 1);
    EXPECT_TRUE(later.out.starts_with(std::string("CLOCKHOP WARNING - 1 hop, reply of 192.0.2.1 "
                                                  "refused, ") +
                                      row.reason))
        << later.out;
    fresh.Stop();
    EXPECT_EQ(fresh.Requests("192.0.2.3").size(), 0u);
  }
}

// Kiss codes of the tests, with the addresses their bytes would spell, each
// named in the rig's hosts file (50-kiss.hosts), and their text.
struct KissCode {
  std::array<std::uint8_t, 4> refid;
  std::string shown;
};
const KissCode kKissCodes[] = {
    {RefidText("RATE"), "'RATE'"},  // 82.65.84.69
    {RefidText("DENY"), "'DENY'"},  // 68.69.78.89
    {RefidText("INIT"), "'INIT'"},  // 73.78.73.84
    {{'X', '\\', 0, 0}, "'X\\\\'"},
};

// A stratum-0 reply whose refid is ASCII text carries a kiss code (RFC
// 5905, 7.4): the server's word to the client, no time. It is shown as
// text, escaped, with no offset or distance, and ends the walk; the address
// its bytes would spell gets no request and no look-up, though the rig's
// hosts file names each of them (50-kiss.hosts). A kiss packet may carry
// zero timestamps: it is heard all the same, on the first request.
TEST_F(WalkEndTest, KissCodeIsShownAndEndsTheWalk) {
  struct Mode {
    std::vector<std::string> options;
    std::string label;  // terse: the hop's label; verbose: empty
  } modes[] = {
      {{}, HopName(1)},
      {{"-n"}, HopAddress(1)},
      {{"-v"}, ""},
      {{"-v", "-n"}, ""},
  };
  for (const bool zero_times : {false, true}) {
    for (const KissCode& code : kKissCodes) {
      for (const Mode& mode : modes) {
        SCOPED_TRACE(code.shown + " " + ::testing::PrintToString(mode.options) +
                     (zero_times ? " zero timestamps" : ""));
        FakeNtpServer fresh;
        ReplyScript kiss = ReplyScript::Synchronised("0.0.0.0");
        kiss.stratum = 0;
        kiss.leap = 3;
        kiss.refid = code.refid;
        if (zero_times) {
          kiss.reftime = TimeSource::Raw(0);
          kiss.rec = TimeSource::Raw(0);
          kiss.xmt = TimeSource::Raw(0);
        }
        ASSERT_TRUE(fresh.Serve(HopAddress(1), kiss)) << fresh.Error();
        ASSERT_TRUE(fresh.Start());
        std::vector<std::string> args = mode.options;
        args.insert(args.end(), {"-t", "1", "-r", "2", HopAddress(1)});
        const ProgramResult result = RunClockhop(args, 30);
        fresh.Stop();
        ASSERT_FALSE(result.timed_out);
        const std::string want =
            mode.label.empty()
                ? KissBlock(fresh, 1, "11", code.shown, "rootdelay 0.03125, rootdispersion 0.01563")
                : mode.label + ": kiss code " + code.shown + "\n";
        EXPECT_EQ(WithoutNotice(MaskLogLines(result.out)), want);
        EXPECT_EQ(result.err, "") << "no request was tried for the spelled address";
        EXPECT_EQ(result.status, 0);
        ASSERT_EQ(fresh.Requests().size(), 1u);
        EXPECT_EQ(fresh.Requests().front().local_address, HopAddress(1));
      }
    }
  }
}

// The same codes with every look-up shown by the resolver: a terse run looks
// up the label of the one server, a verbose run, whose block shows no
// label, looks up nothing, and no run asks about a spelled address.
TEST_F(WalkEndTest, KissCodeIsNeverLookedUp) {
  // Every look-up shows, and none finds anything.
  FakeDns resolver(FakeDns::kNameError);
  ASSERT_TRUE(resolver.Route()) << resolver.Error();
  ReplyScript kiss = ReplyScript::Synchronised("0.0.0.0");
  kiss.stratum = 0;
  Serve(HopAddress(1), kiss);
  ASSERT_TRUE(server.Start());
  for (const KissCode& code : kKissCodes) {
    for (const bool verbose : {false, true}) {
      SCOPED_TRACE(code.shown + (verbose ? " verbose" : " terse"));
      kiss.refid = code.refid;
      server.SetScript(HopAddress(1), kiss);
      const ProgramResult result =
          Trace(verbose ? std::vector<std::string>{"-v", "-t", "1", "-r", "1", HopAddress(1)}
                        : std::vector<std::string>{"-t", "1", "-r", "1", HopAddress(1)});
      if (verbose) {
        EXPECT_NE(result.out.find("\nrefid " + code.shown + "\n"), std::string::npos) << result.out;
      } else {
        // No name for the label either: the resolver finds none.
        EXPECT_EQ(result.out, HopAddress(1) + ": kiss code " + code.shown + "\n");
      }
      EXPECT_EQ(result.status, 0);
      const std::vector<std::string> asked = resolver.TakeQuestions();
      EXPECT_EQ(asked, verbose ? std::vector<std::string>{}
                               : std::vector<std::string>{"1.2.0.192.in-addr.arpa"});
    }
  }
}

TEST_F(WalkEndTest, ZeroAddressFirstSendsNothing) {
  Serve("0.0.0.0", ReplyScript::Primary());  // catches a request to any local address
  for (const char* mode : {"-n", "-d"}) {
    SCOPED_TRACE(mode);
    const ProgramResult result = Trace({mode, "0.0.0.0"});
    const std::string notice = mode == std::string("-d") ? kVersionNotice : "";
    EXPECT_EQ(MaskLogLines(result.out), notice + "0.0.0.0:\t*Not Synchronized*\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

// The addresses of the first server's name are one server: it did not
// answer only when none of them did. A dead address before a live one is
// named, and makes the check a WARNING, not a CRITICAL.
TEST_F(WalkEndTest, ADeadFirstAddressBeforeALiveOneIsNamed) {
  ReplyScript silent = ReplyScript::Primary();
  silent.answer = Answer::kIgnore;
  Serve("192.0.2.22", silent);
  Serve("192.0.2.23", ReplyScript::Primary());
  const std::vector<std::string> base = {"-4", "-t", "0.5", "-r", "1"};
  const auto run = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("three.clockhop.test");
    return Trace(args);
  };
  ProgramResult result = run({"-w", "1"});
  EXPECT_EQ(result.status, 1) << result.out;
  EXPECT_TRUE(result.out.starts_with("CLOCKHOP WARNING - ")) << result.out;
  EXPECT_NE(result.out.find(", 192.0.2.22 of three.clockhop.test did not answer,"),
            std::string::npos)
      << result.out;

  result = run({"-j"});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].String("state"), "timeout");
  EXPECT_EQ(objects[0].String("named_by"), "command_line");
  EXPECT_EQ(objects[1].String("state"), "ok");
  EXPECT_EQ(objects[1].String("named_by"), "command_line");
  EXPECT_EQ(objects[2].String("end"), "primary");
  EXPECT_EQ(objects[2].Number("answered"), "1");
}

// A server whose every request fails to leave (no route to it) was never
// asked: unreachable, with the system's word for it, where a silent one
// times out. The terse line still reads *Timeout*, after the logged send
// failures; the other forms say which server named it.
TEST_F(WalkEndTest, AServerNoRequestReachesIsUnreachable) {
  // 198.18.0.1 lies on no interface of the private network: no route.
  Serve("192.0.2.1", ReplyScript::Synchronised("198.18.0.1", 2));
  ProgramResult result = Trace({"-n", "-t", "0.5", "-r", "2", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(result.out).text,
            "192.0.2.1: stratum 2, offset <offset>, synch distance 0.03125\n"
            "198.18.0.1: \t*Timeout*\n");
  EXPECT_EQ(MaskLogLines(result.err),
            "<stamp> clockhop[<pid>]: sendto(198.18.0.1): Network is unreachable\n"
            "<stamp> clockhop[<pid>]: sendto(198.18.0.1): Network is unreachable\n");
  EXPECT_EQ(result.status, 0);

  result = Trace({"-n", "-j", "-t", "0.5", "-r", "2", "192.0.2.1"});
  std::vector<JsonObject> objects;
  ASSERT_TRUE(ParseJsonLines(result.out, objects));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].String("next_address"), "198.18.0.1");
  EXPECT_EQ(objects[1].String("state"), "unreachable");
  EXPECT_EQ(objects[1].String("error"), "Network is unreachable");
  EXPECT_EQ(objects[1].String("named_by"), "refid");
  EXPECT_EQ(objects[1].String("named_from"), "192.0.2.1");
  EXPECT_EQ(objects[2].String("end"), "unreachable");

  result = Trace({"-n", "-w", "1", "-t", "0.5", "-r", "2", "192.0.2.1"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find(", 198.18.0.1 unreachable: Network is unreachable, named by the "
                            "reference id of 192.0.2.1; a server synchronised over IPv6 gives a "
                            "hash there"),
            std::string::npos)
      << result.out;
}

}  // namespace
}  // namespace clockhop::testing
