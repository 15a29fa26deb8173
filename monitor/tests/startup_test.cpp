// Start-up: argument conversion, cluster-factor width, processor name, node list reader.
#include "monitor_fixture.h"

#include <climits>
#include <regex>
#include <vector>

namespace jobmonitor {
namespace {

struct ArgumentCase {
  std::vector<const char*> arguments;  // after the program name
  RunSettings expected;
};

// The program name followed by arguments, as main receives them.
std::vector<char*> command_line(const std::vector<const char*>& arguments) {
  std::vector<char*> argv{const_cast<char*>("jobmonitor")};
  for (const char* a : arguments) argv.push_back(const_cast<char*>(a));
  return argv;
}

// Arguments the check lets through are read by the conversion as the command line says: the
// pause in ms, the other settings as given, a sixth argument ignored.
TEST(Arguments, ConvertLikeTheCommandLineSays) {
  const ArgumentCase cases[] = {
      {{}, {60000, 2, 6, 0, 0}},
      {{"1", "4", "8", "1", "1", "9"}, {1000, 4, 8, 1, 1}},  // a sixth argument changes nothing
      {{"+7", "-4"}, {7000, -4, 6, 0, 0}},                    // other negative settings are used as given
      {{"2147483", "2147483647", "-2147483648"}, {2147483000, INT32_MAX, INT32_MIN, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = command_line(c.arguments);
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    char reason[fault_size];
    EXPECT_FALSE(describe_bad_arguments(static_cast<int>(argv.size()), argv.data(), false, reason)) << reason;
    RunSettings s = settings_from_arguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(s.sleep_ms, c.expected.sleep_ms);
    EXPECT_EQ(s.procs_per_node, c.expected.procs_per_node);
    EXPECT_EQ(s.cores_per_proc, c.expected.cores_per_proc);
    EXPECT_EQ(s.kill_wuauserv, c.expected.kill_wuauserv);
    EXPECT_EQ(s.rad_geom, c.expected.rad_geom);
  }
}

// Each argument is a whole decimal number: an optional sign and digits, nothing else (no blanks,
// no fraction, no unit); the pause is 1 s at least and its milliseconds fit 32 bits.
TEST(Arguments, CheckAcceptsOnlyWholeNumbersAndAPauseOfOneSecondOrMore) {
  const struct {
    int32_t position;
    const char* text;
    ArgumentFault fault;
  } cases[] = {
      {1, "60", ArgumentFault::none},
      {1, "+5", ArgumentFault::none},
      {1, "1", ArgumentFault::none},
      {1, "2147483", ArgumentFault::none},  // 2,147,483,000 ms
      {1, "0", ArgumentFault::pause_too_short},
      {1, "-5", ArgumentFault::pause_too_short},
      {1, "-0", ArgumentFault::pause_too_short},
      {1, "abc", ArgumentFault::not_whole},
      {1, "0.5", ArgumentFault::not_whole},
      {1, "1.5", ArgumentFault::not_whole},
      {1, "1m", ArgumentFault::not_whole},
      {1, " 7", ArgumentFault::not_whole},  // leading blanks are refused like trailing ones
      {1, "7 ", ArgumentFault::not_whole},
      {1, "", ArgumentFault::not_whole},
      {1, "+", ArgumentFault::not_whole},
      {1, "--5", ArgumentFault::not_whole},
      {1, "0x10", ArgumentFault::not_whole},
      {1, "99999999", ArgumentFault::pause_too_long},
      {1, "2147484", ArgumentFault::pause_too_long},  // 2,147,484,000 ms does not fit
      {1, "99999999999999999999999", ArgumentFault::pause_too_long},
      {2, "0", ArgumentFault::none},  // only the pause has a least value
      {3, "-4", ArgumentFault::none},
      {4, "2147483647", ArgumentFault::none},
      {5, "-2147483648", ArgumentFault::none},
      {2, "x", ArgumentFault::not_whole},
      {3, "12abc", ArgumentFault::not_whole},
      {4, "1.0", ArgumentFault::not_whole},
      {5, " 1", ArgumentFault::not_whole},
      {2, "2147483648", ArgumentFault::out_of_range},
      {3, "-2147483649", ArgumentFault::out_of_range},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(argument_fault(c.position, c.text, false), c.fault) << "argument " << c.position << " \"" << c.text << "\"";
  }
  // JOBMONITOR_ALLOW_NO_PAUSE=1 lets a pause of 0 s through, and nothing else.
  EXPECT_EQ(argument_fault(1, "0", true), ArgumentFault::none);
  EXPECT_EQ(argument_fault(1, "-1", true), ArgumentFault::pause_too_short);
  EXPECT_EQ(argument_fault(1, "0.5", true), ArgumentFault::not_whole);
}

// The first refused argument is named, with why, in the line that opens the refusal.
TEST(Arguments, RefusalNamesTheFirstBadArgumentAndWhy) {
  const struct {
    std::vector<const char*> arguments;
    const char* line;  // empty: accepted
  } cases[] = {
      {{"1m"}, "jobmonitor: the pause \"1m\" is not a whole number of seconds"},
      {{"-5", "2", "4"},
       "jobmonitor: the pause \"-5\" is less than 1 second: the monitor would sample without rest and keep a core busy "
       "on every node"},
      {{"99999999"}, "jobmonitor: the pause \"99999999\" is longer than 2147483 seconds"},
      {{"60", "2", "six"}, "jobmonitor: cores_per_proc \"six\" is not a whole number"},
      {{"60", "x", "six"}, "jobmonitor: procs_per_node \"x\" is not a whole number"},  // the first one
      {{"60", "2", "6", "1", "99999999999"}, "jobmonitor: rad_geom \"99999999999\" is not a number from -2147483648 to 2147483647"},
      {{"60", "2", "6", "0", "0", "extra"}, ""},  // a sixth argument is never read
  };
  for (const auto& c : cases) {
    std::vector<char*> argv = command_line(c.arguments);
    char line[fault_size];
    bool refused = describe_bad_arguments(static_cast<int>(argv.size()), argv.data(), false, line);
    EXPECT_EQ(refused, c.line[0] != '\0') << c.arguments[0];
    EXPECT_STREQ(line, c.line);
  }
}

TEST(Arguments, NoPauseOnlyWhenAskedForWithOne) {
  const struct {
    const char* value;  // nullptr: unset
    bool allowed;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"yes", false}, {"", false}, {"11", false}};
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("JOBMONITOR_ALLOW_NO_PAUSE");
    } else {
      setenv("JOBMONITOR_ALLOW_NO_PAUSE", c.value, 1);
    }
    EXPECT_EQ(no_pause_allowed(), c.allowed) << (c.value != nullptr ? c.value : "(unset)");
  }
  unsetenv("JOBMONITOR_ALLOW_NO_PAUSE");
}

TEST(Arguments, ClusterFactorWidthFollowsTheCoreCount) {
  const struct {
    int32_t cores, procs, size, width;
  } cases[] = {{9, 1, 1, 11},   {10, 1, 1, 12},  {99, 1, 1, 12}, {100, 1, 1, 13}, {999, 1, 1, 13},
               {1000, 1, 1, 14}, {6, 2, 4, 12},  {3, 3, 1, 11},  {0, 2, 4, 11},  {INT32_MAX, INT32_MAX, 100, 14}};
  for (const auto& c : cases) {
    RunSettings s{1000, c.procs, c.cores, 0, 0};
    EXPECT_EQ(cluster_factor_width(s, c.size), c.width) << c.cores << " x " << c.procs << " x " << c.size;
  }
}

TEST(Startup, HostNameEndsAtItsFirstDot) {
  char name[host_name_size];
  cut_host_name("node7", 5, name);
  EXPECT_STREQ(name, "node7");
  cut_host_name("node7.cluster.local", 19, name);
  EXPECT_STREQ(name, "node7");
  cut_host_name("node7xyz", 5, name);  // only the reported length counts
  EXPECT_STREQ(name, "node7");
}

struct NodeListCase {
  const char* text;
  int32_t size;
  const char* slots[3];
  int32_t first_count;
};

TEST(NodeList, FillsHostTableAndFirstCount) {
  const NodeListCase cases[] = {
      {"10.0.0.1 12 10.0.0.2 12", 2, {"10.0.0.1", "10.0.0.2", ""}, 12},
      {"10.0.0.1 12\n10.0.0.2 12\n", 2, {"10.0.0.1", "10.0.0.2", ""}, 12},
      {"  node-a_1\t8\n\nnode-b 4\nnode-c 4\n", 1, {"node-a_1", "node-b", "node-c"}, 8},  // extra entries kept
      {"n1 -3 n2 +7", 2, {"n1", "n2", ""}, -3},
      {"n1\r\n4\r\nn2\r\n5\r\n", 2, {"n1", "n2", ""}, 4},  // Windows line ends, each count on a line of its own
      {"n1 99999999999 n2 1", 2, {"n1", "n2", ""}, INT32_MAX},
      {"n1 1 n2 1 n1 1", 2, {"n1", "n2", "n1"}, 1},  // a repeat among entries no rank uses
  };
  int number = 0;
  for (const auto& c : cases) {
    std::string path = test::write_scratch_file("nodes" + std::to_string(number++) + ".txt", c.text);
    char table[max_nodes][node_name_size] = {};
    int32_t first_count = -99;
    read_node_list(path.c_str(), c.size, table, first_count);
    SCOPED_TRACE(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(table[i], c.slots[i]);
    EXPECT_EQ(first_count, c.first_count);
  }
}

// Runs read_node_list in a child whose console is its error stream, for EXPECT_EXIT.
static void read_node_list_loudly(const std::string& path, int32_t size) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  char table[max_nodes][node_name_size] = {};
  int32_t first_count = 0;
  read_node_list(path.c_str(), size, table, first_count);
  std::exit(0);
}

TEST(NodeListDeathTest, RefusesFilesThatCannotServeTheRanks) {
  std::string many;
  for (int i = 0; i < 101; ++i) many += "n" + std::to_string(i) + " 2\n";
  const struct {
    const char* name;
    std::string text;
    int32_t size;
    const char* message;
  } cases[] = {
      {"empty", "", 1, "^No data found in node list file\n$"},
      {"blank", " \n\t\n", 1, "^No data found in node list file\n$"},
      {"short", "10.0.0.1 2\n10.0.0.2 2\n", 3, "names 2 nodes for 3 ranks\n$"},
      {"many", many, 2, "holds more than 100 entries\n$"},
      {"long", "10.0.0.1 2 node-with-16-chars 2", 1, "entry 2: name node-with-16-chars is longer than 15"},
      {"shell", "10.0.0.1 2 a&b 2", 2, "entry 2: name a&b holds characters other than"},
      {"path", "../etc 2", 1, "entry 1: name ../etc holds characters other than"},
      // Two ranks on one node name would share one listing file and show each other's processes.
      {"repeat", "10.0.0.1 2 node2 2 10.0.0.1 2", 3, "^Node list entry 3: name 10.0.0.1 repeats entry 1\n$"},
      {"repeat in other case", "NodeA 2 nodea 2", 2, "^Node list entry 2: name nodea repeats entry 1\n$"},
  };
  for (const auto& c : cases) {
    std::string path = test::write_scratch_file(std::string("refused_") + c.name, c.text);
    EXPECT_EXIT(read_node_list_loudly(path, c.size), testing::ExitedWithCode(1), c.message) << c.name;
  }
}

// An entry is a name followed by a whole number, wherever the line breaks fall: a count that is
// anything else, or missing, is refused with the entry, the line and the fix, instead of being
// read as the next node's name.
TEST(NodeListDeathTest, RefusesAnEntryWithoutAWholeNumberNamingItsLine) {
  const struct {
    const char* name;
    const char* text;
    int32_t size;
    const char* fix;      // the entry to correct, after "correct the entry of "
    const char* refusal;  // the console's line
  } cases[] = {
      {"a letter after the count", "node01 2x\nnode02 2\n", 1, "node01 on line 1",
       "Node list entry 1: count 2x on line 1 is not a whole number"},
      {"names only", "node01\nnode02\n", 2, "node01 on line 1",
       "Node list entry 1: count node02 on line 2 is not a whole number"},
      {"a fraction", "n1 2\nn2 2.5\n", 2, "n2 on line 2", "Node list entry 2: count 2.5 on line 2 is not a whole number"},
      {"a sign alone", "n1 - 2\n", 1, "n1 on line 1", "Node list entry 1: count - on line 1 is not a whole number"},
      {"count lines below its name", "n1\n\n  3x n2 1\n", 2, "n1 on line 1",
       "Node list entry 1: count 3x on line 3 is not a whole number"},
      // beyond the entries the ranks use, at the end of the file
      {"the last count missing", "n1 2\nn2 2\n\nn3\n", 2, "n3 on line 4", "Node list entry 3: name n3 on line 4 has no count"},
  };
  for (const auto& c : cases) {
    std::string path = test::write_scratch_file(std::string("count_") + c.name, c.text);
    EXPECT_EXIT(read_node_list_loudly(path, c.size), testing::ExitedWithCode(1),
                std::string("^jobmonitor: every node list entry is a name and a whole number, the solver processes on "
                            "that node \\(for example \"node01 2\"\\); correct the entry of ") +
                    c.fix + " of " + path + "\n" + c.refusal + "\n$")
        << c.name;
  }
}

// A node list that cannot be opened or read: the console says what it always said, and standard
// error why, where the data folder comes from and, for a missing list, what it holds.
TEST(NodeListDeathTest, UnreadableFileGivesTheReasonOnStandardError) {
  EXPECT_EXIT(read_node_list_loudly("/nonexistent/nodes.txt", 1), testing::ExitedWithCode(1),
              "^jobmonitor: node list /nonexistent/nodes.txt cannot be opened: No such file or directory\n"
              "jobmonitor: JOBMONITOR_DATA_DIR names the folder of nodes.txt and zol2_monitor.log "
              "\\(default \\$SLURM_SUBMIT_DIR/jobmonitor-<job id> in a Slurm job, \\./jobmonitor-<job id>\\.<step> for "
              "a step attached to a running job, else /var/lib/jobmonitor\\); in a Slurm job without nodes.txt the "
              "nodes come from SLURM_JOB_NODELIST\n"
              "jobmonitor: the node list holds one line per node, in rank order: its name \\(a short host name or an "
              "IPv4 address, at most 15 characters\\) and the number of solver processes on it, for example "
              "\"node01 2\"; the package jobmonitor-common installs an example: "
              "/usr/share/doc/jobmonitor-common/examples/nodes.txt\n"
              "File /nonexistent/nodes.txt not found\n$");
  const std::string folder = test::make_scratch_folder("nodes_folder");
  EXPECT_EXIT(read_node_list_loudly(folder, 1), testing::ExitedWithCode(1),
              "^jobmonitor: node list " + folder + " cannot be read: Is a directory\n"
              "No data found in node list file\n$");
}

// Rank 0's inputs from a data folder: node list, log, settings with their echo lines.
TEST(StartupInputs, EchoSettingsOnConsoleAndLog) {
  std::string data = test::make_scratch_folder("data");
  setenv("JOBMONITOR_DATA_DIR", data.c_str(), 1);
  FILE* nodes = std::fopen((data + "/nodes.txt").c_str(), "w");
  ASSERT_NE(nodes, nullptr);
  std::fputs("10.0.0.1 8\n10.0.0.2 8\n", nodes);
  std::fclose(nodes);
  const struct {
    std::vector<const char*> arguments;
    const char* echo;
  } cases[] = {
      {{}, "Sleep Time(ms): 60000\nProcesses per Compute Node: 2\nCores per Process: 6\nkill_wuauserv 0\nrad_geom 0\n"},
      {{"1", "4", "8", "1", "1", "9"},
       "Sleep Time(ms): 1000\nProcesses per Compute Node: 4\nCores per Process: 8\nkill_wuauserv 1\nrad_geom 1\n"},
  };
  for (const auto& c : cases) {
    auto m = test::make_monitor(0, 2);
    std::vector<char*> argv{const_cast<char*>("jobmonitor")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    testing::internal::CaptureStdout();
    read_run_inputs(*m, static_cast<int>(argv.size()), argv.data());
    std::string console = testing::internal::GetCapturedStdout();
    close_monitor_log();
    FILE* log = std::fopen((data + "/zol2_monitor.log").c_str(), "r");
    ASSERT_NE(log, nullptr);
    char text[512] = {};
    text[std::fread(text, 1, sizeof text - 1, log)] = '\0';
    std::fclose(log);
    EXPECT_EQ(console, c.echo);
    EXPECT_EQ(std::string(text), c.echo);
    EXPECT_STREQ(m->host_table[1], "10.0.0.2");
    EXPECT_EQ(m->first_count, 8);
  }
  // A log that cannot be opened for writing ends the run.
  std::remove((data + "/zol2_monitor.log").c_str());
  mkdir((data + "/zol2_monitor.log").c_str(), 0700);
  auto m = test::make_monitor(0, 2);
  char program[] = "jobmonitor";
  char* argv[] = {program, nullptr};
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        read_run_inputs(*m, 1, argv);
      },
      testing::ExitedWithCode(1),
      "^jobmonitor: the log " + data + "/zol2_monitor.log cannot be created: Is a directory\n"
      "jobmonitor: set JOBMONITOR_DATA_DIR to a folder this user can write \\(with nodes.txt in it\\), or make " +
          data + " writable\n"
      "zol2_monitor.log file can not be opened for writing\n$");
  unsetenv("JOBMONITOR_DATA_DIR");
}

