// Names a resolver can return that no one would choose: 263 characters, and
// bytes outside ASCII (UTF-8 and raw Latin-1) or printf conversions in them
// (tests/rig/hosts.d/40-hostile.hosts). A chain runs through them: each
// name is shown cut to the 79 characters of a text slot, its bytes as they
// are, in the hop labels and in the verbose reference identifiers, and a
// name given as the server is looked up like any other. Names with the
// controls beyond ASCII (tests/rig/hosts.d/45-control.hosts) show those
// escaped, every byte of them, and the characters that only look like them
// as they are.
#include <fstream>
#include <iterator>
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

// The verbose blocks' "refid" lines of `out`, measured values masked.
std::vector<std::string> RefidLines(const std::string& out) {
  std::vector<std::string> refids;
  std::istringstream lines(MaskMeasured(out).text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("refid ")) refids.push_back(line);
  }
  return refids;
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
    std::vector<std::string> chain = {"192.0.2.1"};
    for (const HostileName& name : names) chain.push_back(name.address);
    ServeChain(chain);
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
  const std::vector<std::string> refids = RefidLines(result.out);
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

struct ControlName {
  std::string address;
  std::string name;   // as the hosts file has it
  std::string shown;  // as the program prints it
};

// The names of 45-control.hosts that hold C1 and bidirectional controls, in
// the order of the chain 192.0.2.1 -> each in turn, the last one primary.
const ControlName kControlNames[] = {
    // Lone C1 bytes, CSI and NEL; U+00C0 is C3 80 and stays.
    {"203.0.113.6",
     "c1-\x9b"
     "2J-\x85-\xc3\x80.clockhop.test",
     "c1-\\x9b"
     "2J-\\x85-\xc3\x80.clockhop.test"},
    // The same controls in UTF-8; U+00A0 (C2 A0) stays.
    {"203.0.113.7",
     "utf8-\xc2\x9b"
     "2J-\xc2\x85-\xc2\xa0.clockhop.test",
     "utf8-\\xc2\\x9b"
     "2J-\\xc2\\x85-\xc2\xa0.clockhop.test"},
    // RLO would show "exe.txt" reversed; PDF, LRI, PDI; U+2014 (E2 80 94)
    // and U+1F600 (F0 9F 98 80) stay.
    {"203.0.113.8",
     "bidi-\xe2\x80\xae"
     "exe.txt\xe2\x80\xac-\xe2\x81\xa6x\xe2\x81\xa9-\xe2\x80\x94\xf0\x9f\x98\x80.clockhop.test",
     "bidi-\\xe2\\x80\\xae"
     "exe.txt\\xe2\\x80\\xac-\\xe2\\x81\\xa6x\\xe2\\x81\\xa9-\xe2\x80\x94\xf0\x9f\x98\x80.clockhop."
     "test"},
};

class ControlNames : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::vector<std::string> chain = {"192.0.2.1"};
    for (const ControlName& name : kControlNames) chain.push_back(name.address);
    ServeChain(chain);
  }
};

TEST_F(ControlNames, LabelsAndReferenceIdentifiersShowTheControlsEscaped) {
  const ProgramResult terse = Trace({"-r", "1", "-t", "2", "192.0.2.1"});
  EXPECT_EQ(MaskMeasured(terse.out).text,
            JoinLines({
                "hop1.clockhop.test: stratum 4, offset <offset>, synch distance 0.03125",
                kControlNames[0].shown + ": stratum 3, offset <offset>, synch distance 0.03125",
                kControlNames[1].shown + ": stratum 2, offset <offset>, synch distance 0.03125",
                kControlNames[2].shown +
                    ": stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'",
            }));
  EXPECT_EQ(terse.err, "");
  EXPECT_EQ(terse.status, 0);

  const ProgramResult verbose = Trace({"-v", "-r", "1", "-t", "2", "192.0.2.1"});
  const std::string tail = " delay <delay>, dispersion 0.00000 offset <offset>";
  EXPECT_EQ(RefidLines(verbose.out), (std::vector<std::string>{
                                         "refid " + kControlNames[0].shown + tail,
                                         "refid " + kControlNames[1].shown + tail,
                                         "refid " + kControlNames[2].shown + tail,
                                         "refid 'GPS'" + tail,
                                     }));
  EXPECT_EQ(verbose.status, 0);
}

TEST_F(ControlNames, ControlNamesAsTheServerAreLookedUpAndShownEscaped) {
  for (std::size_t i = 0; i < std::size(kControlNames); ++i) {
    const ControlName& row = kControlNames[i];
    SCOPED_TRACE(row.address);
    const ProgramResult result = Trace({"-m", "1", "-r", "1", "-t", "2", row.name});
    const std::string report =
        i + 1 < std::size(kControlNames)
            ? "stratum " + std::to_string(3 - i) + ", offset <offset>, synch distance 0.03125"
            : "stratum 1, offset <offset>, synch distance 0.00066, refid 'GPS'";
    EXPECT_EQ(MaskMeasured(result.out).text, row.shown + ": " + report + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
}

}  // namespace
}  // namespace clockhop::testing
