// IPv6 servers and the addresses of a name: an IPv6 server given in every
// written form, its chain going on over IPv4, the addresses of a name of
// both families in their order (-4 and -6 choosing one), and a name whose
// first addresses are silent.
#include <gtest/gtest.h>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using DualStackTest = E2eTest;

const std::string kPrimaryEnd = ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'";

TEST_F(DualStackTest, AnIPv6ServerInEveryWrittenForm) {
  Serve("2001:db8::1", ReplyScript::Primary());
  Serve("2001:db8::5", ReplyScript::Primary());
  Serve("fe80::1%lo", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string label;
    std::string served;
  } rows[] = {
      {{"-n", "2001:db8::1"}, "2001:db8::1", "2001:db8::1"},
      {{"-n", "[2001:db8::1]"}, "2001:db8::1", "2001:db8::1"},
      {{"-n", "2001:0db8:0:0::1"}, "2001:db8::1", "2001:db8::1"},
      {{"-6", "-n", "2001:db8::1"}, "2001:db8::1", "2001:db8::1"},
      {{"2001:db8::1"}, "v6hop1.clockhop.test", "2001:db8::1"},
      {{"v6hop1.clockhop.test"}, "v6hop1.clockhop.test", "2001:db8::1"},
      {{"-n", "aaaa-only.clockhop.test"}, "2001:db8::5", "2001:db8::5"},
      {{"aaaa-only.clockhop.test"}, "aaaa-only.clockhop.test", "2001:db8::5"},
      // A link-local address needs its interface, and shows it.
      {{"-n", "fe80::1%lo"}, "fe80::1%lo", "fe80::1%lo"},
      {{"-n", "[fe80::1%lo]"}, "fe80::1%lo", "fe80::1%lo"},
      {{"fe80::1%lo"}, "linklocal.clockhop.test", "fe80::1%lo"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const std::size_t before = server.Requests(row.served).size();
    const ProgramResult result = RunClockhop(row.args, 30);
    const Measured measured = MaskMeasured(result.out);
    EXPECT_EQ(measured.text, row.label + kPrimaryEnd + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(measured.offsets.size(), 1u);
    EXPECT_TRUE(OffsetFits(measured.offsets[0], 0, result.seconds));
    EXPECT_EQ(server.Requests(row.served).size(), before + 1);
  }
  EXPECT_EQ(server.Requests().size(), std::size(rows)) << "one request per run, nothing else";
}

TEST_F(DualStackTest, AnIPv6ServersChainGoesOnOverIPv4) {
  // 2001:db8::2 follows 192.0.2.1, which follows the primary 192.0.2.2.
  Serve("2001:db8::2", ReplyScript::Synchronised(HopAddress(1), 3));
  Serve(HopAddress(1), ReplyScript::Synchronised(HopAddress(2), 2));
  Serve(HopAddress(2), ReplyScript::Primary());
  ProgramResult result = Trace({"-n", "2001:db8::2"});
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"2001:db8::2: stratum 3, offset <offset>, synch distance 0.03125",
                       HopAddress(1) + ": stratum 2, offset <offset>, synch distance 0.03125",
                       HopAddress(2) + kPrimaryEnd}));
  EXPECT_EQ(result.status, 0);

  result = RunClockhop({"v6hop2.clockhop.test"}, 30);
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"v6hop2.clockhop.test: stratum 3, offset <offset>, synch distance 0.03125",
                       HopName(1) + ": stratum 2, offset <offset>, synch distance 0.03125",
                       HopName(2) + kPrimaryEnd}));

  // The verbose block names the IPv6 server as the debug lines do: by its
  // compressed address. Its reference is the IPv4 server it follows.
  result = RunClockhop({"-v", "-d", "-n", "-m", "1", "[2001:db8:0::2]"}, 30);
  const Measured measured = MaskMeasured(MaskLogLines(result.out));
  const std::string& out = measured.text;
  for (const char* line :
       {"DoTransmit(2001:db8::2)\n", "DoTransmit to 2001:db8::2\n",
        "ReceiveBuf(2001:db8::2, 2001:db8::2)\n", "server 2001:db8::2, port 123\n",
        "stratum 3, precision -20, leap 00\n",
        "refid [192.0.2.1] delay <delay>, dispersion 0.00000 offset <offset>\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
  }
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests("2001:db8::2").size(), 3u);
  EXPECT_EQ(server.Requests(HopAddress(1)).size(), 2u);
}