// Refusals that a user can fix say how on standard error, before the console's text.
TEST(NodeListDeathTest, ShortListAndLongNameSayTheFix) {
  const struct {
    const char* name;
    const char* text;
    int32_t size;
    bool in_job;
    std::string message;  // after the path of the file, when it is named
  } cases[] = {
      {"short", "10.0.0.1 2\n", 2, false,
       "^jobmonitor: one rank runs on each node of the list, in its order: add the missing nodes to @, or start fewer "
       "ranks \\(mpiexec -n 1\\)\nNode list file @ names 1 nodes for 2 ranks\n$"},
      {"short in a job", "10.0.0.1 2\n10.0.0.2 2\n", 3, true,
       "^jobmonitor: one rank runs on each node of the list, in its order: add the missing nodes to @, or start fewer "
       "ranks \\(srun --overlap -N 2 -n 2 --ntasks-per-node=1 --mpi=pmi[x2]* jobmonitor \\.\\.\\.\\)\n"
       "Node list file @ names 2 nodes for 3 ranks\n$"},
      {"long", "zn01.cluster.example 2\n", 1, false,
       "^jobmonitor: the report has room for 15 characters of a node name: give a short host name \\(without its "
       "domain\\) or an IPv4 address\nNode list entry 1: name zn01.cluster.example is longer than 15 characters\n$"},
  };
  for (const auto& c : cases) {
    std::string path = test::write_scratch_file(std::string("fix_") + (c.in_job ? "job" : c.name), c.text);
    if (c.in_job) setenv("SLURM_JOB_ID", "77", 1);
    std::string message = c.message;
    for (size_t at = message.find('@'); at != std::string::npos; at = message.find('@')) message.replace(at, 1, path);
    EXPECT_EXIT(read_node_list_loudly(path, c.size), testing::ExitedWithCode(1), message) << c.name;
    unsetenv("SLURM_JOB_ID");
  }
}

