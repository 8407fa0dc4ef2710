/*
 * Builds zarv.conf texts and looks single values up in them, working on strings alone and touching
 * no file.
 */
#include "support/zarv_conf.h"

#include "base/data_set.h"

const char kTestSetup[] = "[SETUP]\nlogin=jane;\nhash=aGFzaA==;\ntarget=site;\ndocType=csv;\n";

std::string SyncedConf(const SetState& targets, const SetState& channels, const SetState& jobs,
                       const std::string& setup) {
  const SetState* states[kDataSetCount] = {&targets, &channels, &jobs};
  std::string conf = setup;
  for (const DataSet& set : kDataSets) {
    // DataSetIndex picks the state, so `states` must list them in the order of those indexes; the
    // sections come out in the order of kDataSets.
    const SetState& s = *states[DataSetIndex(set)];
    conf += std::string("[") + set.section + "]\nserial=" + s.serial +
            ";\nlastSync=" + s.last_sync + ";\n";
  }
  return conf;
}

std::string ConfValue(const std::string& conf, const std::string& section, const std::string& key) {
  size_t pos = conf.find("[" + section + "]\n");
  if (pos == std::string::npos) return "<none>";
  pos = conf.find('\n', pos) + 1;
  // A '[' at the start of a line opens the next section, so the same key further down is not taken
  // for this one's.
  while (pos < conf.size() && conf[pos] != '[') {
    size_t eol = conf.find('\n', pos);
    if (eol == std::string::npos) eol = conf.size();
    const std::string line = conf.substr(pos, eol - pos);
    // The "=" keeps a key from matching a longer name that starts with it. "serial=5;" has 9
    // characters and the key 6, so 9 - 6 - 2 = 1 character is cut from position 7: "5".
    if (line.rfind(key + "=", 0) == 0 && !line.empty() && line.back() == ';')
      return line.substr(key.size() + 1, line.size() - key.size() - 2);
    pos = eol + 1;
  }
  return "<none>";
}