// From another port of the address asked: the reply. (From another address
// of the same network it is refused: ExchangeTest.ServerAnsweringFromAnother
// AddressIsNeverHeard, for either family.)
TEST_F(DualStackTest, AReplyFromAnotherPortOfTheAddressAskedIsAccepted) {
  ReplyScript other_port = ReplyScript::Primary();
  other_port.from_port = 1123;
  Serve("2001:db8::1", other_port);
  const ProgramResult result = Trace({"-n", "2001:db8::1"});
  EXPECT_EQ(MaskMeasured(result.out).text, "2001:db8::1" + kPrimaryEnd + "\n");
}

TEST_F(DualStackTest, ANameOfBothFamiliesIsTriedIPv4First) {
  // dual.clockhop.test: 192.0.2.21 and 2001:db8::6, the IPv6 one listed
  // first in the hosts file. Both answer; the first tried ends the search.
  Serve("192.0.2.21", ReplyScript::Primary());
  Serve("2001:db8::6", ReplyScript::Primary());
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string label;
    std::size_t inet_requests, inet6_requests;
  } rows[] = {
      {{"dual.clockhop.test"}, "dual.clockhop.test", 1, 0},
      {{"-n", "dual.clockhop.test"}, "192.0.2.21", 1, 0},
      {{"-4", "-n", "dual.clockhop.test"}, "192.0.2.21", 1, 0},
      {{"-6", "-n", "dual.clockhop.test"}, "2001:db8::6", 0, 1},
      {{"-6", "dual.clockhop.test"}, "dual.clockhop.test", 0, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const std::size_t inet_before = server.Requests("192.0.2.21").size();
    const std::size_t inet6_before = server.Requests("2001:db8::6").size();
    const ProgramResult result = RunClockhop(row.args, 30);
    EXPECT_EQ(MaskMeasured(result.out).text, row.label + kPrimaryEnd + "\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(server.Requests("192.0.2.21").size() - inet_before, row.inet_requests);
    EXPECT_EQ(server.Requests("2001:db8::6").size() - inet6_before, row.inet6_requests);
  }
}

TEST_F(DualStackTest, NoAddressOfTheAllowedFamilyIsAHostNotFound) {
  ASSERT_TRUE(server.Start());
  struct Row {
    std::vector<std::string> args;
    std::string host;
    int status;
  } rows[] = {
      {{"-4", "aaaa-only.clockhop.test"}, "aaaa-only.clockhop.test", 2},
      {{"-4", "2001:db8::1"}, "2001:db8::1", 2},
      {{"-6", "hop1.clockhop.test"}, "hop1.clockhop.test", 2},
      {{"-6", "192.0.2.1"}, "192.0.2.1", 2},
      {{"[192.0.2.1]"}, "[192.0.2.1]", 2},
      {{"2001:db8::1::1"}, "2001:db8::1::1", 2},
      // A monitoring check that cannot start says "unknown".
      {{"-w", "1", "-6", "hop1.clockhop.test"}, "hop1.clockhop.test", 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ProgramResult result = RunClockhop(row.args, 30);
    const std::string message = "can't find host " + row.host;
    if (row.status == 3) {
      // The check's standard error stays empty: the message follows its line.
      EXPECT_EQ(result.out, "CLOCKHOP UNKNOWN - " + message + "\n" + message + "\n");
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(MaskLogLines(result.err), "<stamp> clockhop[<pid>]: " + message + "\n\n");
    }
    EXPECT_EQ(result.status, row.status);
  }
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(DualStackTest, SilentAddressesOfANameTimeOutInTurnUntilOneAnswers) {
  // three.clockhop.test: 192.0.2.22, 192.0.2.23, then 2001:db8::7. Each
  // silent address gets its attempts and its time-out line.
  ReplyScript silent;
  silent.answer = Answer::kIgnore;
  Serve("192.0.2.22", silent);
  Serve("192.0.2.23", silent);
  Serve("2001:db8::7", ReplyScript::Synchronised(HopAddress(1), 2));
  Serve(HopAddress(1), ReplyScript::Primary());
  ProgramResult result = Trace({"-n", "-r", "2", "-t", "0.2", "three.clockhop.test"});
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"192.0.2.22: \t*Timeout*", "192.0.2.23: \t*Timeout*",
                       "2001:db8::7: stratum 2, offset <offset>, synch distance 0.03125",
                       HopAddress(1) + kPrimaryEnd}));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(server.Requests("192.0.2.22").size(), 2u);
  EXPECT_EQ(server.Requests("192.0.2.23").size(), 2u);
  EXPECT_EQ(server.Requests("2001:db8::7").size(), 1u);
  // Two silent addresses, two attempts of 0.2 s each.
  EXPECT_GE(result.seconds, 4 * 0.2);
  EXPECT_LT(result.seconds, 4 * 0.2 + kRunMarginSeconds);

  // The verbose form names each silent address; names without -n.
  result = RunClockhop({"-v", "-r", "1", "-t", "0.2", "three.clockhop.test"}, 30);
  const std::string out = MaskMeasured(MaskLogLines(result.out)).text;
  EXPECT_EQ(out.rfind(kVersionNotice + "three.clockhop.test:\t*Timeout*\n" +
                          "three.clockhop.test:\t*Timeout*\nserver 2001:db8::7, port 123\n",
                      0),
            0u)
      << out;

  // The addresses count as one server for -m: -m 1 still reaches the
  // answering one, and ends the walk there.
  const std::size_t upstream_before = server.Requests(HopAddress(1)).size();
  result = RunClockhop({"-n", "-m", "1", "-r", "1", "-t", "0.2", "three.clockhop.test"}, 30);
  EXPECT_EQ(MaskMeasured(result.out).text,
            JoinLines({"192.0.2.22: \t*Timeout*", "192.0.2.23: \t*Timeout*",
                       "2001:db8::7: stratum 2, offset <offset>, synch distance 0.03125"}));
  EXPECT_EQ(server.Requests(HopAddress(1)).size(), upstream_before);

  // Once the answering address has been tried, the search is over: with
  // the IPv6 address left out, every address is silent.
  result = RunClockhop({"-4", "-r", "1", "-t", "0.2", "three.clockhop.test"}, 30);
  EXPECT_EQ(result.out, "three.clockhop.test: \t*Timeout*\nthree.clockhop.test: \t*Timeout*\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(DualStackTest, ALiteralIsOneAddressAndTheFirstAnsweringAddressEndsTheSearch) {
  Serve("192.0.2.21", ReplyScript::Primary());
  ReplyScript silent;
  silent.answer = Answer::kIgnore;
  Serve("2001:db8::6", silent);
  ProgramResult result = Trace({"-n", "-r", "1", "-t", "0.2", "dual.clockhop.test"});
  EXPECT_EQ(MaskMeasured(result.out).text, "192.0.2.21" + kPrimaryEnd + "\n");
  EXPECT_EQ(server.Requests("2001:db8::6").size(), 0u);
  result = RunClockhop({"-n", "-r", "1", "-t", "0.2", "2001:db8::6"}, 30);
  EXPECT_EQ(result.out, "2001:db8::6: \t*Timeout*\n");
  EXPECT_EQ(server.Requests("192.0.2.21").size(), 1u);
}

}  // namespace
}  // namespace clockhop::testing