// The check before the start-up pause: a list with nodes no rank runs on is named with the
// launcher line that would use them all, the first sample is announced, and an existing log is
// left as it is until the run empties it after the pause.
TEST(StartupCheck, WarnsAboutUnusedNodesAndAnnouncesTheFirstSample) {
  std::string data = test::make_scratch_folder("check_data");
  std::string temp = test::make_scratch_folder("check_temp");
  setenv("JOBMONITOR_DATA_DIR", data.c_str(), 1);
  setenv("JOBMONITOR_TEMP_DIR", temp.c_str(), 1);
  const struct {
    const char* nodes;
    int32_t size;
    std::vector<const char*> arguments;
    const char* said;
  } cases[] = {
      {"10.0.0.1 2\n10.0.0.2 2\n", 1, {"30"},
       "jobmonitor: the node list names 2 nodes but 1 rank runs; start one rank per node, for example mpiexec -n 2\n"
       "jobmonitor: 1 node, a sample every 30 s; the first in 20 s\n"},
      {"a 2 b 2 c 2", 2, {},
       "jobmonitor: the node list names 3 nodes but 2 ranks run; start one rank per node, for example mpiexec -n 3\n"
       "jobmonitor: 2 nodes, a sample every 60 s; the first in 20 s\n"},
      {"a 2 b 2", 2, {"1", "2"}, "jobmonitor: 2 nodes, a sample every 1 s; the first in 20 s\n"},
  };
  for (const auto& c : cases) {
    FILE* nodes = std::fopen((data + "/nodes.txt").c_str(), "w");
    ASSERT_NE(nodes, nullptr);
    std::fputs(c.nodes, nodes);
    std::fclose(nodes);
    FILE* log = std::fopen((data + "/zol2_monitor.log").c_str(), "w");
    ASSERT_NE(log, nullptr);
    std::fputs("the previous run\n", log);
    std::fclose(log);
    auto m = test::make_monitor(0, c.size);
    std::vector<char*> argv = command_line(c.arguments);
    testing::internal::CaptureStderr();
    announce_run(*m, check_rank_inputs(*m), static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(test::read_all(data + "/zol2_monitor.log"), "the previous run\n");
  }
  // Where there was no log, the check leaves none.
  std::remove((data + "/zol2_monitor.log").c_str());
  auto m = test::make_monitor(0, 2);
  std::vector<char*> argv = command_line({});
  testing::internal::CaptureStderr();
  announce_run(*m, check_rank_inputs(*m), static_cast<int>(argv.size()), argv.data());
  testing::internal::GetCapturedStderr();
  struct stat st{};
  EXPECT_NE(stat((data + "/zol2_monitor.log").c_str(), &st), 0) << "the check left a log behind";
  // Inside a Slurm job the launcher line is srun's.
  setenv("SLURM_JOB_ID", "77", 1);
  char text[fault_size];
  describe_unused_nodes(4, 2, text);
  EXPECT_TRUE(std::regex_match(text, std::regex("jobmonitor: the node list names 4 nodes but 2 ranks run; start one rank per "
                                                "node, for example srun --overlap -N 4 -n 4 --ntasks-per-node=1 "
                                                "--mpi=pmi(2|x) jobmonitor \\.\\.\\.\n")))
      << text;
  unsetenv("SLURM_JOB_ID");
  describe_unused_nodes(2, 2, text);
  EXPECT_STREQ(text, "");
  describe_unused_nodes(1, 2, text);  // too few: the reading refuses the list
  EXPECT_STREQ(text, "");
  unsetenv("JOBMONITOR_DATA_DIR");
  unsetenv("JOBMONITOR_TEMP_DIR");
}

// A rank without a safe temporary folder ends the run before the pause, saying where the folder
// comes from.
TEST(StartupCheckDeathTest, RankWithoutATemporaryFolderEndsTheRun) {
  std::string long_folder = "/tmp/" + std::string(600, 'x');
  setenv("JOBMONITOR_TEMP_DIR", long_folder.c_str(), 1);
  auto m = test::make_monitor(1, 2);
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        check_rank_inputs(*m);
      },
      testing::ExitedWithCode(1),
      "^jobmonitor: rank 1, host node1: the listing files go to JOBMONITOR_TEMP_DIR when it is set .*; set "
      "JOBMONITOR_TEMP_DIR to a short path of a folder of your own\n"
      "No safe temporary folder for the listing files of rank 1 on node1\n$");
  unsetenv("JOBMONITOR_TEMP_DIR");
}

