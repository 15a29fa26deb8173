// Whole runs of the tools: help and usage errors of vfgen, vfcheck and make_case, and vfcheck's
// limits, which let a script gate on a set's quality.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using zol2sym::testing::TestMatrix;

using zol2sym::testing::RunResult;

// Runs program with args (no shell), its two output streams captured apart.
RunResult run_tool(const std::string& program, const std::vector<std::string>& args) {
  return zol2sym::testing::run_program_apart({"", program}, args);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --help and -h print the help on standard output with status 0; a usage error still prints the
// usage on standard error with status 2.
TEST(Tools, HelpOnStandardOutputUsageErrorsOnStandardError) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {VFGEN_BINARY, {"--help"}, 0},
      {VFGEN_BINARY, {"-h"}, 0},
      {VFGEN_BINARY, {"box", "--patches", "2", "--help"}, 0},
      {VFGEN_BINARY, {"box", "--patches"}, 2},
      {VFGEN_BINARY, {}, 2},
      {VFCHECK_BINARY, {"--help"}, 0},
      {VFCHECK_BINARY, {"-h"}, 0},
      {VFCHECK_BINARY, {"prefix"}, 2},
      {VFCHECK_BINARY, {"prefix", "1", "--max-closure", "-1"}, 2},
      {VFCHECK_BINARY, {"prefix", "1", "--max-reciprocity", "nan"}, 2},
      {VFCHECK_BINARY, {"prefix", "1", "--max-reciprocity", "0.1x"}, 2},
      {MAKE_CASE_BINARY, {"--help"}, 0},
      {MAKE_CASE_BINARY, {"-h"}, 0},
      {MAKE_CASE_BINARY, {"prefix", "10"}, 2},
  };
  for (const Case& c : cases) {
    const std::string program = c.program;
    const std::string name = program.substr(program.rfind('/') + 1);
    const std::string what = name + (c.args.empty() ? "" : " " + c.args.back());
    const RunResult result = run_tool(program, c.args);
    EXPECT_EQ(result.status, c.status) << what;
    const std::string& usage_stream = c.status == 0 ? result.out : result.err;
    const std::string& quiet_stream = c.status == 0 ? result.err : result.out;
    EXPECT_TRUE(contains(usage_stream, "Usage: " + name + " ")) << what << ":\n" << usage_stream;
    EXPECT_EQ(quiet_stream, "") << what;
    if (c.status == 0) {
      EXPECT_TRUE(contains(result.out, name + " --help")) << what << ": the usage, not the help";
    }
  }
}

// --version prints the release and the license's notice on standard output with status 0, also
// after other options, and ends the run there.
TEST(Tools, VersionNamesTheReleaseAndTheLicense) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {VFGEN_BINARY, {"--version"}},
      {VFGEN_BINARY, {"box", "--patches", "2", "--version"}},
      {VFCHECK_BINARY, {"--version"}},
      {VFCHECK_BINARY, {"--json", "--version", "prefix", "1"}},
  };
  for (const Case& c : cases) {
    const std::string program = c.program;
    const std::string name = program.substr(program.rfind('/') + 1);
    SCOPED_TRACE(name + " " + c.args.front());
    const RunResult result = run_tool(program, c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(zol2sym::testing::version_text_fault(result.out, name), "");
  }
}

// Closure error 0.25 in row 1 (e = 1, area 1.25); reciprocity error 0.25 in pair (0, 2)
// (-0.5 against -0.375); every other row closes and every other pair is equal.
TestMatrix quarter_off() {
  TestMatrix m;
  m.add_row({{1, -0.25}, {2, -0.5}}, -0.25, 1.0);
  m.add_row({{0, -0.25}, {2, -0.5}}, -0.25, 1.25);
  m.add_row({{0, -0.375}, {1, -0.5}}, -0.125, 1.0);
  return m;
}

// The limits end a run with status 1 after the report when the set exceeds one of them, or when a
// measure it needs cannot be taken (a missing partner, a non-finite number), naming the limit on
// standard error.
TEST(Limits, StatusOneWhenTheSetIsWorse) {
  const std::string dir = zol2sym::testing::fresh_folder("vfcheck-limits");
  TestMatrix unpaired;  // (0, 1) has no partner in row 1
  unpaired.add_row({{1, -0.5}}, -0.5, 1.0);
  unpaired.add_row({}, -1.0, 1.0);
  TestMatrix not_finite = quarter_off();
  not_finite.values[1] = std::numeric_limits<double>::quiet_NaN();  // row 0 and pair (0, 2)
  zol2sym::testing::write_case(dir + "/quarter", quarter_off(), {2, 1});
  zol2sym::testing::write_case(dir + "/unpaired", unpaired, {2});
  zol2sym::testing::write_case(dir + "/nan", not_finite, {3});
  struct Case {
    std::string set;
    int32_t files;
    std::vector<std::string> limits;
    int status;
    std::vector<std::string> messages;  // on standard error, in order
  };
  const Case cases[] = {
      {"quarter", 2, {}, 0, {}},
      {"quarter", 2, {"--max-closure", "0.25", "--max-reciprocity", "0.25"}, 0, {}},
      {"quarter", 2, {"--max-closure", "0.2499"}, 1,
       {"vfcheck: closure error 2.500e-01 exceeds --max-closure 0.2499\n"}},
      {"quarter", 2, {"--max-reciprocity", "0.2499", "--max-closure", "1"}, 1,
       {"vfcheck: reciprocity error 2.500e-01 exceeds --max-reciprocity 0.2499\n"}},
      {"quarter", 2, {"--max-closure", "0.1", "--max-reciprocity", "0.1"}, 1,
       {"vfcheck: closure error 2.500e-01 exceeds --max-closure 0.1\n",
        "vfcheck: reciprocity error 2.500e-01 exceeds --max-reciprocity 0.1\n"}},
      {"unpaired", 1, {"--max-closure", "0"}, 0, {}},
      {"unpaired", 1, {"--max-reciprocity", "1"}, 1,
       {"vfcheck: --max-reciprocity 1 not met: entries without a stored partner: 1\n"}},
      {"nan", 1, {}, 0, {}},
      {"nan", 1, {"--max-closure", "1"}, 1, {"vfcheck: --max-closure 1 not met: rows holding non-finite numbers: 1\n"}},
      {"nan", 1, {"--max-reciprocity", "1"}, 1,
       {"vfcheck: --max-reciprocity 1 not met: pairs holding non-finite numbers: 1\n"}},
  };
  for (const Case& c : cases) {
    for (const bool json : {false, true}) {
      std::vector<std::string> args{dir + "/" + c.set, std::to_string(c.files)};
      if (json) args.push_back("--json");
      args.insert(args.end(), c.limits.begin(), c.limits.end());
      std::string what = c.set;
      for (const std::string& a : args) what += " " + a;
      const RunResult result = run_tool(VFCHECK_BINARY, args);
      EXPECT_EQ(result.status, c.status) << what << "\n" << result.err;
      EXPECT_TRUE(contains(result.out, json ? "\"closure\": {" : "closure error      : max"))
          << what << ": no report\n" << result.out;
      size_t at = 0;
      for (const std::string& message : c.messages) {
        at = result.err.find(message, at);
        EXPECT_NE(at, std::string::npos) << what << ": " << message << "not in\n" << result.err;
      }
      if (c.messages.empty()) {
        EXPECT_EQ(result.err, "") << what;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
