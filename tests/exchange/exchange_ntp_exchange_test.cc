// The arithmetic of an accepted reply, through ReceiveBuf with datagrams put
// together here: which packet field is which of t1..t4, the offset and delay
// it gives, and the two refusals that leave no line.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "cli/settings.h"
#include "common/process_state.h"
#include "exchange/ntp_exchange.h"
#include "net/clock_precision.h"
#include "net/recv_buffer.h"
#include "ntp/error_bound.h"
#include "ntp/server_record.h"
#include "report/hop_report.h"
#include "walk/walk_rule.h"

namespace clockhop {
namespace {

using testing::ProcessStateTest;

void Put32(RecvBuffer& buffer, std::size_t at, std::uint32_t value) {
  const std::uint32_t wire = htonl(value);
  std::memcpy(buffer.packet.data() + at, &wire, 4);
}

void PutTime(RecvBuffer& buffer, std::size_t at, NtpTimestamp value) {
  Put32(buffer, at, value.seconds);
  Put32(buffer, at + 4, value.fraction);
}

constexpr NtpTimestamp Seconds(std::int32_t seconds) {
  return {static_cast<std::uint32_t>(seconds), 0};
}

struct Exchange {
  NtpTimestamp t1, t2, t3, t4;  // t1 and t4 as the program read its clock
  // As the kernel stamped the send and the arrival; zero when it did not.
  NtpTimestamp kernel_t1{}, kernel_t4{};
  NtpTimestamp org{};  // the reply's originate time when not t1
};

class ReceiveBufTest : public ProcessStateTest {
 protected:
  void SetUp() override {
    ProcessStateTest::SetUp();
    record_ = {};
    auto* address = reinterpret_cast<sockaddr_in*>(&record_.address);
    address->sin_family = AF_INET;
    address->sin_port = htons(123);
    address->sin_addr.s_addr = htonl(0xC0000201);  // 192.0.2.1
  }

  // A stratum-1 reply to the request sent at t1; returns what ReceiveBuf
  // returned, with its debug lines and, when it accepted the reply, the
  // hop's report in `out`.
  int Receive(const Exchange& times, std::string& out) {
    // The request that left at t1, as the exchange notes each one.
    record_.xmt = times.t1;
    record_.kernel_xmt = times.kernel_t1;
    record_.sent[0] = {times.t1, times.kernel_t1};
    record_.sent_count = 1;
    RecvBuffer buffer{};
    buffer.source_address = record_.address;
    buffer.receive_length = 48;
    buffer.receive_time = times.t4;
    buffer.kernel_receive_time = times.kernel_t4;
    buffer.packet[0] = 0x24;  // leap 0, version 4, server
    buffer.packet[1] = 1;
    buffer.packet[3] = 0xEC;  // precision -20
    std::memcpy(buffer.packet.data() + 12, "GPS", 4);
    PutTime(buffer, 16, {times.t1.seconds - 64, 0});
    PutTime(buffer, 24, IsZero(times.org) ? times.t1 : times.org);
    PutTime(buffer, 32, times.t2);
    PutTime(buffer, 40, times.t3);
    ::testing::internal::CaptureStdout();
    const int accepted = ReceiveBuf(settings, record_, buffer);
    if (accepted != 0)
      ReportHop(settings, record_, {AnsweredState(record_), WalkEnd::kPrimary}, stdout);
    std::fflush(stdout);
    out = ::testing::internal::GetCapturedStdout();
    return accepted;
  }