// A rank whose process table cannot be read (a mistyped JOBMONITOR_PROC_ROOT) ends the run before
// the pause: it would never list the solver.
TEST(StartupCheckDeathTest, RankThatCannotReadItsProcessTableEndsTheRun) {
  const std::string temp = test::make_scratch_folder("table_check_temp");
  const std::string file = test::write_scratch_file("table_check_file", "not a folder\n");
  setenv("JOBMONITOR_TEMP_DIR", temp.c_str(), 1);
  const struct {
    std::string table;
    const char* reason;
  } cases[] = {
      {"/nonexistent/node01", "No such file or directory"},
      {file, "Not a directory"},
  };
  for (const auto& c : cases) {
    setenv("JOBMONITOR_PROC_ROOT", c.table.c_str(), 1);
    auto m = test::make_monitor(1, 2);
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          check_rank_inputs(*m);
        },
        testing::ExitedWithCode(1),
        "^jobmonitor: rank 1, host node1: the process table " + c.table + " cannot be read: " + c.reason +
            "; JOBMONITOR_PROC_ROOT names it \\(default /proc\\): set it to a folder with the layout of /proc, or "
            "unset it\n"
            "Process table " + c.table + " cannot be read by rank 1 on node1\n$")
        << c.table;
  }
  unsetenv("JOBMONITOR_PROC_ROOT");
  unsetenv("JOBMONITOR_TEMP_DIR");
}

}  // namespace
}  // namespace jobmonitor

