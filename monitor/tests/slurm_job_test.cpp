// Inside a Slurm job: the host-list expansion, the settings and folders taken from the job, and
// the refusal of tasks that the launcher did not connect. The real Slurm runs are in tests/slurm/.
#include "monitor_fixture.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace jobmonitor {
namespace {

// The names of a host list joined by spaces, or "refused: <fault>".
std::string expansion(const char* list) {
  char names[max_nodes][node_name_size];
  char fault[fault_size];
  int32_t count = expand_host_list(list, names, fault);
  if (count < 0) return std::string("refused: ") + fault;
  std::string out;
  for (int32_t i = 0; i < count; ++i) out += (i == 0 ? "" : " ") + std::string(names[i]);
  return out;
}

// Slurm's syntax, as `scontrol show hostnames` expands it (the lab's test compares the same lists
// with the real scontrol).
TEST(HostList, ExpandsLikeSlurm) {
  const struct {
    const char* list;
    const char* names;
  } cases[] = {
      {"zn01", "zn01"},
      {"zn[01-02]", "zn01 zn02"},
      {"n[8-10]", "n8 n9 n10"},
      {"n[008-10]", "n008 n009 n010"},  // the lower bound's digits give the width
      {"n[1-3,05,7-8]", "n1 n2 n3 n05 n7 n8"},
      {"x1,y[2-3],z", "x1 y2 y3 z"},
      {"rack1-n[1-2]", "rack1-n1 rack1-n2"},
      {"a[1-2]b[3-4]", "a1b3 a1b4 a2b3 a2b4"},
      {"n[1-2]-[3-4]", "n1-3 n1-4 n2-3 n2-4"},
      {"n[1]", "n1"},
      {"node1.cluster.example", "node1"},  // short names, as the greeting shows them
      {"cn[099-101],gpu_[1-2]", "cn099 cn100 cn101 gpu_1 gpu_2"},
  };
  for (const auto& c : cases) EXPECT_EQ(expansion(c.list), c.names) << c.list;
}

TEST(HostList, RefusesWhatCannotBeANodeList) {
  const struct {
    const char* list;
    const char* fault;
  } cases[] = {
      {"node-with-16-char", "refused: node name node-with-16-char is longer than 15 characters"},
      {"compute-node-[099-100]", "refused: node name compute-node-099 is longer than 15 characters"},
      {"n[1-101]", "refused: names more than 100 nodes"},
      {"n[1-999999999]", "refused: names more than 100 nodes"},
      {"n[3-1]", "refused: holds a range that cannot be read: [3-1]"},
      {"n[1-2", "refused: cannot be read: n[1-2"},
      {"n[a]", "refused: holds a range that cannot be read: [a]"},
      {"a&b", "refused: node name a&b holds characters other than letters, digits, '-' and '_'"},
      {"", "refused: names no node"},
  };
  for (const auto& c : cases) EXPECT_EQ(expansion(c.list), c.fault) << c.list;
}

// procs_per_node and cores_per_proc from the job when not given: the first node's CPUs per task,
// and the CPUs per task (1 when the job did not ask). Outside a job, or with arguments, nothing.
TEST(JobSettings, DefaultToTheJobsCpus) {
  const struct {
    const char* name;
    int argc;
    const char* job_id;
    const char* cpus_per_node;
    const char* cpus_per_task;
    int32_t procs_per_node;
    int32_t cores_per_proc;
  } cases[] = {
      {"sbatch -N2 --ntasks-per-node=2 -c 3", 2, "7", "6(x2)", "3", 2, 3},
      {"sbatch -N2 -n4, no -c", 2, "7", "2(x2)", nullptr, 2, 1},
      {"uneven nodes: the first one's", 2, "7", "12,8(x3)", "4", 3, 4},
      {"procs_per_node given", 3, "7", "6(x2)", "3", 2, 3},
      {"both given", 4, "7", "6(x2)", "3", 2, 6},
      {"outside a job", 2, nullptr, "6(x2)", "3", 2, 6},
      {"no CPUs per node", 2, "7", nullptr, "3", 2, 6},
      {"more CPUs per task than per node", 2, "7", "2", "4", 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobEnvironment env;
    if (c.job_id != nullptr) setenv("SLURM_JOB_ID", c.job_id, 1);
    if (c.cpus_per_node != nullptr) setenv("SLURM_JOB_CPUS_PER_NODE", c.cpus_per_node, 1);
    if (c.cpus_per_task != nullptr) setenv("SLURM_CPUS_PER_TASK", c.cpus_per_task, 1);
    std::vector<char*> argv{const_cast<char*>("jobmonitor"), const_cast<char*>("1"), const_cast<char*>("2"),
                            const_cast<char*>("6")};
    RunSettings s = settings_from_arguments(c.argc, argv.data());
    take_job_settings(c.argc, s);
    EXPECT_EQ(s.procs_per_node, c.procs_per_node);
    EXPECT_EQ(s.cores_per_proc, c.cores_per_proc);
    unsetenv("SLURM_JOB_ID");
    unsetenv("SLURM_JOB_CPUS_PER_NODE");
    unsetenv("SLURM_CPUS_PER_TASK");
  }
}

// Runs rank 0's input step with no arguments; returns the console.
std::string read_inputs(Monitor& m) {
  char program[] = "jobmonitor";
  char* argv[] = {program, nullptr};
  testing::internal::CaptureStdout();
  read_run_inputs(m, 1, argv);
  close_monitor_log();
  return testing::internal::GetCapturedStdout();
}

// A Slurm job without JOBMONITOR_DATA_DIR and without a node list: the job's own folder under the
// submit folder, its nodes from the allocation, its settings; a node list there still wins.
TEST(JobInputs, JobsOwnFolderNodesAndSettings) {
  std::string submit = test::make_scratch_folder("submit");
  test::JobEnvironment env({{"SLURM_JOB_ID", "4242"},
                      {"SLURM_SUBMIT_DIR", submit},
                      {"SLURM_JOB_NODELIST", "zn[01-02]"},
                      {"SLURM_JOB_CPUS_PER_NODE", "8(x2)"},
                      {"SLURM_CPUS_PER_TASK", "4"}});
  auto m = test::make_monitor(0, 2);
  read_slurm_job(*m);
  EXPECT_STREQ(m->slurm_job_id, "4242");
  std::string console = read_inputs(*m);
  EXPECT_EQ(console, "Sleep Time(ms): 60000\nProcesses per Compute Node: 2\nCores per Process: 4\nkill_wuauserv 0\n"
                     "rad_geom 0\n");
  std::string folder = submit + "/jobmonitor-4242";
  EXPECT_EQ(test::read_all(folder + "/zol2_monitor.log"), console);
  EXPECT_STREQ(m->host_table[0], "zn01");
  EXPECT_STREQ(m->host_table[1], "zn02");
  EXPECT_EQ(m->first_count, 0);

  FILE* nodes = std::fopen((folder + "/nodes.txt").c_str(), "w");
  ASSERT_NE(nodes, nullptr);
  std::fputs("10.0.0.1 4\n10.0.0.2 4\n", nodes);
  std::fclose(nodes);
  auto again = test::make_monitor(0, 2);
  read_inputs(*again);
  EXPECT_STREQ(again->host_table[0], "10.0.0.1");
  EXPECT_EQ(again->first_count, 4);
  std::remove((folder + "/nodes.txt").c_str());
  std::remove((folder + "/zol2_monitor.log").c_str());
  rmdir(folder.c_str());
}

TEST(JobInputsDeathTest, JobNodeListThatCannotServeTheRanks) {
  std::string submit = test::make_scratch_folder("submit_short");
  const struct {
    const char* list;
    int32_t size;
    const char* message;
  } cases[] = {
      {"zn[01-02]", 3,
       "^The job's node list SLURM_JOB_NODELIST=zn\\[01-02\\] names 2 nodes for 3 ranks; start one rank per node "
       "\\(srun -N 2 -n 2 --ntasks-per-node=1\\)\n$"},
      {"verylongnodename[1-2]", 2,
       "^The job's node list SLURM_JOB_NODELIST=verylongnodename\\[1-2\\] node name verylongnodename1 is longer than "
       "15 characters\n$"},
  };
  for (const auto& c : cases) {
    test::JobEnvironment env({{"SLURM_JOB_ID", "77"}, {"SLURM_SUBMIT_DIR", submit}, {"SLURM_JOB_NODELIST", c.list}});
    auto m = test::make_monitor(0, c.size);
    read_slurm_job(*m);
    char program[] = "jobmonitor";
    char* argv[] = {program, nullptr};
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          read_run_inputs(*m, 1, argv);
        },
        testing::ExitedWithCode(1), c.message)
        << c.list;
  }
}

