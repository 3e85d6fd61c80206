/*
 * Turns the [fips_sect] section of a configuration file into parameters for loading an OpenSSL
 * provider. Load reads the file into a bounded buffer and hands it to Parse, which fills
 * settings_; Params then builds an array pointing into those strings. Load and Parse both empty
 * settings_ first, so a failure leaves nothing from an earlier call.
 */
#include "crypto/FipsModuleSettings.h"

#include <openssl/conf.h>
#include <openssl/err.h>

#include <cerrno>
#include <memory>

#include "crypto/OpenSslHandles.h"
#include "foundation/SystemReason.h"
#include "platform/PlatformReadFileHead.h"

using namespace kalshift::foundation;
using namespace kalshift::platform;

namespace kalshift::crypto {

namespace {

constexpr const char* kSection = "fips_sect";
// fipsinstall writes well under a kilobyte; anything near this is not one.
constexpr uint32_t kMaximumFileSize = 64 * 1024;

struct ConfFree {
  void operator()(CONF* conf) const { NCONF_free(conf); }
};
using ConfHandle = std::unique_ptr<CONF, ConfFree>;

}  // namespace

int FipsModuleSettings::Parse(const char* text, size_t size, UString& error) {
  settings_.clear();
  ERR_clear_error();
  // The BIO reads the text in place and takes its length as an int; Load's size limit keeps this
  // cast in range.
  BioHandle bio(BIO_new_mem_buf(text, static_cast<int>(size)));
  ConfHandle conf(NCONF_new(nullptr));
  if (!bio || !conf) {
    error << clear << "out of memory";
    return 0;
  }
  long errorLine = 0;
  if (NCONF_load_bio(conf.get(), bio.get(), &errorLine) != 1) {
    error << clear << "not a configuration file of OpenSSL (line " << static_cast<uint32_t>(errorLine) << ")";
    ERR_clear_error();
    return 0;
  }
  STACK_OF(CONF_VALUE)* section = NCONF_get_section(conf.get(), kSection);
  ERR_clear_error();
  if (section == nullptr || sk_CONF_VALUE_num(section) <= 0) {
    error << clear << "it has no settings in [" << kSection << "]";
    return 0;
  }
  for (int i = 0; i < sk_CONF_VALUE_num(section); ++i) {
    const CONF_VALUE* v = sk_CONF_VALUE_value(section, i);
    // Copied into strings of our own, because conf frees its values on return.
    settings_.push_back({v->name, v->value != nullptr ? v->value : ""});
  }
  return 1;
}

int FipsModuleSettings::Load(const char* path, UString& error) {
  settings_.clear();
  std::vector<char> text(kMaximumFileSize);
  const int64_t size = PlatformReadFileHead(path, text.data(), kMaximumFileSize);
  if (size < 0) {
    // Saved first, since building the message may change errno.
    const int reason = errno;
    error << clear << path << " cannot be read";
    AppendSystemReason(error, reason);
    return 0;
  }
  // A full buffer may hold a cut-off file, so 65535 bytes pass and 65536 are refused.
  if (size == kMaximumFileSize) {
    error << clear << path << " is too large for the FIPS provider's settings";
    return 0;
  }
  UString reason;
  if (!Parse(text.data(), static_cast<size_t>(size), reason)) {
    error << clear << path << ": " << reason;
    return 0;
  }
  return 1;
}

std::vector<OSSL_PARAM> FipsModuleSettings::Params() const {
  std::vector<OSSL_PARAM> params;
  params.reserve(settings_.size() + 1);
  for (const FipsModuleSetting& s : settings_) {
    // Length 0 lets OpenSSL measure the value with strlen.
    params.push_back(OSSL_PARAM_construct_utf8_string(s.name.c_str(), const_cast<char*>(s.value.c_str()), 0));
  }
  params.push_back(OSSL_PARAM_construct_end());
  return params;
}

}  // namespace kalshift::crypto
