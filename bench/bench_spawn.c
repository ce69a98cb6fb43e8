/* Starts the commands bench_runner measures, one at a time, from a process
 * of its own that is small and static.
 *
 * A child's peak resident memory (wait4's ru_maxrss) counts the memory of the
 * process it was forked from until it calls exec: forked from bench_runner,
 * every command would weigh at least what bench_runner weighs. Forked from
 * this program, the floor is this program's few pages, far below any
 * command's own.
 *
 * Reads one request a line on standard input, fields separated by tabs:
 *   DIRECTORY  ERRFILE  PROGRAM  ARGS...
 * runs PROGRAM as from cron (a session of its own, no terminal, standard
 * input and output on /dev/null, standard error into ERRFILE, in DIRECTORY)
 * and answers with one line on standard output:
 *   FORKED EXITED STATUS USER_US SYSTEM_US MAXRSS_KIB
 * FORKED and EXITED being CLOCK_MONOTONIC nanoseconds just before fork() and
 * just after wait4() returned, STATUS wait4's status. Ends at the end of its
 * input. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxArgs = 64 };

static long long Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long long Microseconds(struct timeval tv) { return tv.tv_sec * 1000000LL + tv.tv_usec; }

int main(void) {
  static char line[65536];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char *fields[kMaxArgs + 3];
    int count = 0;
    for (char *field = strtok(line, "\t"); field != NULL && count < kMaxArgs + 2;
         field = strtok(NULL, "\t"))
      fields[count++] = field;
    if (count < 3) {
      fprintf(stderr, "bench_spawn: a request needs DIRECTORY ERRFILE PROGRAM\n");
      return 2;
    }
    fields[count] = NULL;
    long long forked = Now();
    pid_t pid = fork();
    if (pid < 0) {
      perror("bench_spawn: fork");
      return 1;
    }
    if (pid == 0) {
      setsid();
      int null = open("/dev/null", O_RDWR);
      int err = open(fields[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (null < 0 || err < 0 || chdir(fields[0]) != 0) _exit(126);
      dup2(null, 0);
      dup2(null, 1);
      dup2(err, 2);
      if (null > 2) close(null);
      if (err > 2) close(err);
      execvp(fields[2], fields + 2);
      _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
      perror("bench_spawn: wait4");
      return 1;
    }
    long long exited = Now();
    printf("%lld %lld %d %lld %lld %ld\n", forked, exited, status, Microseconds(usage.ru_utime),
           Microseconds(usage.ru_stime), usage.ru_maxrss);
    fflush(stdout);
  }
  return 0;
}
