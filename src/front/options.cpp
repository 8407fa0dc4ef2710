#include "front/options.h"

#include <getopt.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/data_set.h"

namespace {

constexpr const char* kVersion = ZARV_VERSION;
// The version with what a package build names its origin by.
constexpr const char* kPackageVersion = ZARV_PACKAGE_VERSION;
constexpr const char* kShortOptions = "p:stcjifhv?";
// The same without "?": getopt_long reports both a literal -? and every
// option error as '?', and its optopt keeps the value of an earlier error,
// so only a parse in which -? is an error of its own (optopt '?') tells
// them apart.
constexpr const char* kShortOptionsWithoutHelpMark = "p:stcjifhv";
// The line after the usage text: the options it does not list.
constexpr const char* kUnlistedOptions =
    "not listed above: --status, -f or --force, -v or --verbose, --version, "
    "--proxyPasswdFile <file or ->; see man zarv";
constexpr const char* kLicense =
    "License: MIT (Expat); see /usr/share/doc/zarv/copyright, or LICENSE in the sources";

// The options that have no short form, by name. getopt_long reports them as
// 0 with their place in the table; the table turns the place back into the
// name.
enum LongOnly {
  OPT_LOGIN = 256,
  OPT_PASSWD,
  OPT_TARGET,
  OPT_USE_PROXY,
  OPT_PROXY_HOST,
  OPT_PROXY_PORT,
  OPT_STATUS,
  OPT_PROXY_PASSWD_FILE
};

struct LongOption {
  const char* name;
  int has_arg;
  int id;  // the short letter, or an OPT_* value
};

const LongOption kLongOptionTable[] = {
    {"login", required_argument, OPT_LOGIN},
    {"passwd", required_argument, OPT_PASSWD},
    {"target", required_argument, OPT_TARGET},
    {"useProxy", no_argument, OPT_USE_PROXY},
    {"proxyHost", required_argument, OPT_PROXY_HOST},
    {"proxyPort", required_argument, OPT_PROXY_PORT},
    {"path", required_argument, 'p'},
    {"setup", no_argument, 's'},
    {"gettargets", no_argument, 't'},
    {"getchannels", no_argument, 'c'},
    {"getjobs", no_argument, 'j'},
    {"force", no_argument, 'f'},
    {"help", no_argument, 'h'},
    {"info", no_argument, 'i'},
    {"verbose", no_argument, 'v'},
    // Long only, and after the others: "--s" is ambiguous now, "--se" is
    // still --setup.
    {"status", no_argument, OPT_STATUS},
    // After --proxyPort, which "--proxyP" keeps meaning.
    {"proxyPasswdFile", required_argument, OPT_PROXY_PASSWD_FILE},
};
constexpr size_t kOptionCount = sizeof kLongOptionTable / sizeof kLongOptionTable[0];

// The table as getopt_long takes it. The long-only options all report 0:
// getopt_long counts an abbreviation shared by options of the same argument
// kind and value as no ambiguity ("--proxy" is --proxyHost), and that
// reading is kept.
const struct option* LongOptions() {
  static const auto table = [] {
    std::array<struct option, kOptionCount + 1> t{};
    for (size_t i = 0; i < kOptionCount; ++i) {
      const LongOption& row = kLongOptionTable[i];
      t[i] = {row.name, row.has_arg, nullptr, row.id < OPT_LOGIN ? row.id : 0};
    }
    return t;
  }();
  return table.data();
}

void SetLongOnly(int id, RunOptions& o) {
  switch (id) {
    case OPT_LOGIN:
      o.loginGiven = true;
      o.login = optarg;
      break;
    case OPT_PASSWD:
      o.passwdGiven = true;
      o.passwd = optarg;
      // optarg points into argv: the element after the option, or the part
      // after "=". Only the copy is kept.
      memset(optarg, 0, strlen(optarg));
      break;
    case OPT_TARGET:
      o.targetGiven = true;
      o.target = optarg;
      break;
    case OPT_USE_PROXY:
      o.useProxy = true;
      break;
    case OPT_PROXY_HOST:
      o.proxyHost = optarg;
      // It may hold the proxy's password (USER:PASSWORD@HOST): wiped like
      // --passwd.
      memset(optarg, 0, strlen(optarg));
      break;
    case OPT_PROXY_PORT:
      o.proxyPort = optarg;
      break;
    case OPT_STATUS:
      o.status = true;
      break;
    case OPT_PROXY_PASSWD_FILE:
      o.proxyPasswdFile = optarg;
      break;
    default:
      break;
  }
}

// Whether getopt_long refuses any option of the vector. Parses a copy of the
// pointers silently, so that the real parse permutes argv and reports the
// errors as it always did.
bool HasOptionError(int argc, char** argv) {
  std::vector<char*> copy(argv, argv + argc);
  copy.push_back(nullptr);
  const int saved_opterr = opterr;
  opterr = 0;
  optind = 0;
  bool error = false;
  for (;;) {
    int index = 0;
    int c = getopt_long(argc, copy.data(), kShortOptionsWithoutHelpMark, LongOptions(), &index);
    if (c == -1) break;
    if (c == '?' && optopt != '?') error = true;
  }
  opterr = saved_opterr;
  return error;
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
  o.optionError = HasOptionError(argc, argv);
  optind = 0;  // a full restart of getopt, so that a second parse sees it all
  for (;;) {
    int index = 0;
    int c = getopt_long(argc, argv, kShortOptions, LongOptions(), &index);
    if (c == -1) break;
    if (const DataSet* set = DataSetForLetter(c)) {
      o.get[DataSetIndex(*set)] = true;
      continue;
    }
    switch (c) {
      case 0:
        SetLongOnly(kLongOptionTable[index].id, o);
        break;
      case 'p':
        o.pathGiven = true;
        o.path = optarg;
        break;
      case 's':
        o.setup = true;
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
  if (optind < argc && o.status) {
    // A monitor reads standard output as the report: leftovers are said on
    // standard error, and the command line counts as not understood.
    fprintf(stderr, "%s: --status takes no other arguments\n", argv[0]);
    o.optionError = true;
    o.help = true;
  } else if (optind < argc) {
    printf("non-option ARGV-elements: ");
    while (optind < argc) printf("%s ", argv[optind++]);
    printf("\n");
  }
}

void PrintVersion() {
  printf("zarv %s\n%s\n", kPackageVersion, kLicense);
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
  // The text above is the one every version printed; what came later is
  // named after it.
  printf("%s\n", kUnlistedOptions);
}
