/*
 * Rehearses a sync and prints a report as it goes. RunCheck tests the data directory, then the
 * configuration, then asks for each wanted data set over one shared TransferSession, and ends with
 * the hooks and due times. Each answer passes through a FirstLineSink, whose header line
 * CheckDataSet judges and compares with the stored state. No failure cuts the report short:
 * KeepFirst folds the codes of the steps into one result, so their order decides which code the
 * caller gets.
 */
#include "commands/check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/result_code.h"
#include "base/text.h"
#include "commands/hooks.h"
#include "commands/schedule.h"
#include "commands/sync.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/stored_state.h"
#include "containers/dict_hash.h"
#include "service/request.h"
#include "service/response.h"
#include "service/transfer.h"

namespace {

// Takes the first line of an answer and drops the rest, within the sync's
// size limit: a check stores nothing.
class FirstLineSink : public BodySink {
 public:
  FirstLineSink(const DataSet& set, uint64_t max_bytes) : set_(set), max_bytes_(max_bytes) {}
  bool Take(const char* bytes, size_t length) override {
    if (!line_.complete()) line_.Take(bytes, length);
    // True for the dropped bytes as well: a long body is no error here.
    return true;
  }
  void End() override {
    ended_ = true;
    line_.End();
  }
  uint64_t MaxBytes() const override { return max_bytes_; }
  std::string LimitLabel() const override { return std::string("data set ") + set_.section; }

  bool ended() const { return ended_; }
  const HeaderLine& line() const { return line_; }

