// floor -a SOCKET read|write|rdwr|stat PATH
// floor -a SOCKET ls [-l] [-d] [PATH...]
#include <string.h>

#include "bench/floor/floor.h"

static _Noreturn void usage(void) {
  die("usage: floor -a socket read|write|rdwr|stat path | ls [-l] [-d] [path ...]");
}

int main(int argc, char** argv) {
  // Past this check argv[3] exists, and n below may be 0 but not negative.
  if (argc < 4 || strcmp(argv[1], "-a") != 0) usage();
  const char* socketPath = argv[2];
  const char* word = argv[3];
  char** operands = argv + 4;
  int n = argc - 4;
  if (strcmp(word, "ls") == 0) {
    int longFormat = 0, dirItself = 0;
    // The test of the second character leaves a bare "-" to be taken as a path.
    for (; n > 0 && operands[0][0] == '-' && operands[0][1]; operands++, n--) {
      if (strcmp(operands[0], "-l") == 0)
        longFormat = 1;
      else if (strcmp(operands[0], "-d") == 0)
        dirItself = 1;
      else if (strcmp(operands[0], "--") == 0) {
        // The break skips the loop's own step, so "--" is passed over here; what follows is a path
        // even if it starts with "-".
        operands++, n--;
        break;
      } else
        usage();
    }
    static char root[] = "/";
    static char* rootOnly[] = {root};
    if (n == 0) operands = rootOnly, n = 1;
    dial(socketPath);
    cmdLs(longFormat, dirItself, operands, n);
    return 0;
  }
  static const struct {
    const char* word;
    void (*run)(const char*);
  } commands[] = {
      {"read", cmdRead},
      {"write", cmdWrite},
      {"rdwr", cmdRdwr},
      {"stat", cmdStat},
  };
  for (size_t i = 0; i < sizeof commands / sizeof commands[0]; i++) {
    if (strcmp(word, commands[i].word) != 0) continue;
    // Operands are checked before dial, so a usage error ends the run without a connection.
    if (n != 1) usage();
    dial(socketPath);
    commands[i].run(operands[0]);
    return 0;
  }
  // Reached when the word matches no command.
  usage();
}