// One rank while the launcher started several tasks: the launcher and the MPI do not speak to each
// other, and every task would be a monitor of its own writing the same log.
TEST(ConnectedRanksDeathTest, RefusesTasksThatAreEachARunOfTheirOwn) {
  const struct {
    const char* name;
    test::JobEnvironment::Values variables;
    int32_t size;
    bool refused;
  } cases[] = {
      {"srun with the wrong --mpi", {{"SLURM_STEP_NUM_TASKS", "2"}}, 1, true},
      {"another MPI's mpiexec", {{"OMPI_COMM_WORLD_SIZE", "3"}}, 1, true},
      {"connected ranks", {{"SLURM_STEP_NUM_TASKS", "2"}}, 2, false},
      {"one task", {{"SLURM_STEP_NUM_TASKS", "1"}}, 1, false},
      {"no launcher", {}, 1, false},
      // Hydra inside an allocation: its proxies run as a step of one task per node, and the rank
      // count is the launcher's own.
      {"mpiexec -n 1 in a two-node job", {{"PMI_SIZE", "1"}, {"SLURM_STEP_NUM_TASKS", "2"}}, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::JobEnvironment env(c.variables);
    auto m = test::make_monitor(0, c.size);
    if (c.refused) {
      EXPECT_EXIT(
          {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            refuse_unconnected_ranks(*m);
          },
          testing::ExitedWithCode(1),
          "^jobmonitor: the launcher started [23] tasks, but MPI made each a run of its own \\(rank 0 of 1\\): the "
          "launcher does not speak to this build's MPI; this build uses (MPICH: start it with srun --mpi=pmi2, or "
          "with MPICH's mpiexec|Open MPI: start it with srun --mpi=pmix, or with Open MPI's mpiexec)\n$");
    } else {
      refuse_unconnected_ranks(*m);  // returns
    }
  }
}

}  // namespace
}  // namespace jobmonitor
