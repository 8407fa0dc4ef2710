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
// "1" while the data set's hook is owed the data stored last: set with the
// new serial, removed once the hook has ended with status 0.
constexpr const char* kActionPendingKey = "actionPending";

#endif  // ZARV_CONFIG_CONF_KEYS_H_