  Settings settings;
  ServerRecord record_;
};

TEST_F(ReceiveBufTest, OffsetAndDelayOfAcceptedReplies) {
  struct Row {
    const char* name;
    Exchange times;
    NtpTimestamp offset;
    std::uint32_t delay;       // 16.16
    std::int64_t exact_delay;  // 2^-32 s
    const char* offset_text;
  } rows[] = {
      // t1 = 100, t2 = 100.5, t3 = 100.75, t4 = 101: A = -0.25 s, B = 0.5 s.
      {"worked example",
       {{100, 0}, {100, 0x80000000u}, {100, 0xC0000000u}, {101, 0}},
       {0, 0x20000000u},
       0x0000C000u,
       0xC0000000,
       "0.125000"},
      // The halving rounds toward minus infinity.
      {"sum of -2^-32 s",
       {{100, 0}, {100, 0}, {100, 0}, {100, 1}},
       {0xFFFFFFFFu, 0xFFFFFFFFu},
       0,
       1,
       "-0.000000"},
      {"sum of +2^-32 s",
       {{100, 0}, {100, 0}, {100, 1}, {100, 0}},
       {0, 0},
       0xFFFFFFFFu,  // -2^-32 s of delay: the short keeps the sign, drops the rest
       -1,
       "0.000000"},
      // A LAN hop: 7.99 us on the wire (34317 units), 1 us in the server;
      // the short has nothing of it.
      {"delay of 7.99 us",
       {{100, 0}, {100, 20000}, {100, 24295}, {100, 38612}},
       {0, 2841},  // ((20000 - 0) + (24295 - 38612)) / 2, rounded down
       0,
       34317,
       "0.000001"},
      {"a server an hour ahead",
       {{1000, 0}, {4600, 0x40000000u}, {4600, 0x80000000u}, {1000, 0xC0000000u}},
       Seconds(3600),
       0x00008000u,
       0x80000000,
       "3600.000000"},
      {"a server an hour behind",
       {{5000, 0}, {1400, 0}, {1400, 0}, {5000, 0}},
       Seconds(-3600),
       0,
       0,
       "-3600.000000"},
      // The short saturates at +-65536 s, and from 32768 s on it reads
      // negative; the exact delay holds them all.
      {"delay of 70000 s",
       {{10, 0}, {20, 0}, {20, 0}, {70010, 0}},
       Seconds(-34990),
       0x7FFFFFFFu,
       std::int64_t{70000} << 32,
       "-34990.000000"},
      {"delay of 32768 s",
       {{10, 0}, {20, 0}, {20, 0}, {32778, 0}},
       Seconds(-16374),
       0x80000000u,
       std::int64_t{32768} << 32,
       "-16374.000000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    ASSERT_EQ(Receive(row.times, out), 1);
    EXPECT_EQ(record_.offset, row.offset);
    EXPECT_EQ(static_cast<std::uint32_t>(record_.delay), row.delay);
    EXPECT_EQ(record_.exact_delay, row.exact_delay);
    EXPECT_EQ(record_.org, row.times.t3) << "the record keeps the server's send time";
    EXPECT_EQ(out, std::string("stratum 1, offset ") + row.offset_text +
                       ", synch distance 0.00000, refid 'GPS'\n");
  }
}

TEST_F(ReceiveBufTest, KernelTimesTakeThePlaceOfTheClockReadings) {
  // The server runs 1 s ahead; 0.25 s each way and 0.25 s in the server.
  // The kernel sent the request at 100 and received the reply at 100.75;
  // the program read its clock 0.125 s before the send and 0.5 s after the
  // arrival. The reply's org is the clock reading that the request carried.
  const NtpTimestamp read_t1{99, 0xE0000000u}, t2{101, 0x40000000u}, t3{101, 0x80000000u},
      read_t4{101, 0x40000000u};
  const NtpTimestamp kernel_t1{100, 0}, kernel_t4{100, 0xC0000000u}, none{};
  const struct {
    const char* name;
    NtpTimestamp kernel_t1, kernel_t4;
    NtpTimestamp offset;
    std::uint32_t delay;
    std::int64_t exact_delay;
    const char* offset_text;
  } rows[] = {
      {"both kernel times", kernel_t1, kernel_t4, {1, 0}, 0x00008000u, 0x80000000, "1.000000"},
      {"no kernel time: the clock readings",
       none,
       none,
       {0, 0xD0000000u},
       0x00012000u,
       0x120000000,
       "0.812500"},
      {"no arrival stamp", kernel_t1, none, {0, 0xC0000000u}, 0x00010000u, 0x100000000, "0.750000"},
      {"no send stamp", none, kernel_t4, {1, 0x10000000u}, 0x0000A000u, 0xA0000000, "1.062500"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    ASSERT_EQ(Receive({read_t1, t2, t3, read_t4, row.kernel_t1, row.kernel_t4}, out), 1);
    EXPECT_EQ(record_.offset, row.offset);
    EXPECT_EQ(static_cast<std::uint32_t>(record_.delay), row.delay);
    EXPECT_EQ(record_.exact_delay, row.exact_delay);
    EXPECT_EQ(record_.xmt, read_t1) << "the request's own transmit time stays";
    EXPECT_EQ(out, std::string("stratum 1, offset ") + row.offset_text +
                       ", synch distance 0.00000, refid 'GPS'\n");
  }
  // The originate test compares the reply with what the request carried,
  // never with the kernel's time of the send.
  std::string out;
  record_.offset = {7, 7};
  settings.debug_level = 1;
  EXPECT_EQ(Receive({read_t1, t2, t3, read_t4, kernel_t1, kernel_t4, kernel_t1}, out), 0);
  EXPECT_EQ(out, "ReceiveBuf(192.0.2.1, 192.0.2.1)\nreceive: pkt.org and peer.xmt differ\n");
  EXPECT_EQ(record_.offset, (NtpTimestamp{7, 7}));
}

// A round trip shorter than nothing comes from a clock stepped between t2
// and t3 (or ours between t1 and t4), never from a network: beyond what the
// two clocks' reading precisions allow, the reply is refused, and its
// offset (half the step) is not taken.
TEST_F(ReceiveBufTest, ANegativeDelayBeyondThePrecisionsIsRefused) {
  // The reply's precision is -20; this host's as measured.
  const auto allowance =
      static_cast<std::int64_t>(PrecisionLength(-20) + PrecisionLength(LocalClockPrecision()));
  const auto at = [](std::int64_t units) {
    return NtpTimestamp{static_cast<std::uint32_t>(100 + units / (std::int64_t{1} << 32)),
                        static_cast<std::uint32_t>(units % (std::int64_t{1} << 32))};
  };
  struct Row {
    const char* name;
    std::int64_t delay;  // 2^-32 s
    int accepted;
  } rows[] = {
      {"delay zero", 0, 1},
      {"as negative as the precisions allow", -allowance, 1},
      {"one unit beyond", -allowance - 1, 0},
      {"a forward step of 2.5 s between t2 and t3", -(std::int64_t{5} << 31), 0},
      {"a step of 70000 s", -70000 * (std::int64_t{1} << 32), 0},
  };
  settings.debug_level = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    record_ = {};
    SetUp();
    std::string out;
    // t1 = t4 = 100 s; the server held the request for -delay.
    const Exchange times{{100, 0}, at(0), at(-row.delay), {100, 0}};
    EXPECT_EQ(Receive(times, out), row.accepted);
    if (row.accepted == 0) {
      EXPECT_EQ(out,
                "ReceiveBuf(192.0.2.1, 192.0.2.1)\n"
                "receive: negative delay: a clock stepped during the exchange\n");
      EXPECT_EQ(record_.refused_replies, 1);
      EXPECT_STREQ(record_.refused_reason, "negative delay: a clock stepped during the exchange");
    }
  }
}

TEST_F(ReceiveBufTest, SilentRefusalsKeepTheDecodedHeaderOnly) {
  struct Row {
    const char* name;
    Exchange times;
  } rows[] = {
      {"zero receive time", {{100, 0}, {0, 0}, {100, 0}, {100, 0}}},
      {"transmit before receive", {{100, 0}, {100, 1}, {100, 0}, {100, 0}}},
      {"transmit a second before receive", {{100, 0}, {101, 0}, {100, 0xFFFFFFFFu}, {101, 0}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    record_.offset = {7, 7};
    record_.delay = 7;
    record_.exact_delay = 7;
    std::string out;
    EXPECT_EQ(Receive(row.times, out), 0);
    EXPECT_EQ(out, "") << "no report and no line";
    EXPECT_EQ(record_.stratum, 1) << "the header is decoded before the times are tested";
    EXPECT_EQ(record_.org, row.times.t3);
    EXPECT_EQ(record_.offset, (NtpTimestamp{7, 7})) << "offset untouched";
    EXPECT_EQ(record_.delay, 7) << "delay untouched";
    EXPECT_EQ(record_.exact_delay, 7) << "exact delay untouched";
  }
}

}  // namespace
}  // namespace clockhop
