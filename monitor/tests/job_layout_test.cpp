// The cores each node of a Slurm job is expected to keep busy, from the job's task layout, and the
// end of a run held by a node that stopped listing. The real Slurm runs are in tests/slurm/.
#include "monitor_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace jobmonitor {
namespace {

// The counts joined by spaces, or "refused".
std::string counts_text(const char* text, size_t capacity = max_nodes) {
  // The span below is laid over this array, so capacity may be smaller than max_nodes but must not
  // exceed it.
  int32_t counts[max_nodes];
  // A negative result is the refusal; otherwise the result is the number of nodes written to the
  // front of counts.
  int32_t n = expand_counts(text, std::span<int32_t>(counts, capacity));
  if (n < 0) return "refused";
  std::string out;
  for (int32_t i = 0; i < n; ++i) out += (i == 0 ? "" : " ") + std::to_string(counts[i]);
  return out;
}

// A count of 0 is valid, since a node may hold no task ("0,3" gives "0 3"), but a repeat of 0 is
// refused. An empty text, an empty item and an unclosed bracket are refused as a whole, without
// returning the part read so far.
TEST(JobLayout, ExpandsSlurmsCompressedCounts) {
  const struct {
    const char* text;
    const char* counts;
  } cases[] = {
      {"12(x2),6", "12 12 6"}, {"1", "1"}, {"2(x3)", "2 2 2"}, {"4,2(x2),1", "4 2 2 1"}, {"0,3", "0 3"},
      {"", "refused"},         {"12(x2", "refused"}, {"a", "refused"}, {"1,,2", "refused"}, {"3(x0)", "refused"},
      {"3(y2)", "refused"},    {"-1", "refused"},    {"1(x101)", "refused"},  // more than 100 nodes
  };
  for (const auto& c : cases) EXPECT_EQ(counts_text(c.text), c.counts) << c.text;
  // Three nodes do not fit in two places: the text is refused, not shortened to the first two.
  EXPECT_EQ(counts_text("1(x3)", 2), "refused");
}

// Ranges include both ends, so "0,2,4-7" counts 1 + 1 + 4 = 6. A reversed range, an open one and
// an empty list give -1, which keeps a bad list distinct from a node with few CPUs.
TEST(JobLayout, CountsCpuLists) {
  const struct {
    const char* list;
    int32_t size;
  } cases[] = {{"0-11", 12}, {"0,2,4-7", 6}, {"5", 1}, {"0-5,12-17", 12}, {"3-1", -1}, {"", -1}, {"0-", -1}, {"x", -1}};
  for (const auto& c : cases) EXPECT_EQ(cpu_list_size(c.list), c.size) << c.list;
}

// Slurm's default spread: one task per node in turn while a node has room, then over all nodes.
TEST(JobLayout, SpreadsTasksAsSlurmDoes) {
  // A per_node of 0 sets no limit. With 3 tasks of 6 CPUs on nodes of 12 and 6, the first turn
  // places one task on each node; the second node is then full, so the third task goes to the
  // first, giving {2, 1}. With 5 tasks on two single-CPU nodes, two fit and the other three are
  // dealt out in turn regardless of room, giving {3, 2}.
  const struct {
    const char* name;
    int32_t tasks;
    std::vector<int32_t> cpus;
    int32_t cpus_per_task;
    int32_t per_node;
    std::vector<int32_t> layout;
  } cases[] = {
      {"-N3 -n30 on 12, 12 and 6", 30, {12, 12, 6}, 1, 0, {12, 12, 6}},
      {"-n3 -c6 on 12 and 6", 3, {12, 6}, 6, 0, {2, 1}},
      {"--exclusive -c3 --ntasks-per-node=2", 4, {12, 12}, 3, 2, {2, 2}},
      {"--exclusive -n4 -c3", 4, {12, 12}, 3, 0, {2, 2}},
      {"-n5 -c2 on 12, 12 and 6", 5, {12, 12, 6}, 2, 0, {2, 2, 1}},
      {"fewer tasks than nodes", 2, {12, 12, 6}, 1, 0, {1, 1, 0}},
      {"--ntasks-per-node=2 on three nodes", 6, {12, 12, 6}, 1, 2, {2, 2, 2}},
      {"more tasks than CPUs: overcommitted in turn", 5, {1, 1}, 1, 0, {3, 2}},
  };
  for (const auto& c : cases) {
    // The -1 shows up an entry that spread_tasks leaves unwritten: a node without tasks must get
    // an explicit 0, as in {1, 1, 0}.
    std::vector<int32_t> out(c.cpus.size(), -1);
    spread_tasks(c.tasks, c.cpus, c.cpus_per_task, c.per_node, out);
    EXPECT_EQ(out, c.layout) << c.name;
  }
}

// A record as scontrol --details --oneliner show job prints it (one line; the node details
// follow the job's counts).
std::string job_record(const std::string& nodes, const std::string& counts, const std::string& details) {
  // The fixed fields hold traps for the parser. ReqNodeList= and ExcNodeList= come first and end
  // in the same letters as NodeList=, so a plain substring search would find "(null)" there. The
  // job name contains a space, so splitting at spaces leaves a word without a key.
  return "JobId=31 JobName=zol2 run UserId=root(0) GroupId=root(0) JobState=RUNNING ReqNodeList=(null) "
         "ExcNodeList=(null) NodeList=" + nodes + " BatchHost=zn01 " + counts +
         " TRES=cpu=30,node=3 Socks/Node=* JOB_GRES=(null) " + details +
         " MinCPUsNode=1 WorkDir=/home/u StdOut=/home/u/slurm-31.out\n";
}

// The layout as "node:tasks ... /cpus_per_task", or "refused: <fault>".
std::string record_layout(const std::string& record) {
  // Being static, the object still holds the previous record's layout at the next call, so
  // layout_from_job_record has to set what it reports and not count on a zeroed layout.
  static JobLayout layout;
  char fault[fault_size];
  // The fault text is read only after a false return; on success the array may be uninitialised.
  if (!layout_from_job_record(record, layout, fault)) return std::string("refused: ") + fault;
  std::string out;
  for (int32_t i = 0; i < layout.node_count; ++i) {
    out += std::string(layout.names[i]) + ":" + std::to_string(layout.tasks[i]) + " ";
  }
  return out + "/" + std::to_string(layout.cpus_per_task);
}

// A CPU_IDs list applies to each node of the Nodes= group before it: "zn[01-02] CPU_IDs=0-11"
// means 12 CPUs on zn01 and 12 on zn02. Where NumTasks is N/A, the count comes from the CPUs: 6
// CPUs at 6 per task make one task on each node.
TEST(JobLayout, ReadsTheControllersRecord) {
  const struct {
    const char* name;
    std::string record;
    const char* layout;
  } cases[] = {
      {"-N3 -n30",
       job_record("zn[01-03]", "NumNodes=3 NumCPUs=30 NumTasks=30 CPUs/Task=1 NtasksPerN:B:S:C=0:0:*:*",
                  "Nodes=zn[01-02] CPU_IDs=0-11 Mem=0 GRES= Nodes=zn03 CPU_IDs=0-5 Mem=0 GRES="),
       "zn01:12 zn02:12 zn03:6 /1"},
      {"-n3 -c6 on zn01 and zn03",
       job_record("zn[01,03]", "NumNodes=2 NumCPUs=18 NumTasks=3 CPUs/Task=6 NtasksPerN:B:S:C=0:0:*:*",
                  "Nodes=zn01 CPU_IDs=0-11 Mem=0 GRES= Nodes=zn03 CPU_IDs=0-5 Mem=0 GRES="),
       "zn01:2 zn03:1 /6"},
      {"--exclusive -c3 --ntasks-per-node=2",
       job_record("zn[01-02]", "NumNodes=2 NumCPUs=24 NumTasks=4 CPUs/Task=3 NtasksPerN:B:S:C=2:0:*:*",
                  "Nodes=zn[01-02] CPU_IDs=0-11 Mem=0 GRES="),
       "zn01:2 zn02:2 /3"},
      {"no task count: as many as the CPUs hold",
       job_record("zn[01-02]", "NumNodes=2 NumCPUs=12 NumTasks=N/A CPUs/Task=6 NtasksPerN:B:S:C=0:0:*:*",
                  "Nodes=zn[01-02] CPU_IDs=0-5 Mem=0 GRES="),
       "zn01:1 zn02:1 /6"},
      {"no details", job_record("zn[01-02]", "NumTasks=2 CPUs/Task=1", ""),
       "refused: the controller's record gives no CPUs of node zn01 (no scontrol --details?)"},
      {"no nodes yet", job_record("(null)", "NumTasks=2 CPUs/Task=1", ""),
       "refused: the controller's record of the job names no nodes"},
      {"nothing at all", "", "refused: the controller's record of the job names no nodes"},
  };
  // The refusals are compared in full, so a change to the wording of a fault must be made here
  // too.
  for (const auto& c : cases) EXPECT_EQ(record_layout(c.record), c.layout) << c.name;
}

// Writes an executable script that prints text and ends with status; returns its path.
std::string fake_controller(const std::string& name, const std::string& text, int status) {
  // The quoted 'EOF' stops the shell from expanding anything in text. The text must end in a
  // newline, or the closing EOF would not stand alone on its line and the script would print the
  // rest of itself.
  std::string path = test::write_scratch_file(name, "#!/bin/sh\ncat <<'EOF'\n" + text + "EOF\nexit " +
                                                        std::to_string(status) + "\n");
  // The monitor runs the script as a program, which needs the execute bit.
  chmod(path.c_str(), 0755);
  return path;
}

// The expected cores of the monitor's nodes joined by spaces, then the echoed settings.
std::string expectations(const Monitor& m) {
  std::string out;
  // This reads one entry per node, so take_job_layout must have filled node_expected first,
  // outside a job as well.
  for (int32_t i = 0; i < m.size; ++i) out += std::to_string(m.node_expected[i]) + " ";
  return out + "| " + std::to_string(m.settings.procs_per_node) + " x " + std::to_string(m.settings.cores_per_proc);
}

// The cases follow the order in which sources are tried: arguments, the layout passed on by the
// batch script, the controller, then the first node's CPU count or the defaults. A node expects
// its tasks times the CPUs per task: "2,1,0" with 6 CPUs each gives 12, 6 and 0. The echoed
// settings are the first node's, hence "2 x 6" there. "12(x2)" covers two of the three nodes, so
// it is passed over for the controller.
TEST(JobLayout, ExpectsEachNodesOwnCores) {
  std::string uneven = fake_controller(
      "controller_uneven",
      job_record("zn[01-03]", "NumTasks=30 CPUs/Task=1 NtasksPerN:B:S:C=0:0:*:*",
                 "Nodes=zn[01-02] CPU_IDs=0-11 Mem=0 GRES= Nodes=zn03 CPU_IDs=0-5 Mem=0 GRES="),
      0);
  std::string refusing = fake_controller("controller_refusing", "slurm_load_jobs error: Invalid job id specified\n", 1);
  const struct {
    const char* name;
    test::JobEnvironment::Values variables;
    // How much of the argument list below is seen: 1 is the program name alone, 3 adds
    // procs_per_node, 4 adds cores_per_proc too.
    int argc;
    const char* expected;
    const char* warning;  // a part of the warning on stderr; nullptr: none
  } cases[] = {
      {"outside a job: the settings", {}, 1, "12 12 12 | 2 x 6", nullptr},
      {"passed on by the batch script",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_TASKS_PER_NODE", "12(x2),6"}},
       1, "12 12 6 | 12 x 1", nullptr},
      {"passed on, with CPUs per task",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_TASKS_PER_NODE", "2,1,0"},
        {"SLURM_CPUS_PER_TASK", "6"}},
       1, "12 6 0 | 2 x 6", nullptr},
      {"from the controller",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_SCONTROL", uneven},
        {"SLURM_JOB_CPUS_PER_NODE", "12(x2),6"}},
       1, "12 12 6 | 12 x 1", nullptr},
      {"passed on wrongly: the controller instead",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_TASKS_PER_NODE", "12(x2)"},
        {"JOBMONITOR_SCONTROL", uneven}},
       1, "12 12 6 | 12 x 1", nullptr},
      {"neither: the first node's CPUs on every node, said",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_SCONTROL", refusing},
        {"SLURM_JOB_CPUS_PER_NODE", "12(x2),6"}},
       1, "12 12 12 | 12 x 1", "the job's task layout cannot be learned ("},
      {"neither, and no CPUs per node: the defaults, said",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}}, 1, "12 12 12 | 2 x 6",
       "(the defaults: SLURM_JOB_CPUS_PER_NODE is not set)"},
      {"a rank's node is not the job's",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-02]"}, {"JOBMONITOR_TASKS_PER_NODE", "12(x2)"},
        {"SLURM_JOB_CPUS_PER_NODE", "12(x2)"}},
       1, "12 12 12 | 12 x 1", "node zn03 is not one of the job's"},
      {"procs_per_node given: as given, the job's CPUs per task",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_TASKS_PER_NODE", "12(x2),6"},
        {"SLURM_CPUS_PER_TASK", "3"}, {"SLURM_JOB_CPUS_PER_NODE", "12(x2),6"}},
       3, "6 6 6 | 2 x 3", nullptr},
      {"both given",
       {{"SLURM_JOB_ID", "31"}, {"SLURM_JOB_NODELIST", "zn[01-03]"}, {"JOBMONITOR_TASKS_PER_NODE", "12(x2),6"}},
       4, "12 12 12 | 2 x 6", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobEnvironment env(c.variables);
    auto m = test::make_monitor(0, 3);
    // The layout is matched to ranks by host name, so these must be names from the node lists
    // above; zn03 is the one left out of "zn[01-02]".
    std::strcpy(m->host_table[0], "zn01");
    std::strcpy(m->host_table[1], "zn02");
    std::strcpy(m->host_table[2], "zn03");
    read_slurm_job(*m);
    std::vector<char*> argv{const_cast<char*>("jobmonitor"), const_cast<char*>("1"), const_cast<char*>("2"),
                            const_cast<char*>("6")};
    // This has to come before take_job_layout, which replaces values in these settings: the
    // defaults 2 x 6 become 12 x 1 in several cases. Assigned afterwards, they would undo that.
    m->settings = settings_from_arguments(c.argc, argv.data());
    // Capturing starts only here, so the silence required below concerns take_job_layout alone.
    testing::internal::CaptureStderr();
    take_job_layout(*m, c.argc);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(expectations(*m), c.expected);
    if (c.warning == nullptr) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_NE(said.find(c.warning), std::string::npos) << said;
      // Each warning must also tell the user the line to add to the batch script.
      EXPECT_NE(said.find("export JOBMONITOR_TASKS_PER_NODE=$SLURM_TASKS_PER_NODE"), std::string::npos) << said;
    }
  }
}

