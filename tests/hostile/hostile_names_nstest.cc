// Names a resolver can return that no one would choose: 263 characters, and
// bytes outside ASCII (UTF-8 and raw Latin-1) or printf conversions in them
// (tests/rig/hosts.d/40-hostile.hosts). A chain runs through them: each
// name is shown cut to the 79 characters of a text slot, its bytes as they
// are, in the hop labels and in the verbose reference identifiers, and a
// name given as the server is looked up like any other.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_rig.h"

namespace clockhop::testing {
namespace {

struct HostileName {
  std::string address;
  std::string name;
};

// The names in the order of the hosts file, read from it.
std::vector<HostileName> ReadHostileNames() {
  std::ifstream file(std::string(CLOCKHOP_SOURCE_DIR) + "/tests/rig/hosts.d/40-hostile.hosts",
                     std::ios::binary);
  std::vector<HostileName> names;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    names.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return names;
}

std::string Shown(const std::string& name) {
  return name.substr(0, 79);
}

class HostileNames : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    names = ReadHostileNames();
    ASSERT_EQ(names.size(), 4u);
    ASSERT_GT(names[0].name.size(), 255u);
    // 192.0.2.1 -> every hostile name in turn -> the last one is primary.
    std::string upstream = names[0].address;
    Serve("192.0.2.1", ReplyScript::Synchronised(upstream, 5));
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i + 1 < names.size()) {
        Serve(names[i].address,
              ReplyScript::Synchronised(names[i + 1].address, 4 - static_cast<int>(i)));
      } else {
        Serve(names[i].address, ReplyScript::Primary());
      }
    }
  }

  std::vector<HostileName> names;
};

TEST_F(HostileNames, LabelsAreCutToTheSlotAndKeepTheirBytes) {
  const ProgramResult result = Trace({"-r", "1", "-t", "2", "192.0.2.1"});
  std::vector<std::string> lines = {
      "hop1.clockhop.test: stratum 5, offset <offset>, synch distance "
      "0.03125"};
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    lines.push_back(Shown(names[i].name) + ": stratum " + std::to_string(4 - i) +
                    ", offset <offset>, synch distance 0.03125");
  }
  lines.push_back(Shown(names.back().name) +
                  ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'");
  EXPECT_EQ(MaskMeasured(result.out).text, JoinLines(lines));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
}

TEST_F(HostileNames, VerboseReferenceIdentifiersShowTheNames) {
  const ProgramResult result = Trace({"-v", "-r", "1", "-t", "2", "192.0.2.1"});
  std::vector<std::string> refids;
  std::istringstream lines(MaskMeasured(result.out).text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("refid ", 0) == 0) refids.push_back(line);
  }
  std::vector<std::string> want;
  for (const auto& upstream : names) {
    want.push_back("refid " + Shown(upstream.name) +
                   " delay <delay>, dispersion 0.00000 offset <offset>");
  }
  want.push_back("refid 'GPS' delay <delay>, dispersion 0.00000 offset <offset>");
  EXPECT_EQ(refids, want);
  EXPECT_EQ(result.status, 0);
}

TEST_F(HostileNames, HostileNamesAsTheServerAreLookedUp) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i].address);
    const ProgramResult result = Trace({"-n", "-m", "1", "-r", "1", "-t", "2", names[i].name});
    const std::string report =
        i + 1 < names.size()
            ? "stratum " + std::to_string(4 - i) + ", offset <offset>, synch distance 0.03125"
            : "stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'";
    EXPECT_EQ(MaskMeasured(result.out).text, names[i].address + ": " + report + "\n");
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace clockhop::testing
