// Whole runs of vfgen: the command line, the bytes it writes, the sets read back through the
// symmetrizer's own reader, a run of ZOL2_SYMMETRIZATION on them, and the accuracy that the
// symmetrizer exists for.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "support.h"

namespace vfgen::testing {
namespace {

const std::string vfgen_program = VFGEN_BINARY;
const std::string symmetrizer_program = SYMMETRIZER_BINARY;

// A temporary folder removed at the end of the test.
struct Folder {
  std::string path = fresh_folder("case");
  ~Folder() { std::filesystem::remove_all(path); }
};

// Every file of a set: the area file and files reciprocity files.
std::vector<std::string> set_files(const std::string& prefix, int32_t files) {
  std::vector<std::string> names{prefix + "_area_0.scratch"};
  for (int32_t f = 0; f < files; ++f) names.push_back(prefix + "_rcp_" + std::to_string(f) + ".scratch");
  return names;
}

TEST(CommandLine, BadUsageEndsWithStatus2AndNoOutput) {
  Folder folder;
  const std::string p = folder.path + "/c";
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{}, "the first argument must be the mode"},
      {{"sphere", "--prefix", p}, "the first argument must be the mode"},
      {{"box"}, "--prefix is required"},
      {{"box", "--prefix", p, "--size", "1x1"}, "--size needs three values joined by x"},
      {{"box", "--prefix", p, "--size", "1x0x1"}, "--size needs three positive edge lengths"},
      {{"box", "--prefix", p, "--patches-per-edge", "2x3"}, "--patches-per-edge needs three values joined by x"},
      {{"box", "--prefix", p, "--patches", "4", "--patches-per-edge", "2x3x4"}, "not both"},
      {{"box", "--prefix", p, "--rays"}, "--rays needs a value"},
      {{"box", "--prefix", p, "--rays", "0"}, "--rays must be an integer from 1"},
      {{"box", "--prefix", p, "--rays", "10k"}, "--rays must be an integer"},
      {{"box", "--prefix", p, "--lost", "0.6"}, "--lost must be a number from 0 to 0.5"},
      {{"box", "--prefix", p, "--opening", "6:0,0,1,1"}, "with a face from 0 to 5"},
      {{"box", "--prefix", p, "--opening", "5:0.1,0,0.5,0.5"}, "U0 = 0.1 is not on a patch boundary of face 5"},
      {{"box", "--prefix", p, "--opening", "5:0.5,0,0.5,0.5"}, "U0 < U1"},
      {{"box", "--prefix", p, "--opening", "5:0,0,0.5,0.5", "--opening", "0:0,0,1,1", "--opening", "5:0.375,0.375,1,1"},
       "--opening 5:0.375,0.375,1,1 overlaps --opening 5:0,0,0.5,0.5"},
      {{"box", "--prefix", p, "--exact", p}, "--exact must differ from --prefix"},
      {{"box", "--prefix", p, "--per-row", "3"}, "--per-row is not an option of box mode"},
      {{"random", "--prefix", p}, "--rows is required"},
      {{"random", "--prefix", p, "--rows", "10", "--locality", "diagonal"}, "--locality must be random or banded"},
      {{"random", "--prefix", p, "--rows", "10", "--rays", "5"}, "--rays is not an option of random mode"},
      {{"random", "--prefix", p, "--rows", "10", "--perturbation", "0.5"}, "--perturbation must be below 0.5"},
  };
  for (const Case& c : cases) {
    const RunResult result = run_program(vfgen_program, c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_EQ(result.out, "") << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Usage: vfgen box"), std::string::npos) << c.message;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder.path)) << "a refused command line wrote files";
}

// A missing folder of either set ends the run with status 1 before anything is written.
TEST(CommandLine, MissingFolderEndsWithStatus1) {
  Folder folder;
  const std::string here = folder.path + "/c", missing = folder.path + "/missing/c";
  const std::vector<std::string> cases[] = {{"--prefix", missing}, {"--prefix", here, "--exact", missing}};
  for (const auto& prefixes : cases) {
    std::vector<std::string> args{"box", "--patches", "2"};
    args.insert(args.end(), prefixes.begin(), prefixes.end());
    const RunResult result = run_program(vfgen_program, args);
    EXPECT_EQ(result.status, 1) << prefixes.back();
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("vfgen: cannot create " + missing + "_area_0.scratch\nvfgen: folder " + folder.path +
                              "/missing does not exist"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(std::filesystem::is_empty(folder.path)) << "files written before the folder was checked";
  }
}

// Openings on several faces and touching ones on one face are all open; the exact set still closes.
TEST(CommandLine, SeveralOpenings) {
  Folder folder;
  const std::string p = folder.path + "/c", e = folder.path + "/e";
  const RunResult result = run_program(vfgen_program, {"box", "--prefix", p, "--exact", e, "--patches", "4", "--rays",
                                                       "20", "--files", "2", "--opening", "5:0,0,0.5,0.25",
                                                       "--opening", "5:0.5,0,1,0.25", "--opening", "0:0.25,0.5,0.75,1"});
  ASSERT_EQ(result.status, 0) << result.err;
  const int32_t rows = 6 * 16 - 2 - 2 - 4;
  EXPECT_EQ(result.out.rfind("vfgen box: " + std::to_string(rows) + " rows, ", 0), 0u) << result.out;
  const zol2sym::Matrix exact = load_set(e, 2);
  EXPECT_EQ(exact.nrows, rows);
  EXPECT_LT(closure_error(exact), 1e-9);  // the extra terms hold the view through every opening
}

TEST(CommandLine, SummaryLines) {
  Folder folder;
  const std::string p = folder.path + "/c", e = folder.path + "/e";
  const RunResult box = run_program(vfgen_program, {"box", "--prefix", p, "--patches", "2", "--rays", "50", "--exact", e,
                                                    "--files", "3"});
  EXPECT_EQ(box.status, 0) << box.err;
  EXPECT_TRUE(std::regex_match(box.out, std::regex("vfgen box: 24 rows, [0-9]+ entries in 3 files under " + p +
                                                   "; exact: 480 entries under " + e + "\n")))
      << box.out;
  const RunResult random = run_program(vfgen_program, {"random", "--prefix", p, "--rows", "1000", "--per-row", "6"});
  EXPECT_EQ(random.status, 0) << random.err;
  EXPECT_TRUE(std::regex_match(random.out, std::regex("vfgen random: 1000 rows, [0-9]+ entries in 4 files under " + p + "\n")))
      << random.out;
}

// Same seed, same bytes, whatever the thread count; another seed, other bytes.
TEST(Determinism, SameSeedSameBytes) {
  Folder folder;
  const std::string d = folder.path;
  struct Run {
    std::vector<std::string> args;
    std::string prefix;
  };
  const std::vector<std::string> box{"box", "--size", "1x2x1.5", "--patches-per-edge", "3x4x2", "--rays", "300",
                                     "--opening", "1:0.5,0,1.5,1.5", "--lost", "0.05", "--files", "3"};
  const std::vector<std::string> random{"random", "--rows", "5000", "--per-row", "8", "--perturbation", "0.02",
                                        "--files", "3"};
  auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Run runs[] = {
      {with(box, {"--prefix", d + "/a", "--threads", "1", "--exact", d + "/ax"}), d + "/a"},
      {with(box, {"--prefix", d + "/b", "--threads", "2", "--exact", d + "/bx"}), d + "/b"},
      {with(box, {"--prefix", d + "/c", "--threads", "2", "--seed", "2"}), d + "/c"},
      {with(random, {"--prefix", d + "/r"}), d + "/r"},
      {with(random, {"--prefix", d + "/s"}), d + "/s"},
      {with(random, {"--prefix", d + "/t", "--seed", "2"}), d + "/t"},
  };
  for (const Run& run : runs) ASSERT_EQ(run_program(vfgen_program, run.args).status, 0) << run.prefix;
  auto same = [](const std::string& x, const std::string& y) {
    const auto a = set_files(x, 3), b = set_files(y, 3);
    for (size_t k = 0; k < a.size(); ++k) {
      if (read_file(a[k]) != read_file(b[k])) return false;
    }
    return true;
  };
  EXPECT_TRUE(same(d + "/a", d + "/b"));
  EXPECT_TRUE(same(d + "/ax", d + "/bx"));
  EXPECT_FALSE(same(d + "/a", d + "/c"));
  EXPECT_TRUE(same(d + "/r", d + "/s"));
  EXPECT_FALSE(same(d + "/r", d + "/t"));
}

// Checks that hold for every set: view-factor signs, no diagonal, partners for every entry, rows
// split unevenly over the files.
void expect_solver_like(const zol2sym::Matrix& m, const std::string& what) {
  zol2sym::ReciprocityIndex index;
  index_set(m, index);  // a missing partner ends the process: "reciprocity error"
  for (int32_t i = 0; i < m.nrows; ++i) {
    EXPECT_LE(m.row_extra[i], 0.0) << what << " row " << i;
    EXPECT_GT(m.row_area[i], 0.0) << what << " row " << i;
    for (uint64_t k = m.row_ptr[i]; k < m.row_ptr[i + 1]; ++k) {
      EXPECT_NE(m.col_idx[k], i) << what;
      EXPECT_LE(m.values[k], 0.0) << what;
    }
  }
  bool uneven = false;
  for (int32_t f = 1; f < m.n_procs; ++f) uneven |= m.rows_per_file[f] != m.rows_per_file[0];
  EXPECT_TRUE(uneven) << what;
}

TEST(Sets, PassTheSymmetrizerReader) {
  Folder folder;
  const std::string d = folder.path;
  ASSERT_EQ(run_program(vfgen_program, {"box", "--prefix", d + "/c", "--exact", d + "/e", "--size", "1x1x2",
                                        "--patches-per-edge", "4x4x6", "--opening", "4:0.25,0.25,0.75,1", "--rays",
                                        "200", "--files", "4"})
                .status,
            0);
  ASSERT_EQ(run_program(vfgen_program, {"random", "--prefix", d + "/r", "--rows", "20000", "--per-row", "12",
                                        "--locality", "random", "--perturbation", "0.02", "--files", "5"})
                .status,
            0);
  ASSERT_EQ(run_program(vfgen_program, {"random", "--prefix", d + "/b", "--rows", "20000", "--per-row", "12",
                                        "--locality", "banded", "--files", "5"})
                .status,
            0);
  const zol2sym::Matrix ray_cast = load_set(d + "/c", 4);
  const zol2sym::Matrix exact = load_set(d + "/e", 4);
  const int32_t rows = 2 * (16 + 24 + 24) - 2 * 3;  // the opening takes 2 x 3 patches of face 4
  EXPECT_EQ(ray_cast.nrows, rows);
  EXPECT_EQ(exact.nrows, rows);
  expect_solver_like(ray_cast, "ray-cast set");
  expect_solver_like(exact, "exact set");
  expect_solver_like(load_set(d + "/r", 5), "random set");
  expect_solver_like(load_set(d + "/b", 5), "banded set");

  // The exact set holds every pair on different faces; the ray-cast set the pairs hit either way,
  // a zero standing for the direction never hit.
  uint64_t zeros = 0;
  for (int32_t i = 0; i < rows; ++i) {
    for (uint64_t k = ray_cast.row_ptr[i]; k < ray_cast.row_ptr[i + 1]; ++k) {
      EXPECT_LT(entry(exact, i, ray_cast.col_idx[k]), 0.0) << "ray-cast entry outside the exact pattern";
      if (ray_cast.values[k] == 0.0) {
        ++zeros;
        EXPECT_LT(entry(ray_cast, ray_cast.col_idx[k], i), 0.0) << "a stored pair never hit in either direction";
      }
    }
  }
  EXPECT_GT(zeros, 0u);
  EXPECT_LT(ray_cast.terms, exact.terms);
  EXPECT_EQ(exact.terms, static_cast<uint64_t>(rows) * rows - (24 * 24 * 4 + 16 * 16 + 10 * 10));
  EXPECT_LT(closure_error(exact), 1e-9);
}

TEST(Sets, SymmetrizerRunsOnABoxCase) {
  Folder folder;
  const std::string p = folder.path + "/c";
  ASSERT_EQ(run_program(vfgen_program, {"box", "--prefix", p, "--patches", "3", "--rays", "500", "--lost", "0.02",
                                        "--files", "3"})
                .status,
            0);
  const RunResult run = run_program(symmetrizer_program, {p, "3", "2", "0"});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("nrows 54 terms "), std::string::npos) << run.out;
  EXPECT_EQ(read_file(p + "_sym.scratch"), std::string("\x00\x00\x00\x00\x00\x00\x59\x40", 8));
  for (int f = 0; f < 3; ++f) {
    const std::string suffix = "_" + std::to_string(f) + ".scratch";
    EXPECT_EQ(read_file(p + "_sym" + suffix).size(), read_file(p + "_rcp" + suffix).size());
  }
}

// The reason the symmetrizer exists: closure and reciprocity hold for the exact answer, so
// enforcing them brings the ray-cast view factors closer to it.
TEST(Accuracy, SymmetrizedSetIsCloserToTheExactAnswer) {
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"--patches", "3", "--rays", "400"}},
      {{"--size", "2x1x1", "--patches-per-edge", "4x2x2", "--opening", "1:0,0,1,0.5", "--rays", "1000", "--lost",
        "0.05"}},
  };
  for (const Case& c : cases) {
    Folder folder;
    std::vector<std::string> args{"box", "--prefix", folder.path + "/c", "--exact", folder.path + "/e", "--files", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run_program(vfgen_program, args).status, 0);
    const zol2sym::Matrix exact = load_set(folder.path + "/e", 2);
    zol2sym::Matrix set = load_set(folder.path + "/c", 2);
    const double raw = rms_view_factor_error(set, exact);
    symmetrize(set, 2);
    const double symmetrized = rms_view_factor_error(set, exact);
    EXPECT_LT(symmetrized, 0.9 * raw) << c.args[1];
    std::printf("RMS view-factor error %s %s: raw %.3e, symmetrized %.3e\n", c.args[0].c_str(), c.args[1].c_str(), raw,
                symmetrized);
  }
}

}  // namespace
}  // namespace vfgen::testing
