// Start-up: argument conversion, cluster-factor width, processor name, node list reader.
#include "monitor_fixture.h"

#include <climits>
#include <vector>

namespace jobmonitor {
namespace {

struct ArgumentCase {
  std::vector<const char*> arguments;  // after the program name
  RunSettings expected;
};

TEST(Arguments, ConvertLikeTheCommandLineSays) {
  const ArgumentCase cases[] = {
      {{}, {60000, 2, 6, 0, 0}},
      {{"1", "4", "8", "1", "1", "9"}, {1000, 4, 8, 1, 1}},  // a sixth argument changes nothing
      {{"1.5"}, {1000, 2, 6, 0, 0}},
      {{"word", "x", "12abc"}, {0, 0, 12, 0, 0}},
      {{" +7", "-4"}, {7000, -4, 6, 0, 0}},                   // other negative settings are used as given
      {{"-3"}, {0, 2, 6, 0, 0}},                               // a negative pause means no pause
      {{"2147484"}, {INT32_MAX, 2, 6, 0, 0}},                  // 2,147,484,000 ms does not fit 32 bits
      {{"99999999999999999999", "99999999999999999999"}, {INT32_MAX, INT32_MAX, 6, 0, 0}},
      {{"-99999999999999999999", "-99999999999999999999"}, {0, INT32_MIN, 6, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("jobmonitor")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    RunSettings s = settings_from_arguments(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    EXPECT_EQ(s.sleep_ms, c.expected.sleep_ms);
    EXPECT_EQ(s.procs_per_node, c.expected.procs_per_node);
    EXPECT_EQ(s.cores_per_proc, c.expected.cores_per_proc);
    EXPECT_EQ(s.kill_wuauserv, c.expected.kill_wuauserv);
    EXPECT_EQ(s.rad_geom, c.expected.rad_geom);
  }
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
      {"nodeA nodeB 5", 2, {"nodeA", "nodeB", ""}, 0},  // first entry without its integer
      {"n1 -3 n2 7x", 2, {"n1", "n2", "x"}, -3},         // "7x": the x is read as the next name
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

// A node list that cannot be opened or read: the console says what it always said, and standard
// error why, and where the data folder comes from.
TEST(NodeListDeathTest, UnreadableFileGivesTheReasonOnStandardError) {
  EXPECT_EXIT(read_node_list_loudly("/nonexistent/nodes.txt", 1), testing::ExitedWithCode(1),
              "^jobmonitor: node list /nonexistent/nodes.txt cannot be opened: No such file or directory\n"
              "jobmonitor: JOBMONITOR_DATA_DIR names the folder of nodes.txt and zol2_monitor.log "
              "\\(default \\$SLURM_SUBMIT_DIR/jobmonitor-<job id> in a Slurm job, else /var/lib/jobmonitor\\); in a "
              "Slurm job without nodes.txt the nodes come from SLURM_JOB_NODELIST\n"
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
      testing::ExitedWithCode(1), "^zol2_monitor.log file can not be opened for writing\n$");
  unsetenv("JOBMONITOR_DATA_DIR");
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

}  // namespace
}  // namespace jobmonitor
