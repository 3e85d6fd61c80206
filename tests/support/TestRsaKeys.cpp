#include "TestRsaKeys.h"

#include <map>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "crypto/CryptoStartup.h"
#include "crypto/OpenSslHandles.h"

using namespace kalshift::crypto;

namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string PrivatePem(EVP_PKEY* key, const std::string& passphrase) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  CipherHandle cipher;
  if (!passphrase.empty()) {
    cipher.reset(EVP_CIPHER_fetch(CryptoLibraryContext(), "AES-256-CBC", nullptr));
    if (!cipher) return {};
  }
  const auto* pass = reinterpret_cast<const unsigned char*>(passphrase.data());
  if (PEM_write_bio_PrivateKey_ex(bio.get(), key, cipher.get(), passphrase.empty() ? nullptr : pass,
                                  static_cast<int>(passphrase.size()), nullptr, nullptr, CryptoLibraryContext(),
                                  nullptr) != 1) {
    return {};
  }
  return BioText(bio.get());
}

std::string PublicPem(EVP_PKEY* key) {
  BioHandle bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY_ex(bio.get(), key, CryptoLibraryContext(), nullptr) != 1) return {};
  return BioText(bio.get());
}

// Made once with OpenSSL (three primes, 8320 bits) and kept here.
constexpr char kOversizedPrivatePem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIITTAIBADANBgkqhkiG9w0BAQEFAASCEzYwghMyAgEBAoIEEQDC14ulkeATTDsN\n"
    "YrSSMZHr65cJbPisNTIfWglo4MChdqjCNzHfCpZ1F3JAovDTBdDwMZDHLL62iMQ2\n"
    "+BDU2nBTggO28NTErU0OKI891A0UGWdkSr6UmIWIVAF+2MeaA/W+KIHyd/pXqBZQ\n"
    "gjgPXE157C1foteH6CahlBP6pwKBZihQuQCjUTr9e3IpzoYXvQZ3TI+rC6/I3/iw\n"
    "U/ikjJ/9zDVqU3aNnl1MKkLIFtnZZ8Sr/PuzqPuOpxahBb1GAHUn3EN3+gdpztmx\n"
    "7WLMn7GEeoca/1bs4SkOHvK1MmmXrxWdCN3QsuONTTYt6XUKcJlLuHgHcAyTTSg9\n"
    "zBtj1AQU5zcquCX/P4XIo45x3fsW4Bzw3vpygymYgZUphkzAHSQ04yvh+5WZ6ILs\n"
    "j6YkAwrEa5zzvyrmboknfExmiq+t7D2hdpMXmF7QqnnO9UvkB/N466ehWSkrnwkr\n"
    "IuFUie88Gr6oXgyU7Hy1wvHFj2lFftPTT1hLPbouqk7ReKjG1WvQeiDOttHeLWQJ\n"
    "7vhxt/ZMnb2gVNCNTpZrOBpoPkZ2E7wKwfFh8zhjeqrSE45DHJcZbSpUH1K2rOLu\n"
    "R1JUtEK4NYukfMFcxsytXzEB2zbwwoiksMBYA7CJOXoPKXYm8j/BlNEnX2XdZkCd\n"
    "ENNkbsEGQHlV+sMmlCTW24ru3vIXRrdZB0pHKJ3Sg4C8CkxINZXG5HCUpi7UsVmw\n"
    "uZWHW5giyPrSlgm3D0z4kaZ1/dVn1BJI8x8E/k9HSls3F7voDjmdVHxbEB2GINMn\n"
    "lWXpV5A3cOa+lcCIGnTAfYrMck3plHtBm0kGDugk1LItpAurdE4At+qy6hDkkRwI\n"
    "65D8NOlpqnK9gvNBIUagT5ZrBRl/HxWghWaWBNVX8iDnXioDngqvrrsXbfK7czNv\n"
    "nP5dgVofTGJBA50wT3kH6NBKZUEQrmMdoyHmlWB+bJ5WS8/wA9yiIxkK596ff/2b\n"
    "n80gyk1kG76jHwTCiMHTtBAbpnhkOCys+3EMR+y9e93nqccgHzE8HjK4rFMF1yn3\n"
    "0nxV3M6py+17Btz9q61fexhjhKRbcEhC9gGm0cM0LJwY2JfkBc8LTfaCHtm8wj1i\n"
    "aREd3GEltdvnX3jp0nmB82hdGSSl6X3AUp5g3fRc8cgpRB+Hbs+uMZ4GjcMDxg90\n"
    "V2ZDJuFUwmqF2N4bqkPXxpQbUILFkDwhoPaGKZ1yKb73A8FmS5U6/582PvQld5sV\n"
    "iehOlfwPtmqopksoH7yMeTkyngJ5i+O0yWYecUdPYS2uiSfGqQagPwS56OOTTTI2\n"
    "X34MxGhuGD5mpFdNS0U2IrqIkV5p06PnVzQsrszE7svbMpXhsPHo2uQVdaXRN4b8\n"
    "1f5xhJ64qrvHw7uiSqMM3kBMWuc+EQIDAQABAoIEEQCWlfZE6aBP6du99apvTsZj\n"
    "mropu8HZfmeVmYWqPAJFCCtXp0bxBgLQzmUsFYKg5V7dNMGbXjarZrqXbVO83nJv\n"
    "6A0s56bZtsLWDXzfoTLWdOfWuHng6JxTh/F78tkZbLQR2sbL+fROqQdOA8aGAKWU\n"
    "dHeA8Z84V7D7sjFayJcEIUtJUCJxFsfLvwu1yfsS/7GupEppPOgIDSnsRYnmyxSg\n"
    "F6K04Xq/60RaKFNix15pS2zSK/zwlsqNLxArNP9ayeHCA9dVM7VlDkxr2ndAhK+z\n"
    "HuuqbuvkugR7+GlGp4a6h8PhkUe2E3wQ6jrUcxlVDz87KYAC55OgiMJwOH52whbB\n"
    "fQ3DA33Cb3rbXaUq1hBIVr+nXf4cYMjWKFh7NmO9Gwivo194EXRG9k+xuzgBnyRE\n"
    "OJOeQwJKA+YW0VdO7SLn/ayITNdUJhwpk4f+7tBPleGTdDYjWoCaSRjR5CkBziK4\n"
    "anrL9IfiICPiinsUs9qLQ6N6L+fmRkUtNl76nJ09hRzfbGvPl6szCW5v2Svpsf37\n"
    "RcEgCxnDVWFOJ53crVMt8MPnfuVDeGbFnPI+MizxHyk7PHZ9IXZQ9dBvLKCDnzHC\n"
    "HvUqq7w4DbHTGCmb0s5ox11jycIYNvgu7QROQaq3FIhm7UCthovYlHXlzaf+mcOW\n"
    "3TFnhtOmcuEM878jbCJ88PbBDHtL90Vlmhd7en/33wYVKeYSph/5fC7+WkSNFaF1\n"
    "qcHcq8L6sFG6zyVZeko6+UuQ3YTP3qlSWeayFnp9a+8LCpw/fZ7fkVg1FQ9g4XPN\n"
    "r4CqySJ8c2NUiMQI1dYVNcEdOByqIVmXPRX4OgaAhvhtKDeLBTQacOSeowSJSdvg\n"
    "E0GqDyeXoY7FyD07Tscw9D+9u0AeSv6qkz2u7plCTX/62SisZxbBGcTszudfB8so\n"
    "JtoiBNPpy/m63OWod/xsgRnANogAaQ7YWt/Tiyj5LZ7Uim3we3X+82iCBgCykuW7\n"
    "xFgznBgKuV5mObpw/cwR8icK55D0bLTN4Nv/9qNQeCC7Nb5FOi1Xqc5RqdQOZx3T\n"
    "suz2Cri2qkvCLdhBH9NDroH25MzeyoJ4xeOy30iVV88LhnN4B9cH/0vE4nHUlzEq\n"
    "fVGsHSRufuwWGmQwnH+XoJJY3U1EIKqY0s75lqioBiaMq2TKo8dXLA0NHBQfP0So\n"
    "gZL2goxBzghJh6PdL4sIRN3VL0cA8GkQTW6NEfrWNemupl+RzPa0VERh3y0oQcgm\n"
    "lNDveZcAYj5PxVk9VNMBZzBrdkYmvhCrJrl3/IzHOsBtfDMpQSV7HnGlt/evs2Ux\n"
    "AIaSSLoBwDiLtsjThhTsiDpf+NNXXDz5cuAK0UZmvgsjuQcjpaccptV0nJxripLD\n"
    "9X6UQhob7+ZWUlETsV7sgQKCAVs3fZq5laLLCOqjiUA9pep1tcXnPcln9IZzbCrd\n"
    "GAvTmYazSs/zZq61RjY+91v5l3wUg4FUwqgKI/cVqk/odVeDMteC+s6l+DX5GZgH\n"
    "IJFsJwMVt9XFcPGU76U5L7Rf53AmZqjI0DAGxx6dBqHjwTT4DD3zobFILvMGUhCl\n"
    "8cfqM6nLJh6PiOBEL3+nrGpa5nS2ya1EjWQx8IBG6rSYmMBp885xzY+S0KvfpUEt\n"
    "oKVoms+j5w2KdRN17LxLOOmG8SU1KhKLio8U7SiMzmko+DC5OzYCxUWa1dju1SK4\n"
    "l6b3Uucl4ChMQrkA4HurRlxoMGYwm23/ietEh+ZlFzOZG+OPQ9AGXliWmoysbZKH\n"
    "96gMqwNwgwrNi0fvm1TJtEdu6bnpIh4n9DrRLDiePNSlcHFKt/0eS0NWCvSAJfmg\n"
    "AxYqPNJVTLsCsrtWhbw5VpWWB8GsmbuZFEIESExg9QKCAVsdKeQuBuliiMG1kKwa\n"
    "mIusnSxy1miu4dDD7OXhBozErUqn64/r7e6XfaGRQRNnAV4Wn7ZuuSCh41UJSxZi\n"
    "+z+yf2BPcYHBaoikmnGKyEazzTXmIVQDiKz8wKv7XIDEvJU7fukoG8FymbgZdEi7\n"
    "++WGivmb6HFm3E2K6XmDJbsWhjdsGFPOpFL4htoW9xUJ209AEqMnwQC6QkDQvHo+\n"
    "4L2gZ/n7h+nCCLu9EjXn2lFJzCnfI1TKXZIHEHS5MH/n//gcKWHDcVwm5BXFYR2D\n"
    "8zs21unaHJXE8Wpb9CCc7hZdA5RPxOVJ7AO1CBQLGTidOLgPyWqETsPk3SFOn7BU\n"
    "Y7NEXkZ9MEZLtSs7RufuHe8aQmq2x3zTKZf5T0zLIuhRG4mtVrgtgE3w0OGyq1Bx\n"
    "p6EVt9yGlh7soJiI8LmYmxW/chvsxWtyG5+91AYzj3iq/K9opwrcVOti0p0BmQKC\n"
    "AVsUa/ZgbHCAFmT8EIwC5CfYcDBIPRX9WyGMIvfXbH0Vv7+yBktnwZd0gUV/gNtp\n"
    "jNWOWyNixUzAhqHtaEOGQoEVeMWVn6YjsKh0Z3Xq0ZKTYfwhpwlWY42VCWkeFa9l\n"
    "SDCfAVMGrI+wPuHGWmWEA1vyGddG7W/oJ9cqsVMNL2EqkR7g88N1gaM/lNd/JtXx\n"
    "ZDT5/Fj3DK4eLuuWrdQPANB3bdHBUiyPlJpccV3+Y8vcJnVaVbNHDHVABgL6EBTp\n"
    "o5/U5An1LuYfhnRQ9bn/6O9NjDwBYwaNyDvREcF4e99n0CvfZZKPFlMtvm/lBb0G\n"
    "XyGMq/ccf26FRxqEg7hqlbf2xrctUNV7f59b6etufLdtChb29lMoeCTeSqU2olFT\n"
    "wVK5OOQuQhTPXF3t5mdAB5S6MeJGnt5GMTvwWYl32Qr0OnQSDm4YvRxy6D7wPyxI\n"
    "Dcy6L825tZniJ5VsbQKCAVsTMYrXL/1RuCek0z4xksv6IscqHSpwTnYTPEpeuuzS\n"
    "VCqaMVJbOBCa6zf2XRnj5OaDhUGPxY9QfElvAFgPdMQLOgGsx0tafD7J9ktbx0ug\n"
    "8iHS/4RHfyA6iKOnns2wrVyZ94CDwSCjx79+ISXtcm8xCS4WCfj4dW0jS12Jjr9+\n"
    "p366SZh+m29v2XCXRK43+npB9QIkG8Xaz9fQiPr7fvXOKCBCBsU1yoGkgeOwX+K3\n"
    "6wJztNENDmAY/h+T8fN8QN6Nyj5pXqYDgoFBkhTWzrHd+buWrNF0+F3DfvwnzBoz\n"
    "xTNK/I7bA9W8w0BNvZ+g+b9JxImx4hTS/yX4lOh74dIN4O4LXkYldWqqbJQgBtti\n"
    "MOwCt2/TmcBHeIVV+/dhyfnmdvhoGdUx9IdWC6G561T88jDU8uAPY/J/zc6YPRkn\n"
    "EnaGcbexNbUAPhaGwJnuDrdy7N0c/Vadh3eFoQKCAVsX34yx8opzLyC9Z5aC/GyD\n"
    "h+/JQAWGAmIiuz7vy4RYZnAK/jGW4NDA3bwdr7ZU1yVIYkT07mgfKsPCoz4kMkT4\n"
    "qBPQVT7W5dNgAx9Jhn9+QNL3YZIhHW8k7E93ORkxMursS+zPpXe9a4Xgoq89RLfW\n"
    "5AqMu50WHYNMnLjwAaKBI5XCULNgWBPzljaFaJmH1BEEHzqWP5lvCKY7rKC7PH+l\n"
    "MVvjiGzCgdRy7gDVHVeU/YC43xDnya/NQSJzgS/AVJPtygDyMEmDb/zksBGIDFtE\n"
    "RGaMm1e/CYauzvbtlUyrgEP5AJHxwYdNMrB/9Vbf93GzFpvaW0Z8/l1aY3ux6jeu\n"
    "P2SVIWhRiwOigPOhlyKzJEI2N6OcnY2GdAd1AcTZ5b6AD1o/q47xpuUAqDbsgjil\n"
    "EmOqrx8UjXobNmqbCJHt2F/NiQ55ML+Vkoav/AK0OSLFZM8XlhpyQX5WhDCCBCEw\n"
    "ggQdAoIBWx7Sb5/GEdPxQ8QEqpg9FYCkdRyM6ZIQ4wetjmuAsyYVPedQ9BC9QLwW\n"
    "9W33tf0fPsyGCbvHMHJaqWq4k+mvSHlaEfnCqSfzvbtucSlF8gv53XoRcieXhdOG\n"
    "jjCFGy6MJj2M2FDj9ocHUyU451rZhIQ3NI+irex2CXmqVwhVts4qu6lR7cNsCw8U\n"
    "kOW6lrRAIdWJxYXMA1xbwIvJ1JZvMkgE1Zo8mrPE3h6tKE9VjpzPVkdYbZz0DXJH\n"
    "cZVLlmpKa+2bZ1A0fke/RL8d+qvFRi8w08VuhKuPz07w1TyktAKW4BCEVQPA3IuC\n"
    "WoCQ9duJUrJhwIYulgcGcq1Gq1R+qQP9t0tq4x5YiYqDpYcPoe03AWnC952Lb3R2\n"
    "6/vbOgxZ2PMuOw1RlP2rBednM02WfraBxxTgAuJNArRZgSor7QLf0ergDZ8GEqcg\n"
    "ogEGjpZgbB/x76vgZLpyWla1AoIBWwkqxZBbtMm4pFMUoDiPUmnkgABx2LZc12ld\n"
    "MVLAAIh/IN4/sZeY8jv/CBgg6LvUIzVpWFPFNp+MX38iTrveKkwNgfMq9myvjerF\n"
    "OlrwNsFhG4JG1hD4fBEhoADGVgNOI8GCtoO4iYY3o38aoZTfxQ4d7UAbPmdp4/+P\n"
    "rjsIY0qGYzJE79aDt/ZQQ5hQGqqZuHZud5UHzKgXkfkBmnzzrZzF81HgXJLDJt0w\n"
    "2yBdbgEtmZe2sUNRQv6OSTYCOUZ7xAXzhpLQSg7E0ImXPQsBrZIzj4jVChiMuTfd\n"
    "YU6cHf33KcU/1pk7L10+8/PxKW6WNUZg1IYULQMB4/GtZx/GXDaXq4B+1fYclyvf\n"
    "Y8f72klXZtAx8Lum0Qtuo1lRJr6tql0Jjv6zGQEpcKQWiae17xIRH0kSJ0lvZjKF\n"
    "vGjyj5efQiv9X4/AmqOijQyJCrenDgGiT4prPwpFIKFRAoIBWwOiH7I6wlkhs71X\n"
    "aOYIvFUn9SYK9QF6xe0pSLyKjGTqi9FYeGU6vuO7CcUdR3q+5P2CJxHEMuIlFEU4\n"
    "vhu3usVswzpHyqTbNdbPzbV94MqW5r6s0AHymcSRy8QS2mm2G3tF1Z7nBHe2zhug\n"
    "XyzX8WfIIIVhLDpoT7S3nbqSFsn3gHSJo8WaEeJ9SqqhS2kmpGZYDmGrPdWrd2ev\n"
    "+zeErnJLhh2UwB/jyF9YEr4joUmXqGpBmhFsZiPYNqeoOdqTSVl0Ij6SU/HK+cC0\n"
    "3/Fs4/5kouFsVcqw9KwzorWhoOW1l4nT0hJKeNCRLyxTAG/xn/DcLw3JtrkZm68L\n"
    "o9b995lYfULSsLWRZlc8It6yfBknG5SXhxtnlCdZ5OPMuO9NvTfzIxbXS7VMCmkY\n"
    "GLzKlPDwHO4rELE8EoDyREZ6qqcI+sutE7coKWd0mBGnShekIWVwqQAQvrcxIYnc\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace

