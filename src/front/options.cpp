#include "front/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersion = ZARV_VERSION;
constexpr const char* kShortOptions = "p:stcjifhv?";

// The six options without a short form are told apart by their index.
const struct option kLongOptions[] = {
    {"login", required_argument, nullptr, 0},     {"passwd", required_argument, nullptr, 0},
    {"target", required_argument, nullptr, 0},    {"useProxy", no_argument, nullptr, 0},
    {"proxyHost", required_argument, nullptr, 0}, {"proxyPort", required_argument, nullptr, 0},
    {"path", required_argument, nullptr, 'p'},    {"setup", no_argument, nullptr, 's'},
    {"gettargets", no_argument, nullptr, 't'},    {"getchannels", no_argument, nullptr, 'c'},
    {"getjobs", no_argument, nullptr, 'j'},       {"force", no_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},          {"info", no_argument, nullptr, 'i'},
    {"verbose", no_argument, nullptr, 'v'},       {nullptr, 0, nullptr, 0},
};

void SetLongOnly(int index, RunOptions& o) {
  switch (index) {
    case 0:
      o.loginGiven = true;
      o.login = optarg;
      break;
    case 1:
      o.passwdGiven = true;
      o.passwd = optarg;
      // optarg points into argv: the element after the option, or the part
      // after "=". Only the copy is kept.
      memset(optarg, 0, strlen(optarg));
      break;
    case 2:
      o.targetGiven = true;
      o.target = optarg;
      break;
    case 3:
      o.useProxy = true;
      break;
    case 4:
      o.proxyHost = optarg;
      break;
    case 5:
      o.proxyPort = optarg;
      break;
    default:
      break;
  }
}

}  // namespace

void ParseCommandLine(int argc, char** argv, RunOptions& o) {
  // Only the whole word, so that --ver and --verb still abbreviate --verbose.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--version") == 0) {
      o.version = true;
      return;
    }
  }
  optind = 0;  // a full restart of getopt, so that a second parse sees it all
  for (;;) {
    int index = 0;
    int c = getopt_long(argc, argv, kShortOptions, kLongOptions, &index);
    if (c == -1) break;
    switch (c) {
      case 0:
        SetLongOnly(index, o);
        break;
      case 'p':
        o.pathGiven = true;
        o.path = optarg;
        break;
      case 's':
        o.setup = true;
        break;
      case 't':
        o.getTargets = true;
        break;
      case 'c':
        o.getChannels = true;
        break;
      case 'j':
        o.getJobs = true;
        break;
      case 'f':
        o.force = true;
        break;
      case 'i':
        o.info = true;
        break;
      case 'v':
        o.verbose = true;
        break;
      default:  // 'h', '?' and every option error
        o.help = true;
        break;
    }
  }
  if (optind < argc) {
    printf("non-option ARGV-elements: ");
    while (optind < argc) printf("%s ", argv[optind++]);
    printf("\n");
  }
}

void PrintVersion() {
  printf("zarv %s\n", kVersion);
}

void PrintUsage(const char* p) {
  printf("%s version %s\n", p, kVersion);
  printf("usage: %s <commands> <options>\n", p);
  printf("commands:\n");
  printf("-h, -? or --help: print this text\n");
  printf("-i or --info: display settings from your config\n");
  printf("-s or --setup: creates a new config, discarding your old one if any\n");
  printf("\toptions needed: --login, --passwd and --target\n");
  printf("\toptions optional: --useProxy (needs --proxyHost and proxyPort)\n");
  printf("\t                  and -p or --path\n");
  printf("-t or --gettargets: syncs the target sites available\n");
  printf("-c or --getchannels: syncs your channel configuration\n");
  printf("-j or --getjobs: syncs your joblist\n");
  printf("options:\n");
  printf("--login <your login@zarv>: used with the setup command\n");
  printf("--passwd <your password@zarv>: used with the setup command\n");
  printf("--target <zarv site you login>: used with the setup command\n");
  printf("--useProxy: used with the setup command\n");
  printf("--proxyHost <host>: used with the setup command\n");
  printf("--proxyPort <portnumber>: used with the setup command\n");
  printf("--path or -p <path to directory for zarv config and data>:\n");
  printf("\tIf once used this has to be specified all the time.\n");
  printf("\tThe directory specified needs to exist with appropriate\n");
  printf("\trights for the user.\n");
  printf("\tInitially %s creates a directory called >zarv< in the\n", p);
  printf("\tdirectory specified.\n");
  printf("\tIf this option is not used a directory named >.zarv< will\n");
  printf("\tbe created in the user HOME directory.\n");
  printf("\nexamples:\n");
  printf("%s -s --login jane.doe --passwd secret --target www.zarv.example\n", p);
  printf("%s -j or %s --getjobs\n", p, p);
  printf("%s -t -c -j\n", p);
  printf("%s -s --login jane.doe --passwd secret \\\n", p);
  printf("\t--target www.zarv.example -p /usr/local/data\n");
  printf("%s -j -p /usr/local/data\n", p);
}
