// Every way the walk ends: a primary server, a local reference, the hop
// budget, a full server table, silence, an unsynchronised server, a loop and
// a first server that is no server.
#include <gtest/gtest.h>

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
    EXPECT_EQ(MaskMeasured(result.out).text, ChainLine(1, 3) + "\n");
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
            "<stamp> clockhop[<pid>]: too many servers (> 16) specified, remainder not used\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests(HopAddress(16)).size(), 1u);
  EXPECT_EQ(server.Requests(HopAddress(17)).size(), 0u);
}

TEST_F(WalkEndTest, TwoServersNamingEachOtherAlternateUntilALimit) {
  Serve("192.0.2.1", ReplyScript::Synchronised("192.0.2.2", 3));
  Serve("192.0.2.2", ReplyScript::Synchronised("192.0.2.1", 3));
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    int reported;
    bool warned;
  } rows[] = {{{"-n", "-m", "5", "192.0.2.1"}, 5, false}, {{"-n", "192.0.2.1"}, 16, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reported);
    const ProgramResult result = Trace(row.args);
    std::vector<std::string> lines;
    for (int n = 1; n <= row.reported; ++n) lines.push_back(ChainLine(2 - n % 2, 3));
    EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(lines));
    EXPECT_EQ(MaskLogLines(result.err),
              row.warned ? "<stamp> clockhop[<pid>]: too many servers (> 16) specified, "
                           "remainder not used\n"
                         : "");
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(server.Requests("192.0.2.1").size(), 3u + 8u);
  EXPECT_EQ(server.Requests("192.0.2.2").size(), 2u + 8u);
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
  ReplyScript unsynchronised = ReplyScript::Synchronised("0.0.0.0");
  unsynchronised.stratum = 0;
  unsynchronised.leap = 3;
  Serve("192.0.2.1", unsynchronised);
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      // Without -n the label of 0.0.0.0 comes from a reverse look-up that
      // finds nothing, so it is the dotted quad all the same.
      {{"192.0.2.1"},
       "hop1.clockhop.test: stratum 16, offset <offset>, synch distance 0.03125\n"
       "0.0.0.0:\t*Not Synchronized*\n"},
      {{"-n", "192.0.2.1"},
       "192.0.2.1: stratum 16, offset <offset>, synch distance 0.03125\n"
       "0.0.0.0:\t*Not Synchronized*\n"},
      {{"-v", "192.0.2.1"},
       "stratum 16, precision -20, leap 11\n"
       "refid 0.0.0.0 delay <delay>, dispersion 0.00000 offset <offset>\n"},
      {{"-v", "-n", "192.0.2.1"}, "refid [0.0.0.0] delay <delay>,"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.out);
    const ProgramResult result = Trace(row.args);
    const std::string out = MaskMeasured(result.out).text;
    if (row.args.front() == "-v") {
      EXPECT_NE(out.find(row.out), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with("\n\n0.0.0.0:\t*Not Synchronized*\n")) << out;
    } else {
      EXPECT_EQ(out, row.out);
    }
    EXPECT_EQ(result.status, 0);
  }
  EXPECT_EQ(server.Requests().size(), 4u) << "nothing is sent to 0.0.0.0";
}

// A stratum-0 reply with a non-zero refid carries a kiss code (RFC 5905,
// 7.4): the server's word to the client, four ASCII characters. It is shown
// as text, escaped, and ends the walk; the address its bytes would spell
// gets no request and no look-up, though the rig's hosts file names each of
// them (50-kiss.hosts) and the last one is a served test address.
TEST_F(WalkEndTest, KissCodeIsShownAndEndsTheWalk) {
  struct Code {
    std::array<std::uint8_t, 4> refid;
    std::string shown;
  } codes[] = {
      {RefidText("RATE"), "'RATE'"},                 // 82.65.84.69
      {RefidText("DENY"), "'DENY'"},                 // 68.69.78.89
      {RefidText("INIT"), "'INIT'"},                 // 73.78.73.84
      {{0xC6, 0x33, 0x64, 0x14}, "'\\xc63d\\x14'"},  // 198.51.100.20
  };
  struct Mode {
    std::vector<std::string> options;
    std::string label;  // terse: the hop's label; verbose: empty
  } modes[] = {
      {{}, HopName(1)},
      {{"-n"}, HopAddress(1)},
      {{"-v"}, ""},
      {{"-v", "-n"}, ""},
  };
  for (const Code& code : codes) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE(code.shown + " " + ::testing::PrintToString(mode.options));
      FakeNtpServer fresh;
      ReplyScript kiss = ReplyScript::Synchronised("0.0.0.0");
      kiss.stratum = 0;
      kiss.leap = 3;
      kiss.refid = code.refid;
      ASSERT_TRUE(fresh.Serve(HopAddress(1), kiss)) << fresh.Error();
      ASSERT_TRUE(fresh.Serve("198.51.100.20", ReplyScript::Primary())) << fresh.Error();
      ASSERT_TRUE(fresh.Start());
      std::vector<std::string> args = mode.options;
      args.insert(args.end(), {"-t", "1", "-r", "1", HopAddress(1)});
      const ProgramResult result = RunClockhop(args, 30);
      fresh.Stop();
      ASSERT_FALSE(result.timed_out);
      const std::string want =
          mode.label.empty()
              ? VerboseBlock(fresh, 1, "stratum 16, precision -20, leap 11", code.shown,
                             "rootdelay 0.03125, rootdispersion 0.01563, synch dist 0.03125")
              : mode.label + ": stratum 16, offset <offset>, synch distance 0.03125, kiss code " +
                    code.shown + "\n";
      EXPECT_EQ(WithoutNotice(MaskMeasured(MaskLogLines(result.out)).text), want);
      EXPECT_EQ(result.err, "") << "no request was tried for the spelled address";
      EXPECT_EQ(result.status, 0);
      ASSERT_EQ(fresh.Requests().size(), 1u);
      EXPECT_EQ(fresh.Requests().front().local_address, HopAddress(1));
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

}  // namespace
}  // namespace clockhop::testing