TestRsaKeyPair MakeTestRsaKeyPair(int bits, const std::string& passphrase) {
  PkeyContextHandle context(EVP_PKEY_CTX_new_from_name(CryptoLibraryContext(), "RSA", nullptr));
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) <= 0) {
    return {};
  }
  EVP_PKEY* raw = nullptr;
  if (EVP_PKEY_generate(context.get(), &raw) <= 0) return {};
  PkeyHandle key(raw);

  TestRsaKeyPair pair;
  pair.privatePem = PrivatePem(key.get(), passphrase);
  pair.publicPem = PublicPem(key.get());
  if (pair.privatePem.empty() || pair.publicPem.empty()) return {};
  return pair;
}

std::string MakeTestPrivateKeyPem(const std::string& type) {
  EVP_PKEY* raw = nullptr;
  if (type == "EC") {
    raw = EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "EC", "P-256");
  } else if (type == "RSA-PSS") {
    raw = EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, "RSA-PSS", static_cast<size_t>(2048));
  } else {
    raw = EVP_PKEY_Q_keygen(CryptoLibraryContext(), nullptr, type.c_str());
  }
  PkeyHandle key(raw);
  return key ? PrivatePem(key.get(), "") : std::string();
}

const TestRsaKeyPair& OversizedTestRsaKey() {
  static const TestRsaKeyPair pair = [] {
    TestRsaKeyPair made;
    made.privatePem = kOversizedPrivatePem;
    BioHandle in(BIO_new_mem_buf(made.privatePem.data(), static_cast<int>(made.privatePem.size())));
    PkeyHandle key(in ? PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr)
                      : nullptr);
    if (key) made.publicPem = PublicPem(key.get());
    return made;
  }();
  return pair;
}

