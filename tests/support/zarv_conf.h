// The zarv.conf the end-to-end tests start from, and the values read back
// out of one zarv wrote.
#ifndef ZARV_TESTS_SUPPORT_ZARV_CONF_H_
#define ZARV_TESTS_SUPPORT_ZARV_CONF_H_

#include <string>

// What a data set's section holds.
struct SetState {
  std::string serial = "0";
  std::string last_sync = "0";
};

// [SETUP] as a setup leaves it: an account, its access hash ("aGFzaA=="),
// a site and the doctype.
extern const char kTestSetup[];

// zarv.conf as a setup and syncs leave it: `setup`, then the sections of
// the targets, the channels and the jobs.
std::string SyncedConf(const SetState& targets = {}, const SetState& channels = {},
                       const SetState& jobs = {}, const std::string& setup = kTestSetup);

// The value of `key` in [section] of a zarv.conf text as zarv writes it
// ("key=value;" lines); "<none>" when absent.
std::string ConfValue(const std::string& conf, const std::string& section, const std::string& key);

#endif  // ZARV_TESTS_SUPPORT_ZARV_CONF_H_
