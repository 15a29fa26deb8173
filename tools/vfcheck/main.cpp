// vfcheck [--json | --row LABEL | --heading] [--kind rcp|sym] prefix n_procs
//         [--against prefix2 [--against-kind rcp|sym]] [--max-closure X] [--max-reciprocity Y]
// vfcheck --help
//
// --row prints one line of a comparison table whose heading --heading prints (alone).
// Checks the layout of a set of view-factor scratch files and reports how closed and reciprocal
// it is, and, given a reference set (such as vfgen's exact answer), its view-factor error. The
// limits gate the set after the report: a set that does not meet one ends with status 1.
// Exit status: 0 after the report, 1 on a malformed set or a limit not met, 2 on bad usage.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vfcheck.h"
#include "zol2_version.h"

namespace {

// The command line's forms, printed with a usage error and at the head of the help.
constexpr const char* usage_text =
    "Usage: vfcheck [--json | --row LABEL] [--kind rcp|sym] prefix n_procs [--against prefix2 "
    "[--against-kind rcp|sym]]\n"
    "               [--max-closure X] [--max-reciprocity Y]\n"
    "       vfcheck --heading\n";

[[noreturn]] void usage() {
  std::fprintf(stderr, "%s", usage_text);
  std::exit(2);
}

// Prints the help on standard output and ends the process with status 0.
[[noreturn]] void help() {
  std::printf("%s", usage_text);
  std::printf(
      "       vfcheck --help | --version\n"
      "\n"
      "Reads prefix_area_0.scratch and prefix_<kind>_<i>.scratch, i = 0 to n_procs - 1, checks their\n"
      "layout as ZOL2_SYMMETRIZATION does, and reports on the set. Stored values are v_ij = -A_i F_ij,\n"
      "extra terms x_i = -A_i F_i,open and areas A_i.\n"
      "\n"
      "  --kind rcp|sym           which files to read: the solver's (rcp, default) or the symmetrized\n"
      "  --against prefix2        also compares with a reference set (all its files of --against-kind)\n"
      "  --json                   the report as one JSON object\n"
      "  --row LABEL              the report as one row of a table; --heading prints its heading\n"
      "  --max-closure X          status 1 unless every row has a closure error and the largest is at\n"
      "                           most X\n"
      "  --max-reciprocity Y      status 1 unless every upper entry has a partner, every pair a\n"
      "                           reciprocity error, and the largest is at most Y\n"
      "\n"
      "Measures (max: the largest, with its row or pair; rms: root mean square over those counted):\n"
      "  closure error            of row i: |A_i / e_i - 1|, e_i = -(x_i + sum of the row's values),\n"
      "                           so 0 when the row closes, infinite when e_i is 0; rows holding a\n"
      "                           non-finite number are not counted\n"
      "  reciprocity error        of every upper entry v_ij (j > i) and its partner v_ji (the first\n"
      "                           stored in row j): |v_ij - v_ji| / max(|v_ij|, |v_ji|), 0 when both\n"
      "                           are 0. 0: equal; 1: one direction is 0 (as vfgen stores a direction\n"
      "                           no ray hit); above 1: opposite signs, at most 2. Pairs holding a\n"
      "                           non-finite number are not counted\n"
      "  missing partners         upper entries v_ij whose partner v_ji is not stored at all (the\n"
      "                           symmetrizer refuses such a set)\n"
      "  positive values          stored values above 0: view factors of the wrong sign\n"
      "  non-finite numbers       values, extra terms and areas that are NaN or infinite\n"
      "  view-factor error        with --against: |F_ij - G_ij| over every column stored in row i of\n"
      "                           either set, F_ij = -(sum of row i's values at column j) / A_i and\n"
      "                           G_ij the same in the reference, a missing entry counting as 0; pairs\n"
      "                           with a non-finite F or G are not counted\n"
      "\n"
      "Exit status: 0 after the report, 1 on a malformed set or a limit not met (after the report,\n"
      "with the limit named on standard error), 2 on bad usage.\n");
  std::exit(0);
}

bool valid_kind(const std::string& kind) { return kind == "rcp" || kind == "sym"; }

// A limit: a finite number, 0 or more, the whole text; bad usage otherwise.
double limit_value(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value < 0.0) usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  vfcheck::ReportForm form = vfcheck::ReportForm::text;
  const char* label = "";
  std::string kind = "rcp";
  std::string against;
  std::string against_kind = "rcp";
  double max_closure = -1.0;  // below 0: no limit
  double max_reciprocity = -1.0;
  const char* positional[2] = {nullptr, nullptr};
  int positionals = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      form = vfcheck::ReportForm::json;
    } else if (arg == "--row" && i + 1 < argc) {
      form = vfcheck::ReportForm::table_row;
      label = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      help();
    } else if (arg == "--version") {
      std::printf("vfcheck %s\n%s", ZOL2_VERSION_TEXT, ZOL2_COPYRIGHT_NOTICE);
      return 0;
    } else if (arg == "--max-closure" && i + 1 < argc) {
      max_closure = limit_value(argv[++i]);
    } else if (arg == "--max-reciprocity" && i + 1 < argc) {
      max_reciprocity = limit_value(argv[++i]);
    } else if (arg == "--heading" && argc == 2) {
      vfcheck::print_table_heading();
      return 0;
    } else if (arg == "--kind" && i + 1 < argc) {
      kind = argv[++i];
    } else if (arg == "--against" && i + 1 < argc) {
      against = argv[++i];
    } else if (arg == "--against-kind" && i + 1 < argc) {
      against_kind = argv[++i];
    } else if (arg.rfind("--", 0) != 0 && positionals < 2) {
      positional[positionals++] = argv[i];
    } else {
      usage();
    }
  }
  if (positionals != 2 || !valid_kind(kind) || !valid_kind(against_kind)) usage();
  char* end = nullptr;
  const long n_procs = std::strtol(positional[1], &end, 10);
  if (*end != '\0' || n_procs < 0 || n_procs > 1000000) usage();

  vfcheck::MatrixSet set;
  vfcheck::read_set(positional[0], kind, static_cast<int32_t>(n_procs), set);
  vfcheck::Quality quality;
  vfcheck::measure_set(set, quality);
  vfcheck::MatrixSet reference;
  if (!against.empty()) {
    // The reference is split over files of its own; count them.
    int32_t files = 0;
    while (FILE* probe = std::fopen((against + "_" + against_kind + "_" + std::to_string(files) + ".scratch").c_str(), "rb")) {
      std::fclose(probe);
      ++files;
    }
    vfcheck::read_set(against, against_kind, files, reference);
    vfcheck::compare_sets(set, reference, quality);
  }
  vfcheck::print_report(set, quality, against.empty() ? nullptr : &reference, form, label);
  std::fflush(stdout);
  bool met = true;
  if (max_closure >= 0.0) met &= vfcheck::closure_within(set, quality, max_closure);
  if (max_reciprocity >= 0.0) met &= vfcheck::reciprocity_within(quality, max_reciprocity);
  return met ? 0 : 1;
}