namespace jobmonitor {
namespace {

// Ranks that list one host's process table count its processes once each: rank 0 names them.
TEST(SharedHosts, NamesEveryGroupOfRanksThatListOneProcessTable) {
  const struct {
    std::vector<std::string> keys;  // processor name, newline, process table
    int32_t groups;
    const char* text;
  } cases[] = {
      {{"n1\n/proc", "n2\n/proc", "n3\n/proc"}, 0, ""},
      // one host, but each rank reads a process table of its own: nothing counted twice
      {{"n1\n/x/node0", "n1\n/x/node1"}, 0, ""},
      {{"n1\n/proc", "n2\n/proc", "n1\n/proc"}, 1,
       "jobmonitor: warning: ranks 0 and 2 run on one host, n1, and list the same processes: each rank "
       "reports them, and the cluster figures count them once per rank\n"},
      {{"a\n/proc", "b\n/proc", "a\n/proc", "b\n/proc", "a\n/proc"}, 2,
       "jobmonitor: warning: ranks 0, 2 and 4 run on one host, a, and list the same processes: each rank "
       "reports them, and the cluster figures count them once per rank\n"
       "jobmonitor: warning: ranks 1 and 3 run on one host, b, and list the same processes: each rank "
       "reports them, and the cluster figures count them once per rank\n"},
  };
  for (const auto& c : cases) {
    std::vector<char> keys(c.keys.size() * host_key_size, '\0');
    for (size_t i = 0; i < c.keys.size(); ++i) std::memcpy(&keys[i * host_key_size], c.keys[i].data(), c.keys[i].size());
    char text[4096];
    EXPECT_EQ(describe_shared_hosts(keys.data(), static_cast<int32_t>(c.keys.size()), text, sizeof text), c.groups);
    EXPECT_STREQ(text, c.text);
  }
}

// The key holds the whole processor name, not only its first label, and the table read.
TEST(SharedHosts, KeyHoldsTheWholeProcessorNameAndTheProcessTable) {
  setenv("JOBMONITOR_PROC_ROOT", "/x/node0", 1);
  char key[host_key_size];
  make_host_key("node7.cluster.local", 19, key);
  EXPECT_STREQ(key, "node7.cluster.local\n/x/node0");
  unsetenv("JOBMONITOR_PROC_ROOT");
  make_host_key("node7.cluster.localXYZ", 19, key);  // only the reported length counts
  EXPECT_STREQ(key, "node7.cluster.local\n/proc");
}

// "-h" and "--help" anywhere ask for the usage; numbers and words never do.
TEST(Usage, AskedOnlyByTheHelpWords) {
  const struct {
    std::vector<const char*> arguments;
    bool asks;
  } cases[] = {
      {{"jobmonitor"}, false}, {{"jobmonitor", "60", "2"}, false},  {{"jobmonitor", "help"}, false},
      {{"jobmonitor", "-h"}, true}, {{"jobmonitor", "--help"}, true}, {{"jobmonitor", "60", "--help"}, true},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(asks_for_usage(static_cast<int>(argv.size()), argv.data()), c.asks) << argv.back();
  }
}

// --help keeps its layout and names the start-up pause and the least pause between samples.
TEST(Usage, NamesTheStartupPauseAndTheLeastPause) {
  testing::internal::CaptureStdout();
  print_usage();
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text.rfind("Usage: mpiexec -n <nodes> jobmonitor [seconds [procs_per_node", 0), 0u) << text;
  EXPECT_NE(text.find("pauses 20 s"), std::string::npos) << text;
  EXPECT_NE(text.find("in whole seconds, at least 1 (default 60)"), std::string::npos) << text;
  EXPECT_NE(text.find("JOBMONITOR_ALLOW_NO_PAUSE=1"), std::string::npos) << text;
}

// --version: the version line, then the license lines every program of the project prints.
TEST(Usage, VersionIsFollowedByTheLicense) {
  testing::internal::CaptureStdout();
  print_version();
  std::string text = testing::internal::GetCapturedStdout();
  ASSERT_EQ(text.rfind("jobmonitor ", 0), 0u) << text;
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "Copyright (c) 2026, the ZOL2 node tools authors\n"
            "License BSD-3-Clause <https://opensource.org/licenses/BSD-3-Clause>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

}  // namespace
}  // namespace jobmonitor