 private:
  // Held by reference, so the data set must outlive the sink.
  const DataSet& set_;
  uint64_t max_bytes_;
  HeaderLine line_;
  // Set only by End(); CheckDataSet reads false after a successful result as a request that never
  // went out.
  bool ended_ = false;
};

// What a failure code means, in the words of the table of codes.
std::string Meaning(int32_t code) {
  for (const ResultCodeRow& row : kResultCodes) {
    if (row.code == code) return row.meaning;
  }
  return "the service reported this error code";
}

// Whether this process may make and rename files in the data directory, as
// the sync does for zarv.conf and the data files.
bool MayWriteIn(const DataDir& dir) {
  // Creating and renaming entries takes both write and search permission. AT_EACCESS tests the
  // effective ids, which file operations use, instead of the real ones, and "." relative to the
  // descriptor tests the directory held open, wherever its path leads now. On failure errno is
  // left for RunCheck to print.
  return faccessat(dir.fd(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// Asks the service for the data set as its sync would, and says what came
// back. kResultOk, or the code the sync would end with.
int32_t CheckDataSet(FILE* out, TransferSession& session, const Conf& conf,
                     const RunSettings& settings, const DataSet& set) {
  std::unique_ptr<dict_hash> params = SyncParams(conf, set);
  FirstLineSink sink(set, settings.max_data_size);
  const std::string address = Printable(ServiceAddress(set.type, session.service_base()));
  int32_t result = PerformRequest(session, conf, set.type, params.get(), sink, false);
  if (result != kResultOk) {
    fprintf(out, "%s: asked %s: %s\n", set.name, address.c_str(), CheckFailure(result).c_str());
    return result;
  }
  // This must come before the header is judged, since without an answer the sink holds no line. It
  // counts as success.
  if (!sink.ended()) {
    fprintf(out, "%s: asked %s: no request sent\n", set.name, address.c_str());
    return kResultOk;
  }
  const HeaderVerdict verdict = JudgeResponseHeader(sink.line(), set.type);
  result = ReportResponseHeader(verdict, nullptr);
  if (result != kResultOk) {
    fprintf(out, "%s: asked %s: HTTP 200, answer refused: %s\n", set.name, address.c_str(),
            CheckFailure(result).c_str());
    return result;
  }
  const StoredState stored = ReadStoredState(conf, set);
  const bool newer = OffersNewer(verdict, stored.serial_bits());
  // The cast prints the serial as unsigned 32 bits: -2 would show as 4294967294.
  std::string serial = verdict.header.serial == kNoSerial
                           ? std::string("none")
                           : std::to_string(static_cast<uint32_t>(verdict.header.serial));
  fprintf(out, "%s: asked %s: HTTP 200, accepted, serial %s: %s\n", set.name, address.c_str(),
          serial.c_str(), newer ? "newer data waiting" : "no newer data");
  return kResultOk;
}

}  // namespace

std::string CheckFailure(int32_t code) {
  return "FAILED with error " + std::to_string(code) + " (" + Meaning(code) + ")";
}

int32_t RunCheck(FILE* out, const Conf& conf, const RunSettings& settings, const CheckQuery& q) {
  const DataDir& dir = *q.data_dir;
  int32_t result = kResultOk;
  const bool any = std::find(q.named.begin(), q.named.end(), true) != q.named.end();
  // With no name given every set is wanted; with named = {false, true, false} only the one at
  // index 1 is.
  auto wanted = [&](const DataSet& set) { return !any || q.named[DataSetIndex(set)]; };

  if (MayWriteIn(dir)) {
    fprintf(out, "data directory: %s: writable\n", Printable(dir.path()).c_str());
  } else {
    // Saved first, because the calls that build the message may overwrite errno.
    const int error = errno;
    fprintf(out, "data directory: %s: not writable (%s): %s\n", Printable(dir.path()).c_str(),
            strerror(error), CheckFailure(kResultConfWriteFailed).c_str());
    KeepFirst(&result, kResultConfWriteFailed);
  }
  const std::string* login = conf_get(conf, kLoginKey, kSetupSection);
  const std::string* site = conf_get(conf, kTargetKey, kSetupSection);
  // The temporaries behind these c_str() pointers live until the whole fprintf statement ends, so
  // the conditionals are valid only inside the call.
  fprintf(out, "zarv.conf: read, login %s, site %s\n", login ? Printable(*login).c_str() : "none",
          site ? Printable(*site).c_str() : "none");
  const std::string problem = conf_rewrite_problem(conf);
  if (!problem.empty()) {
    fprintf(out, "zarv.conf: every sync refuses it: %s: %s\n", Printable(problem).c_str(),
            CheckFailure(kResultConfReadFailed).c_str());
    KeepFirst(&result, kResultConfReadFailed);
  }

  TransferSession session(settings);
  // Built only to read the proxy settings out of it; RunCheck never sends this ping. Without a
  // request or a proxy host the report says "no proxy", and a missing port shows as "?".
  const std::unique_ptr<ServiceRequest> sample =
      CreateServiceRequest(conf, kRequestPing, nullptr, session.service_base());
  std::string proxy = "no proxy";
  if (sample && sample->useProxy && sample->proxyHost)
    proxy = "through the proxy " + MaskCredentials(*sample->proxyHost) + " port " +
            (sample->proxyPort ? *sample->proxyPort : std::string("?"));
  fprintf(out, "service: %s\n", Printable(proxy).c_str());
  for (const DataSet& set : kDataSets) {
    if (wanted(set)) KeepFirst(&result, CheckDataSet(out, session, conf, settings, set));
  }

  for (const DataSet& set : kDataSets) {
    if (!wanted(set)) continue;
    // DescribeHook clears this only for a hook that is there but may not run; an absent one is
    // described as "none" and adds no failure.
    bool usable = true;
    const std::string hook = DescribeHook(dir, set, &usable);
    const bool owed = ReadStoredState(conf, set).owed;
    fprintf(out, "%s: %s %s%s%s\n", set.name, set.hook, Printable(hook).c_str(),
            owed ? ", owed the data stored last" : "",
            usable ? "" : (": " + CheckFailure(kResultHookNotRunnable)).c_str());
    if (!usable) KeepFirst(&result, kResultHookNotRunnable);
  }
  // Due times are information only and leave the result alone.
  for (const DataSet& set : kDataSets) {
    if (wanted(set)) fprintf(out, "%s: %s\n", set.name, NextDueText(conf, set, q.now).c_str());
  }
  if (result == kResultOk) {
    fprintf(out, "check: OK, the next sync has what it needs\n");
  } else {
    fprintf(out, "check: %s\n", CheckFailure(result).c_str());
  }
  return result;
}
