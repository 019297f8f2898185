// Reference ids that no server's address can be (0.0.0.0/8 but the zero
// id, multicast 224.0.0.0/4, reserved 240.0.0.0/4 with the broadcast
// address) end the walk at the hop that names them: its line says so, the
// verbose block shows the id in hex, and no request is sent for it.
#include <gtest/gtest.h>

#include <cstdio>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

using NoAddressTest = E2eTest;

TEST_F(NoAddressTest, NoRequestLeavesForAnIdThatIsNoAddress) {
  const std::array<std::uint8_t, 4> ids[] = {
      {0, 0, 0, 1},   {0, 255, 255, 255},   {224, 0, 0, 1},       {239, 255, 255, 255},
      {240, 0, 0, 0}, {255, 255, 255, 254}, {255, 255, 255, 255}, {0xe1, 0xb2, 0xc2, 0x9d},
  };
  for (const auto& id : ids) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02x%02x%02x%02x", id[0], id[1], id[2], id[3]);
    SCOPED_TRACE(hex);
    FakeNtpServer fresh;
    ReplyScript script = ReplyScript::Synchronised(HopAddress(2), 3);
    script.refid = id;
    ASSERT_TRUE(fresh.Serve(HopAddress(1), script)) << fresh.Error();
    ASSERT_TRUE(fresh.Start());
    ProgramResult result = RunClockhop({"-d", "-n", HopAddress(1)}, 30);
    const std::string end = "stratum 3, offset <offset>, synch distance 0.03125, refid " +
                            std::string(hex) + " is no address\n";
    const std::string out = MaskMeasured(result.out).text;
    EXPECT_EQ(out.compare(out.size() - end.size(), end.size(), end), 0) << out;
    std::size_t sends = 0;
    for (std::size_t at = out.find("DoTransmit("); at != std::string::npos;
         at = out.find("DoTransmit(", at + 1)) {
      ++sends;
    }
    EXPECT_EQ(sends, 1u) << "only the request to hop 1\n" << out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    result = RunClockhop({"-v", HopAddress(1)}, 30);
    EXPECT_NE(result.out.find("\nrefid " + std::string(hex) + " delay "), std::string::npos)
        << result.out;
    EXPECT_EQ(fresh.Requests().size(), 2u);
  }
}

}  // namespace
}  // namespace clockhop::testing