// The cluster expects the sum of the nodes that list processes: a node without processes, or
// without a listing, expects nothing of the cluster.
TEST(JobLayout, ClusterExpectsTheSumOfItsActiveNodes) {
  auto m = test::make_monitor(0, 3);
  m->node_expected = std::make_unique<int32_t[]>(3);
  m->listed_counts = std::make_unique<int32_t[]>(3);
  const int32_t expected[3] = {12, 12, 6};
  for (int32_t i = 0; i < 3; ++i) m->node_expected[i] = expected[i];
  const struct {
    std::vector<int32_t> counts;
    int32_t cores;
  } cases[] = {{{3, 0, 2}, 18}, {{failed_listing, 1, 1}, 18}, {{1, 1, 1}, 30}, {{0, 0, 0}, 0}};
  // What counts is whether a node lists processes, not how many: {3, 0, 2} gives 12 + 6 = 18, and
  // a failed listing on the first node also leaves 12 + 6.
  for (const auto& c : cases) {
    for (int32_t i = 0; i < 3; ++i) m->listed_counts[i] = c.counts[i];
    EXPECT_EQ(active_expected_cores(*m), c.cores);
  }
  // A single rank's figure does not depend on its listing: the last case left the counts at 0, yet
  // rank 2 still expects 6.
  EXPECT_EQ(rank_expected_cores(*m, 2), 6);
  auto plain = test::make_monitor(0, 3);  // no layout: the settings, as ever
  plain->active_count = 2;
  // Without a layout the sum is active_count times the cores per node, 2 x 12 = 24.
  EXPECT_EQ(active_expected_cores(*plain), 24);
  EXPECT_EQ(rank_expected_cores(*plain, 2), 12);
}

