// What a person is told after a failure: the entry that says what failed,
// then one more that names the object and what to do, and never a secret
// of the request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result_code.h"
#include "support/certificates.h"
#include "support/ci.h"
#include "support/file_calls.h"
#include "support/zarv_test.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;

namespace {

class NextStepTest : public ZarvTest {};

TEST_F(NextStepTest, EachFailureNamesItsObjectAndTheNextStep) {
  TempDir pki;
  TestCertificates certs(pki.path());
  certs.Ca("untrusted-ca");  // not among the system's certificates
  TestService https(certs.Server("untrusted-ca", "service", "IP:127.0.0.1"));
  https.Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  TestService& http = service();
  const std::string jobs_url = http.base_url() + "/jobs";

  const struct {
    const char* name;
    std::string service_url;  // "" for the plain service
    int status;
    std::string body;
    std::string location;
    bool home;
    int32_t result;
    std::string failure;  // a regular expression
    std::string next_step;
  } cases[] = {
      {"untrusted certificate", https.base_url(), 200, "", "", true, kResultTransferFailed,
       "Error: curl returned error# 60 \\(.+\\)",
       "Error: the certificate of 127.0.0.1 is not trusted: install ca-certificates, or point "
       "SSL_CERT_FILE at the CA that signed it"},
      {"redirect", "", 301, "moved", "https://elsewhere.example/pvr/jobs?x=1", true,
       kResultHttpStatus, "Error: server status received: 301",
       "Error: " + jobs_url +
           " redirects to https://elsewhere.example/pvr/jobs?x=1, which zarv does not follow"},
      {"another status", "", 404, "not here", "", true, kResultHttpStatus,
       "Error: server status received: 404", "Error: the address asked was " + jobs_url},
      {"the service's failure", "", 500, "oops", "", true, kResultHttpStatus,
       "Error: server status received: 500",
       "Error: the service failed at " + jobs_url +
           " (status 500), not zarv; the next run tries "
           "again"},
      {"the service unavailable", "", 503, "", "", true, kResultHttpStatus,
       "Error: server status received: 503",
       "Error: the service failed at " + jobs_url +
           " (status 503), not zarv; the next run tries "
           "again"},
      {"an HTML page", "", 200, "<!DOCTYPE html>\r\n<html><body>Log in, please</body></html>\r\n",
       "", true, kResultBadHeader, "Error: response header has only 1 values instead of 3 or more",
       "Error: the answer is an HTML page, not the service's: something else answered (a captive "
       "portal, or a proxy in the way)"},
      {"HOME unset", "", 200, "", "", false, kResultNoBaseDir, "Error: path at null does not exist",
       "Error: HOME is not set: give the directory for zarv's data with -p"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    WriteConf(SyncedConf());
    http.Script("jobs", c.status, c.body);
    http.Locate("jobs", c.location);
    env_.service_url = c.service_url.empty() ? http.base_url() : c.service_url;
    env_.home = c.home ? home_.path() : "";

    ProcessResult r = Run({"-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(c.result)) << r.err;
    // Without HOME there is no data directory: the entries go to standard
    // error alone.
    const std::vector<std::string> messages = c.home ? Messages() : LogMessages(r.err);
    const std::string leaving = "Info: leaving with error " + std::to_string(c.result);
    if (c.home) {
      EXPECT_THAT(messages,
                  ElementsAre("Info: syncing jobs", MatchesRegex(c.failure), c.next_step, leaving));
    } else {
      EXPECT_THAT(messages, ElementsAre(MatchesRegex(c.failure), c.next_step, leaving));
    }
    for (const std::string& shown : {r.out, r.err, c.home ? Log() : std::string()}) {
      EXPECT_THAT(shown, Not(HasSubstr("aGFzaA==")));  // the access hash
      EXPECT_THAT(shown, Not(HasSubstr("access=")));   // the POST body
      EXPECT_THAT(shown, Not(HasSubstr("account=")));
    }
    EXPECT_EQ(ReadFile(ConfPath()), SyncedConf());
    EXPECT_FALSE(FileExists(At(kJobsFileName)));
  }
  env_.home = home_.path();
}

// The namespace a test needs (mount, network), and how zarv runs inside it
// as uid and gid 65534. Root makes it directly and drops to that user;
// zarv's files are given to that user first (GiveToNobody). Anyone else
// makes it inside a user namespace of its own, where it is root, and runs
// zarv in a nested one whose uid and gid 65534 own what the test owns: zarv
// runs there as no root, as outside (a root run would find "/" owned by no
// one it knows, and refuse). A chroot or container refuses user namespaces
// even to root, which needs none.
struct Namespace {
  std::string unshare;    // unshare's option: which namespace, with -r for a user
  std::string as_nobody;  // the command line that runs the rest as 65534
};
Namespace NewNamespace(char kind) {
  if (geteuid() == 0)
    return {std::string("-") + kind, "setpriv --reuid=65534 --regid=65534 --clear-groups"};
  return {std::string("-r") + kind, "unshare --map-user=65534 --map-group=65534"};
}

// For a run as root: zarv's files become uid 65534's, as a user namespace
// shows them to zarv otherwise.
void GiveToNobody(const std::string& path) {
  if (geteuid() != 0) return;
  EXPECT_EQ(lchown(path.c_str(), kNobody, kNobody), 0) << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
}

// Ends a test whose namespace is refused: a skip, or under CI=true a
// failure, except for uid 65534 in a chroot or container, which refuses it
// a user namespace (the rerun of scripts/test.sh there; the run as root
// made the namespace without one).
#define NAMESPACE_REFUSED(why)                                      \
  do {                                                              \
    if (getuid() == kNobody) GTEST_SKIP() << why << " (uid 65534)"; \
    SKIP_OR_FAIL_IN_CI(why);                                        \
  } while (0)

// Whether `wrapper` can run a program here (a user namespace may be
// refused); empty when it can, else what it said.
std::string WrapperWorks(const std::vector<std::string>& wrapper) {
  ProcessSpec probe;
  probe.argv = wrapper;
  probe.argv.push_back("/bin/true");
  probe.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  ProcessResult r = RunProcess(probe);
  return r.exit_code == 0 ? "" : "cannot run " + wrapper[0] + ": " + r.err;
}

// A file system without room (a full tmpfs, in a mount namespace of its
// own): the entry names the file, the system's reason and the next step,
// once; zarv.conf is not rewritten then. (The file size limit:
// ReliabilityTest.)
TEST_F(NextStepTest, NoRoomNamesTheFileTheReasonAndTheNextStep) {
  TempDir base;  // a tmpfs is mounted on it, inside the namespace only
  const std::string conf_file = home_ / "conf";
  WriteFile(conf_file, SyncedConf());
  service().Script("jobs", 200, "0,5,csv,1\r\n" + std::string(200000, 'j') + "\r\n");
  // The tmpfs is filled up before zarv starts; as root, zarv's directory
  // there is given to uid 65534 first.
  const Namespace mount_ns = NewNamespace('m');
  const std::string chown = geteuid() == 0 ? "chown -R 65534:65534 \"$1/zarv\" && " : std::string();
  auto wrapper = [&](std::vector<std::string> unshare_options) {
    unshare_options.insert(unshare_options.begin(), "/usr/bin/unshare");
    unshare_options.insert(
        unshare_options.end(),
        {"/bin/sh", "-c",
         "mount -t tmpfs -o size=64k,mode=0755 zarvtest \"$1\" && mkdir -m 0755 \"$1/zarv\" && "
         "cp \"$2\" \"$1/zarv/zarv.conf\" && " +
             chown + "{ cat /dev/zero >\"$1/zarv/filler\" 2>/dev/null; shift 2 && exec " +
             mount_ns.as_nobody + " \"$@\"; }",
         "sh", base.path(), conf_file});
    return unshare_options;
  };
  env_.wrapper = wrapper({mount_ns.unshare});
  std::string why = WrapperWorks(env_.wrapper);
  // unshare makes every mount private first, which root cannot do in a
  // chroot ("/" is no mount there). Without that the tmpfs may also show
  // outside the namespace (where the mount holding it is shared), so it is
  // taken away again here after each run.
  struct Unmount {
    std::string path;
    ~Unmount() {
      if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount;
  if (!why.empty() && geteuid() == 0) {
    unmount.path = base.path();
    env_.wrapper = wrapper({mount_ns.unshare, "--propagation=unchanged"});
    why = WrapperWorks(env_.wrapper);
    umount2(base.path().c_str(), MNT_DETACH);
  }
  if (!why.empty()) NAMESPACE_REFUSED(why);
  ProcessResult r = Run({"-j", "-f", "-p", base.path()});
  env_.wrapper.clear();
  EXPECT_EQ(r.exit_code, ExitStatusFor(kResultDataShort)) << r.err;
  // zarv.log takes no entry either: all of them come on standard error.
  EXPECT_THAT(LogMessages(r.err),
              ElementsAre("Info: syncing jobs", "Error: writing data failed with error 501",
                          "Error: zarvJobs.csv could not be written: No space left on device; "
                          "free space in " +
                              base / "zarv",
                          "Info: leaving with error 501"));
}

// A replacement that fails for any other reason of the system's (a disk
// that fails a sync or a rename, a file mounted from elsewhere) is named
// just as well, after the line that gives the result code.
TEST_F(NextStepTest, AnyFailedReplacementNamesTheFileAndTheReason) {
  ProcessSpec probe;
  probe.argv = {kStrace, "-qq",      "-o", "/dev/null", "-e", "inject=fsync:error=EIO",
                "--",    "/bin/true"};
  probe.env = {"PATH=/usr/bin:/bin"};
  if (!FileExists(kStrace) || RunProcess(probe).exit_code != 0)
    SKIP_OR_FAIL_IN_CI("strace cannot inject errors here");
  const std::string eio =
      "Input/output error; the disk or file system failed: see the kernel's "
      "log (dmesg)";
  const struct {
    const char* name;
    const char* inject;
    const char* stored;  // the serial in zarv.conf; 5 is what the service offers
    std::vector<std::string> messages;
  } cases[] = {
      {"the data file's sync",
       "inject=fsync:error=EIO:when=1",
       "0",
       {"Info: syncing jobs", "Error: writing data failed with error 501",
        "Error: zarvJobs.csv could not be written: " + eio, "Info: leaving with error 501"}},
      {"the data file's rename",
       "inject=renameat:error=EXDEV:when=1",
       "0",
       {"Info: syncing jobs", "Error: writing data failed with error 500",
        "Error: zarvJobs.csv could not be written: Invalid cross-device link; zarvJobs.csv is "
        "mounted from another file system than " +
            DataDir() + ": unmount it",
        "Info: leaving with error 500"}},
      {"zarv.conf's rename",
       "inject=renameat:error=EIO:when=1",
       "5",
       {"Info: syncing jobs", "Info: no new data available", "Error: writing zarv.conf failed",
        "Error: zarv.conf could not be written: " + eio, "Info: leaving with error 502"}},
  };
  service().Script("jobs", 200, "0,5,csv,1\r\njob\r\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    const std::string conf = SyncedConf({}, {}, {c.stored, "1000"});
    WriteConf(conf);
    env_.wrapper = {kStrace, "-qq",    "-o", "/dev/null", "-E", "ZARV_ALLOW_CORE_DUMPS=1",
                    "-e",    c.inject, "--"};
    env_.extra = {"ASAN_OPTIONS=detect_leaks=0"};  // LeakSanitizer cannot run under ptrace
    ProcessResult r = Run({"-j"});
    env_.wrapper.clear();
    EXPECT_THAT(Messages(), ElementsAreArray(c.messages)) << r.err;
    EXPECT_EQ(ReadFile(ConfPath()), conf);
  }
}

// A service that cannot be reached, in a network namespace with nothing
// but the loopback: a closed port, a name that is not found, a proxy that
// does not answer. The entry after libcurl's says what was asked and how,
// and that the next run tries again (lastSync stays as it was).
TEST_F(NextStepTest, AnUnreachableServiceIsNamedWithTheWayItWasAsked) {
  const Namespace net_ns = NewNamespace('n');
  const std::vector<std::string> loopback_only = {
      "/usr/bin/unshare",
      net_ns.unshare,
      "/bin/sh",
      "-c",
      "PATH=/usr/sbin:/sbin:$PATH ip link set lo up && exec " + net_ns.as_nobody + " \"$@\"",
      "sh"};
  if (std::string why = WrapperWorks(loopback_only); !why.empty()) NAMESPACE_REFUSED(why);
  const std::string connect_proxy =
      "[Connect]\nuseProxy=1;\nproxyHost=jane:s3cret@127.0.0.1;\nproxyPort=9;\n";
  const struct {
    const char* name;
    std::string service_url;
    std::string conf_extra;
    std::vector<std::string> env;
    int curl_code;
    std::string next_step;
  } cases[] = {
      {"a closed port",
       "http://127.0.0.1:9/pvr",
       "",
       {},
       7,
       "Error: the service was asked at 127.0.0.1 port 9, without a proxy; the next run tries "
       "again"},
      {"a name not found",
       "http://zarv.invalid/pvr",
       "",
       {},
       6,
       "Error: the service was asked at zarv.invalid port 80, without a proxy; the next run tries "
       "again"},
      {"the proxy configured",
       "https://zarv.invalid/pvr",
       connect_proxy,
       {},
       7,
       "Error: the service was asked at zarv.invalid port 443, through the proxy "
       "jane:***@127.0.0.1 port 9; the next run tries again"},
      {"the proxy of http_proxy",
       "http://zarv.invalid/pvr",
       "",
       {"http_proxy=http://127.0.0.1:9"},
       7,
       "Error: the service was asked at zarv.invalid port 80, through the proxy that http_proxy "
       "names; the next run tries again"},
      {"a proxy NO_PROXY exempts",
       "http://zarv.invalid/pvr",
       "",
       {"http_proxy=http://127.0.0.1:9", "NO_PROXY=example,.invalid"},
       6,
       "Error: the service was asked at zarv.invalid port 80, without a proxy; the next run tries "
       "again"},
  };
  env_.wrapper = loopback_only;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveTree(DataDir());
    const std::string conf = SyncedConf() + c.conf_extra;
    WriteConf(conf);
    GiveToNobody(home_.path());
    env_.service_url = c.service_url;
    env_.extra = c.env;
    ProcessResult r = Run({"-j", "-f"});
    EXPECT_EQ(r.exit_code, ExitStatusFor(kResultTransferFailed)) << r.err;
    EXPECT_THAT(Messages(), ElementsAre("Info: syncing jobs",
                                        MatchesRegex("Error: curl returned error# " +
                                                     std::to_string(c.curl_code) + " \\(.+\\)"),
                                        c.next_step, "Info: leaving with error 600"));
    EXPECT_THAT(r.err + Log(), Not(HasSubstr("s3cret")));
    EXPECT_EQ(ReadFile(ConfPath()), conf);
  }
  env_.wrapper.clear();
  env_.extra.clear();
}

}  // namespace
