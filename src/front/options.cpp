#include "front/options.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/data_set.h"
#include "base/wipe.h"
#include "front/option_table.h"

namespace {

constexpr const char* kVersion = ZARV_VERSION;
// The version with what a package build names its origin by.
constexpr const char* kPackageVersion = ZARV_PACKAGE_VERSION;
// The line after the usage text: the options it does not list.
constexpr const char* kUnlistedOptions =
    "not listed above: -a or --all, --check, --status [--warning N] [--critical N], -f or "
    "--force, -v or --verbose, --version, "
    "--passwdFile <file or ->, --proxyPasswdFile <file or ->; see man zarv";
constexpr const char* kLicense =
    "License: MIT (Expat); see /usr/share/doc/zarv/copyright, or LICENSE in the sources";

// The rows getopt_long sees: all but the whole-word ones, in table order.
const std::vector<const OptionRow*>& GetoptRows() {
  static const std::vector<const OptionRow*> rows = [] {
    std::vector<const OptionRow*> r;
    for (size_t i = 0; i < kOptionCount; ++i) {
      if (!kOptionTable[i].whole_word) r.push_back(&kOptionTable[i]);
    }
    return r;
  }();
  return rows;
}

// What getopt_long reports for a long-only option: its place among
// GetoptRows() above every byte, so that no two long-only options share a
// value. getopt_long counts an abbreviation shared by options of the same
// argument kind and value as no ambiguity, and would take "--proxy" for
// --proxyHost. The one exception is wanted: an option whose name extends an
// earlier one's (--passwdFile, --passwd) shares its value, so that every
// abbreviation of the earlier one keeps meaning it ("--pas" is --passwd).
// The row is then told by the index getopt_long gives.
constexpr int kLongOnlyBase = 256;

// The table as getopt_long takes it. An option with a letter reports the
// letter; a long-only one kLongOnlyBase and its place, or the value of the
// earlier option its name extends.
const struct option* LongOptions() {
  static const std::vector<struct option> table = [] {
    std::vector<struct option> t;
    for (const OptionRow* row : GetoptRows()) {
      const int has_arg = row->arg == OptionArg::kValue ? required_argument : no_argument;
      int value = row->letter ? row->letter : kLongOnlyBase + static_cast<int>(t.size());
      for (const struct option& earlier : t) {
        if (!row->letter && earlier.val >= kLongOnlyBase && earlier.has_arg == has_arg &&
            strncmp(row->name, earlier.name, strlen(earlier.name)) == 0) {
          value = earlier.val;
          break;
        }
      }
      t.push_back({row->name, has_arg, nullptr, value});
    }
    t.push_back({});
    return t;
  }();
  return table.data();
}

// getopt_long reports both a literal -? and every option error as '?', and
// its optopt keeps the value of an earlier error, so only a parse in which
// -? is an error of its own (optopt '?') tells them apart.
const std::string& ShortOptionsWithoutHelpMark() {
  static const std::string letters = ShortOptions(false);
  return letters;
}

void Apply(const OptionRow& row, RunOptions& o) {
  if (row.data_set) o.get[DataSetIndex(*FindDataSet(row.data_set))] = true;
  if (row.flag) o.*row.flag = true;
  if (row.value) o.*row.value = optarg;
  // optarg points into argv: the element after the option, or the part
  // after "=". Only the copy is kept.
  if (row.secret) memset(optarg, 0, strlen(optarg));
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
    int c = getopt_long(argc, copy.data(), ShortOptionsWithoutHelpMark().c_str(), LongOptions(),
                        &index);
    if (c == -1) break;
    if (c == '?' && optopt != '?') error = true;
  }
  opterr = saved_opterr;
  return error;
}

}  // namespace

void ParseCommandLine(int argc, char** argv, RunOptions& o) {
  for (int i = 1; i < argc; ++i) {
    for (size_t r = 0; r < kOptionCount; ++r) {
      const OptionRow& row = kOptionTable[r];
      if (row.whole_word && strcmp(argv[i], (std::string("--") + row.name).c_str()) == 0) {
        o.*row.flag = true;
        return;
      }
    }
  }
  o.optionError = HasOptionError(argc, argv);
  static const std::string short_options = ShortOptions(true);
  optind = 0;  // a full restart of getopt, so that a second parse sees it all
  for (;;) {
    int index = 0;
    int c = getopt_long(argc, argv, short_options.c_str(), LongOptions(), &index);
    if (c == -1) break;
    const OptionRow* row = c >= kLongOnlyBase ? GetoptRows()[index] : OptionForLetter(c);
    if (row) {
      Apply(*row, o);
    } else {  // -?, and every option error
      o.help = true;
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

void WipeSecretOptions(RunOptions& o) {
  for (size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptionTable[i];
    if (row.secret && row.value && o.*row.value) Wipe(*(o.*row.value));
  }
  if (o.hash) Wipe(*o.hash);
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