// A node that stops listing holds the run only until it has been silent for the timeout, and only
// once the solver lists nowhere.
TEST(NodeWatch, ASilentNodeEndsTheRunAfterTheTimeout) {
  struct Step {
    uint64_t now;                 // seconds (the counter's rate is 1)
    std::vector<int32_t> counts;  // listed counts of this sample
    bool ends;
  };
  // The timeout is 10 s and is reached at exactly 10: a failure first seen at 101 does not end the
  // run at 110 but does at 111. With two silent nodes the later one decides: failures from 100 and
  // 105 still hold at 111, when the second has been silent for 6 s, and end the run at 115.
  const struct {
    const char* name;
    std::vector<int32_t> seen;
    std::vector<Step> steps;
  } cases[] = {
      {"silent after the solver ended elsewhere",
       {1, 1},
       {{100, {2, 2}, false}, {101, {0, failed_listing}, false}, {110, {0, failed_listing}, false},
        {111, {0, failed_listing}, true}}},
      {"silent while the solver runs elsewhere: the time counts from its first failure",
       {1, 1},
       {{100, {2, failed_listing}, false}, {120, {2, failed_listing}, false}, {121, {0, failed_listing}, true}}},
      {"a listing again starts the time afresh",
       {1, 1},
       {{100, {0, failed_listing}, false}, {108, {0, 1}, false}, {109, {0, failed_listing}, false},
        {118, {0, failed_listing}, false}, {119, {0, failed_listing}, true}}},
      {"a node that never ran the solver holds nothing",
       {1, 0},
       {{100, {0, failed_listing}, false}, {200, {0, failed_listing}, false}}},
      {"every silent node must have had its time",
       {1, 1, 1},
       {{100, {0, failed_listing, 1}, false}, {105, {0, failed_listing, failed_listing}, false},
        {111, {0, failed_listing, failed_listing}, false}, {115, {0, failed_listing, failed_listing}, true}}},
      {"no silent node: the solver's end is not this watch's", {1, 1}, {{100, {0, 0}, false}, {200, {0, 0}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t size = static_cast<int32_t>(c.seen.size());
    auto m = test::make_monitor(0, size);
    m->listed_counts = std::make_unique<int32_t[]>(size);
    m->seen_active = std::make_unique<int32_t[]>(size);
    m->silent_since = std::make_unique<uint64_t[]>(size);
    // At one tick per second, the steps' times and the timeout are in the same unit.
    m->counter_rate = 1;
    m->node_timeout_s = 10;
    for (int32_t i = 0; i < size; ++i) m->seen_active[i] = c.seen[i];
    for (const Step& s : c.steps) {
      // The verdict also depends on active_count, so it is recomputed from each sample; only a
      // count of at least 1 makes a node active.
      m->active_count = 0;
      for (int32_t i = 0; i < size; ++i) {
        m->listed_counts[i] = s.counts[i];
        if (s.counts[i] >= 1) m->active_count += 1;
      }
      // The steps must run in order on one monitor, because the start of each silence is kept in
      // it between calls.
      EXPECT_EQ(silent_nodes_verdict(*m, s.now), s.ends) << "at " << s.now;
    }
  }
}

// Unset and empty both mean the default of 300 without a message. Zero, a negative number, a
// trailing unit and a number too large for int32_t also give 300, but are reported.
TEST(NodeWatch, TakesItsTimeFromTheEnvironment) {
  const struct {
    const char* value;
    int32_t seconds;
    bool said;
  } cases[] = {{nullptr, 300, false}, {"60", 60, false}, {"1", 1, false},  {"0", 300, true},
               {"5m", 300, true},     {"-5", 300, true}, {"", 300, false}, {"9999999999", 300, true}};
  for (const auto& c : cases) {
    test::JobEnvironment env;
    // setenv needs a real string, so nullptr stands for leaving the variable unset, a case apart
    // from the empty value.
    if (c.value != nullptr) setenv("JOBMONITOR_NODE_TIMEOUT", c.value, 1);
    auto m = test::make_monitor(0, 1);
    testing::internal::CaptureStderr();
    start_node_watch(*m);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m->node_timeout_s, c.seconds) << (c.value ? c.value : "unset");
    // Comparing the two truth values checks both directions: a rejected value must be named, and
    // an accepted one must not be.
    EXPECT_EQ(said.find("JOBMONITOR_NODE_TIMEOUT=") != std::string::npos, c.said) << said;
  }
}

// An array job's task goes by <array job>_<task>, as squeue shows it; a plain job by its id.
TEST(JobLayout, NamesAnArrayTaskAsSqueueDoes) {
  // The array form needs both array variables, with a numeric task; otherwise the plain job id is
  // used. Task 0 is a real index and must not be taken for a missing one. An invalid job id gives
  // an empty name even when the array variables are good.
  const struct {
    test::JobEnvironment::Values variables;
    const char* name;
  } cases[] = {
      {{{"SLURM_JOB_ID", "24"}}, "24"},
      {{{"SLURM_JOB_ID", "24"}, {"SLURM_ARRAY_JOB_ID", "23"}, {"SLURM_ARRAY_TASK_ID", "0"}}, "23_0"},
      {{{"SLURM_JOB_ID", "24"}, {"SLURM_ARRAY_JOB_ID", "23"}}, "24"},
      {{{"SLURM_JOB_ID", "24"}, {"SLURM_ARRAY_JOB_ID", "23"}, {"SLURM_ARRAY_TASK_ID", "x"}}, "24"},
      {{{"SLURM_JOB_ID", "x24"}, {"SLURM_ARRAY_JOB_ID", "23"}, {"SLURM_ARRAY_TASK_ID", "0"}}, ""},
  };
  for (const auto& c : cases) {
    test::JobEnvironment env(c.variables);
    auto m = test::make_monitor(0, 1);
    read_slurm_job(*m);
    EXPECT_STREQ(m->slurm_job_id, c.name);
  }
}

}  // namespace
}  // namespace jobmonitor
