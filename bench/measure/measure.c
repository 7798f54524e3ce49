// measure [-n COUNT] [-i INPUT] [-o OUTPUT] -- PROGRAM [ARG...]
//
// Runs PROGRAM COUNT times (default 1), one run after the other, each with standard input opened on
// INPUT and standard output on OUTPUT (both /dev/null by default), and prints one line:
//
//   runs N user_us U sys_us S wall_us W maxrss_kib M
//
// U and S add up the user and system CPU time of the runs (from wait4, so of each child alone), W
// their wall time from just before the spawn to the reaping, M the largest peak resident set of a
// run. Exits 1 when a run does not exit with status 0.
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
  fprintf(stderr, "usage: measure [-n count] [-i input] [-o output] -- program [arg ...]\n");
  exit(2);
}

int main(int argc, char** argv) {
  long count = 1;
  const char* input = "/dev/null";
  const char* output = "/dev/null";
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
    } else {
      usage();
    }
  }
  if (i + 1 >= argc) usage();
  char** program = argv + i + 1;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);

  int64_t user = 0, sys = 0, wall = 0;
  long maxrss = 0;
  for (long run = 0; run < count; run++) {
    int64_t start = nowNs();
    pid_t pid;
    int err = posix_spawn(&pid, program[0], &actions, NULL, program, environ);
    if (err != 0) {
      fprintf(stderr, "measure: %s: %s\n", program[0], strerror(err));
      return 1;
    }
    int status;
    struct rusage ru;
    while (wait4(pid, &status, 0, &ru) < 0) {
      if (errno != EINTR) {
        perror("measure: wait4");
        return 1;
      }
    }
    wall += nowNs() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (WIFSIGNALED(status))
        fprintf(stderr, "measure: %s: killed by signal %d\n", program[0], WTERMSIG(status));
      else
        fprintf(stderr, "measure: %s: exit status %d\n", program[0], WEXITSTATUS(status));
      return 1;
    }
    user += microseconds(ru.ru_utime);
    sys += microseconds(ru.ru_stime);
    if (ru.ru_maxrss > maxrss) maxrss = ru.ru_maxrss;
  }
  printf("runs %ld user_us %lld sys_us %lld wall_us %lld maxrss_kib %ld\n", count, (long long)user,
         (long long)sys, (long long)(wall / 1000), maxrss);
  return 0;
}
