// measure [-n COUNT] [-i INPUT] [-o OUTPUT] [-p FILTER] -- PROGRAM [ARG...]
//
// Runs PROGRAM COUNT times (default 1), one run after the other, each with standard input opened on
// INPUT and standard output on OUTPUT (both /dev/null by default), and prints one line:
//
//   runs N user_us U sys_us S wall_us W maxrss_kib M filter_user_us FU filter_sys_us FS
//
// U and S add up the user and system CPU time of the runs (from wait4, so of each child alone), W
// their wall time from just before the spawn to the reaping, M the largest peak resident set of a
// run. With -p, each run is the pipeline PROGRAM | FILTER: PROGRAM's standard output is a pipe that
// FILTER (a program path, run without arguments) reads as its standard input, and FILTER's standard
// output is OUTPUT; FU and FS add up FILTER's CPU time (0 without -p), W runs until both are reaped,
// and M stays PROGRAM's. Exits 1 when a run (of either program) does not exit with status 0.
//
// A child's peak resident set counts what its parent had resident when it was spawned, so this
// helper stays small: plain libc, no allocation, statically linked.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int64_t nowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t microseconds(struct timeval tv) {
  return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

static _Noreturn void usage(void) {
  fprintf(stderr, "usage: measure [-n count] [-i input] [-o output] [-p filter] -- program [arg ...]\n");
  exit(2);
}

static pid_t spawn(char** argv, posix_spawn_file_actions_t* actions) {
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], actions, NULL, argv, environ);
  if (err != 0) {
    fprintf(stderr, "measure: %s: %s\n", argv[0], strerror(err));
    exit(1);
  }
  return pid;
}

// Reaps pid and adds its CPU time; exits 1 unless it exited with status 0.
static void reap(pid_t pid, const char* name, int64_t* user, int64_t* sys, long* maxrss) {
  int status;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("measure: wait4");
      exit(1);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFSIGNALED(status))
      fprintf(stderr, "measure: %s: killed by signal %d\n", name, WTERMSIG(status));
    else
      fprintf(stderr, "measure: %s: exit status %d\n", name, WEXITSTATUS(status));
    exit(1);
  }
  *user += microseconds(ru.ru_utime);
  *sys += microseconds(ru.ru_stime);
  if (maxrss && ru.ru_maxrss > *maxrss) *maxrss = ru.ru_maxrss;
}

int main(int argc, char** argv) {
  long count = 1;
  const char* input = "/dev/null";
  const char* output = "/dev/null";
  char* filter = NULL;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) usage();
    if (strcmp(argv[i], "-n") == 0) {
      char* end;
      count = strtol(argv[i + 1], &end, 10);
      if (*end || count < 1) usage();
    } else if (strcmp(argv[i], "-i") == 0) {
      input = argv[i + 1];
    } else if (strcmp(argv[i], "-o") == 0) {
      output = argv[i + 1];
    } else if (strcmp(argv[i], "-p") == 0) {
      filter = argv[i + 1];
    } else {
      usage();
    }
  }
  if (i + 1 >= argc) usage();
  char** program = argv + i + 1;
  char* filterArgv[] = {filter, NULL};

  int64_t user = 0, sys = 0, filterUser = 0, filterSys = 0, wall = 0;
  long maxrss = 0;
  for (long run = 0; run < count; run++) {
    // The pipe of a pipeline, made for each run so that the filter sees its end when the program exits.
    int pipeline[2] = {-1, -1};
    if (filter) {
      if (pipe(pipeline) != 0) {
        perror("measure: pipe");
        return 1;
      }
      // Each child keeps only the end it is given as a stream.
      fcntl(pipeline[0], F_SETFD, FD_CLOEXEC);
      fcntl(pipeline[1], F_SETFD, FD_CLOEXEC);
    }
    posix_spawn_file_actions_t actions, filterActions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    if (filter)
      posix_spawn_file_actions_adddup2(&actions, pipeline[1], 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (filter) {
      posix_spawn_file_actions_init(&filterActions);
      posix_spawn_file_actions_adddup2(&filterActions, pipeline[0], 0);
      posix_spawn_file_actions_addopen(&filterActions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }

    int64_t start = nowNs();
    pid_t filterPid = filter ? spawn(filterArgv, &filterActions) : 0;
    pid_t pid = spawn(program, &actions);
    if (filter) {
      close(pipeline[0]);
      close(pipeline[1]);
    }
    reap(pid, program[0], &user, &sys, &maxrss);
    if (filter) reap(filterPid, filter, &filterUser, &filterSys, NULL);
    wall += nowNs() - start;
    posix_spawn_file_actions_destroy(&actions);
    if (filter) posix_spawn_file_actions_destroy(&filterActions);
  }
  printf(
      "runs %ld user_us %lld sys_us %lld wall_us %lld maxrss_kib %ld filter_user_us %lld filter_sys_us "
      "%lld\n",
      count, (long long)user, (long long)sys, (long long)(wall / 1000), maxrss, (long long)filterUser,
      (long long)filterSys);
  return 0;
}