const TestRsaKeyPair& SharedTestRsaKey(int index) {
  static std::map<int, TestRsaKeyPair> pairs;
  auto found = pairs.find(index);
  if (found == pairs.end() || found->second.privatePem.empty()) {
    found = pairs.insert_or_assign(index, MakeTestRsaKeyPair(2048)).first;
  }
  return found->second;
}

std::string EncryptTestPrivateKey(const std::string& privatePem, const std::string& passphrase) {
  BioHandle in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  if (!in) return {};
  PkeyHandle key(PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  if (!key) return {};
  return PrivatePem(key.get(), passphrase);
}

std::string TraditionalEncryptedPrivateKey(const std::string& privatePem, const std::string& passphrase) {
  BioHandle in(BIO_new_mem_buf(privatePem.data(), static_cast<int>(privatePem.size())));
  if (!in || passphrase.empty()) return {};
  PkeyHandle key(PEM_read_bio_PrivateKey_ex(in.get(), nullptr, nullptr, nullptr, CryptoLibraryContext(), nullptr));
  BioHandle out(BIO_new(BIO_s_mem()));
  if (!key || !out) return {};
  auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase.data()));
  if (PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), EVP_aes_256_cbc(), pass,
                                           static_cast<int>(passphrase.size()), nullptr, nullptr) != 1) {
    return {};
  }
  return BioText(out.get());
}
