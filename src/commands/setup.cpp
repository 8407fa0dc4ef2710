#include "commands/setup.h"

#include <optional>
#include <string>

#include "base/data_set.h"
#include "base/log.h"
#include "base/result_code.h"
#include "base/text.h"
#include "base/wipe.h"
#include "commands/run_options.h"
#include "config/conf.h"
#include "config/conf_keys.h"
#include "config/conf_parser.h"
#include "config/stored_state.h"
#include "containers/dict_hash.h"
#include "containers/value_list.h"
#include "service/access_hash.h"
#include "service/csv_parser.h"
#include "service/request.h"
#include "service/response.h"
#include "service/transfer.h"
#include "service/transfer_hints.h"

int32_t GetSetupValuesFromResponse(Conf& conf, ResponseBuffer* response) {
  ResponseHeader header;
  if (int32_t result = ReadResponseHeader(response, kRequestSetup, &header); result != kResultOk)
    return result;

  std::unique_ptr<value_list> names = csv_parse_line(ReadResponseLine(response).c_str());
  if (header.count != 1 || !names) {
    WriteLog("Error: zarv says user has more than one hardware\n");
    return kResultManyHardware;
  }
  std::unique_ptr<value_list> values = csv_parse_line(ReadResponseLine(response).c_str());

  // A value line may lose an empty last cell: a comma at the end of a line
  // opens none. An answer without a usable end date registers nothing, and
  // that is a failure, not a quiet success.
  const std::string* first_name = value_list_get_string(names.get(), 0);
  const std::string* first_value = value_list_get_string(values.get(), 0);
  bool usable = values && names->count == 3 && (values->count == 2 || values->count == 3) &&
                first_name && *first_name == "endtime" && first_value &&
                conf_value_storable(*first_value);
  if (!usable) {
    WriteLog("Error: failed parsing response values\n");
    return kResultBadHeader;
  }
  conf_set(conf, first_value->c_str(), kAboValidThroughKey, kSetupSection);
  return kResultOk;
}

namespace {

// Error codes of the service's setup answer for an account it refuses: a
// wrong password or target site, and an unknown login.
constexpr int32_t kServiceRefusedAccount = 3;
constexpr int32_t kServiceNoSuchAccount = -1;

// Whether every value the setup stores from the command line fits zarv.conf.
bool OptionsStorable(const RunOptions& o) {
  bool proxy = o.useProxy && o.proxyHost && o.proxyPort;
  return conf_value_storable(*o.login) && conf_value_storable(*o.target) &&
         (!proxy || (conf_value_storable(*o.proxyHost) && conf_value_storable(*o.proxyPort)));
}

}  // namespace

std::string SetupValueTooLong(const RunOptions& o) {
  const bool proxy = o.useProxy && o.proxyHost && o.proxyPort;
  const struct {
    const char* option;
    const std::optional<std::string>& value;
    bool stored;
  } values[] = {
      {"--login", o.login, true},
      {"--target", o.target, true},
      {"--proxyHost", o.proxyHost, proxy},
      {"--proxyPort", o.proxyPort, proxy},
  };
  for (const auto& v : values) {
    if (!v.stored || !v.value || v.value->size() <= kConfTokenMax) continue;
    std::string what = v.option;
    // The password is in it escaped, each byte but a letter, a digit and
    // "-._~" as three.
    if (v.option == std::string("--proxyHost")) {
      Credentials parts = SplitCredentials(*v.value);
      Wipe(parts.password);
      if (parts.has_password) what += " with the proxy's password escaped";
    }
    return what + " is " + std::to_string(v.value->size()) + " bytes; zarv.conf holds at most " +
           std::to_string(kConfTokenMax) + " in a value";
  }
  return "";
}

int32_t RunSetup(TransferSession& session, Conf& conf, RunOptions& o, const DataDir& dir) {
  if (!conf_create(conf, dir) || !OptionsStorable(o)) {
    WriteLog("Error: failed creating new config\n");
    return kResultConfCreateFailed;
  }
  WriteLog("Info: setup started\n");
  o.hash = MakeAccessHash(o.login->c_str(), o.passwd->c_str());
  // The hash is all the setup needs from here on.
  Wipe(*o.passwd);

  conf_set(conf, o.login->c_str(), kLoginKey, kSetupSection);
  conf_set(conf, o.hash->c_str(), kHashKey, kSetupSection);
  conf_set(conf, o.target->c_str(), kTargetKey, kSetupSection);
  conf_set(conf, "csv", kDocTypeKey, kSetupSection);
  for (const DataSet& set : kDataSets) StoreNeverSynced(conf, set);
  if (o.useProxy && o.proxyHost && o.proxyPort) {
    conf_set(conf, "1", kUseProxyKey, kSetupSection);
    conf_set(conf, o.proxyHost->c_str(), kProxyHostKey, kSetupSection);
    conf_set(conf, o.proxyPort->c_str(), kProxyPortKey, kSetupSection);
  }

  std::unique_ptr<dict_hash> params = dict_hash_new(8);
  AddRequestParam(*params, "doctype", "csv");
  AddRequestParam(*params, "account", o.login->c_str());
  AddRequestParam(*params, "access", o.hash->c_str());
  AddRequestParam(*params, "target", o.target->c_str());
  AddRequestParam(*params, "product", kProductId);
  AddRequestParam(*params, "serviceid", "257");

  std::unique_ptr<ResponseBuffer> response;
  int32_t result = PerformRequest(session, conf, kRequestSetup, params.get(), &response, o.verbose);
  // No response: 200 without a body, or one that begins with a zero byte.
  if (result == kResultOk) result = GetSetupValuesFromResponse(conf, response.get());
  // The codes by which the service says no to the account given.
  if (result == kServiceRefusedAccount || result == kServiceNoSuchAccount) LogRegistrationRefused();

  // Only a registration the service confirmed replaces zarv.conf.
  if (conf_has(conf, kAboValidThroughKey, kSetupSection))
    KeepFirst(&result, conf_write_or_fail(conf));
  return result;
}
