// The sections and keys zarv.conf holds besides the data sets' own sections
// (whose names come with each data set's row).
#ifndef ZARV_CONFIG_CONF_KEYS_H_
#define ZARV_CONFIG_CONF_KEYS_H_

// The account, site and connection settings the setup stores.
constexpr const char* kSetupSection = "SETUP";
// Proxy settings added by hand; they take precedence over those in SETUP.
constexpr const char* kConnectSection = "Connect";

constexpr const char* kLoginKey = "login";
constexpr const char* kHashKey = "hash";  // the access hash, never shown
constexpr const char* kTargetKey = "target";
constexpr const char* kDocTypeKey = "docType";
constexpr const char* kAboValidThroughKey = "aboValidThrough";
constexpr const char* kUseProxyKey = "useProxy";
constexpr const char* kProxyHostKey = "proxyHost";
constexpr const char* kProxyPortKey = "proxyPort";

// In each data set's section: the serial of the data last stored and the
// time of the last accepted sync.
constexpr const char* kSerialKey = "serial";
constexpr const char* kLastSyncKey = "lastSync";
// In a data set's section while its hook is owed a run.
constexpr const char* kActionPendingKey = "actionPending";

#endif  // ZARV_CONFIG_CONF_KEYS_H_
