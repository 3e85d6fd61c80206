/*
 * Builds and decodes v2 encrypted files with crypto calls made here and in the test helpers, so
 * that KalmorV2File can be checked against a second implementation. V2Forge::Build lays out
 * header, slot area, header MAC and records, with overrides for forging wrong values; Decode walks
 * the same layout, and its two public callers differ only in how they get the file key from the
 * slots. WriteV2 and ReadV2 go through KalmorV2File itself. The offsets, labels and MAC input are
 * spelled out separately in Build, Decode and RecordSpans, so a change of format must be made in
 * each place it touches.
 */
#include "V2TestFiles.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/rand.h>

#include <cstring>
#include <functional>

#include "foundation/UString.h"
#include "v2/KalmorV2File.h"

using namespace kalshift::v2;

namespace {

// Integers in the file are little-endian whatever the host: 2026102 is 0x1EEA76 and is stored as
// 76 EA 1E 00.
void AppendU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void AppendU64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }
void Append(Bytes& out, const std::string& more) { out.insert(out.end(), more.begin(), more.end()); }
uint32_t U32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

Bytes Pbkdf2(const std::string& secret, const Bytes& salt, uint32_t iterations) {
  Bytes out(32);
  PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt.data(), static_cast<int>(salt.size()),
                    static_cast<int>(iterations), EVP_sha256(), 32, out.data());
  return out;
}

// AES-256 key wrap (encrypt) or unwrap; empty on failure.
Bytes KeyWrap(const Bytes& kek, const Bytes& in, bool encrypt) {
  // Wrapping adds 8 bytes, so a 32-byte file key becomes 40 bytes; the buffer leaves room to spare
  // and is cut to the real length below.
  Bytes out(in.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // OpenSSL refuses wrap ciphers through the EVP interface unless this flag is set before the init
  // call.
  EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
  int n = 0, tail = 0;
  // Unwrapping checks the value built into the wrapped key, so a wrong key-encryption key fails
  // here and gives an empty result instead of garbage.
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_wrap(), nullptr, kek.data(), nullptr, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// `key` read from `pem` (a private key when `passphrase` is given, else a
// public one) and RSA-OAEP with SHA-256, MGF1 with SHA-256 and no label run
// on `in`; empty on failure.
Bytes Oaep(const std::string& pem, const std::string* passphrase, const Bytes& in, bool encrypt) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  // With no callback given, OpenSSL takes the last argument as a null-terminated passphrase. The
  // cast is needed only because that parameter is not const.
  EVP_PKEY* key = bio == nullptr ? nullptr
                  : passphrase != nullptr
                      ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(passphrase->c_str()))
                      : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_PKEY_CTX* ctx = key == nullptr ? nullptr : EVP_PKEY_CTX_new(key, nullptr);
  Bytes out(1024);
  // On input `n` is the room in `out`, on return the bytes written. 1024 bytes hold the result for
  // moduli up to 8192 bits.
  size_t n = out.size();
  bool ok = ctx != nullptr && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) == 1 &&
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) == 1 &&
            (encrypt ? EVP_PKEY_encrypt(ctx, out.data(), &n, in.data(), in.size())
                     : EVP_PKEY_decrypt(ctx, out.data(), &n, in.data(), in.size())) == 1;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!ok) return {};
  out.resize(n);
  return out;
}

// The MAC covers file id, record number, final flag and the record's length, IV and ciphertext.
// Number and flag are not stored in the record, so moving a record, or cutting the file after an
// earlier one, makes the MAC differ.
Bytes RecordMac(const Bytes& macKey, const Bytes& fileId, uint64_t number, bool final, const uint8_t* body,
                size_t bodyLength) {
  Bytes input = fileId;
  AppendU64(input, number);
  input.push_back(final ? 1 : 0);
  input.insert(input.end(), body, body + bodyLength);
  return HmacSha256(macKey, input);
}

}  // namespace

const std::string kV2Magic("KALMOR\x1A\x04", 8);

Bytes OaepEncrypt(const std::string& publicPem, const Bytes& plain) { return Oaep(publicPem, nullptr, plain, true); }

Bytes OaepDecrypt(const std::string& privatePem, const std::string& passphrase, const Bytes& ciphertext) {
  return Oaep(privatePem, &passphrase, ciphertext, false);
}

// There is no bounds check: `offset` + 4 must not exceed the size of `bytes`.
uint32_t GetU32(const std::string& bytes, size_t offset) {
  return U32At(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

// Counter-mode key derivation with HMAC-SHA256, one round: the counter 1, the label, a zero byte,
// the context and the output length of 256 bits. Unlike the file's integers, both numbers are
// big-endian here.
Bytes SubkeyByFormula(const Bytes& key, const std::string& label, const Bytes& context) {
  Bytes input = {0, 0, 0, 1};
  Append(input, label);
  input.push_back(0);
  Append(input, context);
  Append(input, Bytes{0, 0, 1, 0});
  return HmacSha256(key, input);
}

Bytes PackSlotArea(const std::vector<ForgedSlot>& slots, uint32_t size) {
  Bytes area;
  for (const ForgedSlot& s : slots) {
    AppendU32(area, s.kind);
    // The slot length counts its four 4-byte fields too: a 3-byte name with 256 bytes of data
    // gives 16 + 3 + 256 = 275.
    AppendU32(area, static_cast<uint32_t>(16 + s.name.size() + s.data.size()));
    AppendU32(area, static_cast<uint32_t>(s.name.size()));
    Append(area, s.name);
    AppendU32(area, static_cast<uint32_t>(s.data.size()));
    Append(area, s.data);
  }
  // Zero filling also ends the list, since Decode stops at kind 0. Slots that do not fit in `size`
  // are cut off without an error.
  area.resize(size, 0);
  return area;
}

// The salt and iterations are the ones Build puts in the header, so changing either after making a
// slot leaves a slot that no longer opens.
Bytes V2Forge::PasswordSlotData(const std::string& s) const { return KeyWrap(Pbkdf2(s, salt, iterations), fileKey, true); }

Bytes V2Forge::NamePlain(const std::string& name) {
  Bytes plain;
  AppendU32(plain, 1);
  AppendU32(plain, static_cast<uint32_t>(name.size()));
  Append(plain, name);
  return plain;
}

std::string V2Forge::Build() const {
  Bytes file = ToBytes(kV2Magic);
  AppendU32(file, 2026102);
  AppendU32(file, 128);
  AppendU32(file, reserved16);
  AppendU32(file, 1);
  AppendU32(file, iterations);
  AppendU32(file, 1);
  AppendU32(file, recordSize);
  AppendU32(file, slotAreaSize);
  Append(file, salt);
  Append(file, fileId);
  // With a 32-byte salt and a 16-byte file id the fields end at offset 88; the rest of the
  // 128-byte header is zero.
  file.resize(128, 0);

  // A raw area wins over a slot list, and a slot list over the default single password slot.
  Bytes area = rawArea ? *rawArea
                      : PackSlotArea(slots ? *slots : std::vector<ForgedSlot>{{1, "", PasswordSlotData(secret)}},
                                     slotAreaSize);
  area.resize(slotAreaSize, 0);
  Append(file, area);

  const Bytes headerKey = SubkeyByFormula(fileKey, "kalmor 2026102 header MAC", fileId);
  const Bytes dataKey = SubkeyByFormula(fileKey, "kalmor 2026102 data encryption", fileId);
  const Bytes macKey = SubkeyByFormula(fileKey, "kalmor 2026102 data MAC", fileId);
  // The MAC is computed before it is appended, so it covers exactly the header and slot area.
  Append(file, HmacSha256(headerKey, file));

  std::vector<ForgedRecord> list;
  // A given list replaces everything, including the name record, which the test must then supply
  // itself.
  if (records) {
    list = *records;
  } else {
    list.push_back({NamePlain(storedName), {}, {}});
    // Decode rejects a name record that is also the final one, so empty data still needs one empty
    // record after it.
    if (data.empty()) list.push_back({{}, {}, {}});
    // With a record size of 16, 40 bytes of data become records of 16, 16 and 8 bytes.
    for (size_t at = 0; at < data.size(); at += recordSize) {
      size_t n = std::min<size_t>(recordSize, data.size() - at);
      list.push_back({Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n)), {}, {}});
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const ForgedRecord& r = list[i];
    uint8_t iv[16];
    RAND_bytes(iv, sizeof iv);
    const Bytes ct = ToBytes(AesCbc256(dataKey.data(), iv, r.plain.data(), r.plain.size(), true).value_or(""));
    Bytes body;
    AppendU32(body, static_cast<uint32_t>(ct.size()));
    body.insert(body.end(), iv, iv + 16);
    Append(body, ct);
    // By default the MAC uses the record's true position and marks just the last one final; a test
    // can override either value to forge a record whose MAC does not match its place.
    Bytes mac = RecordMac(macKey, fileId, r.macNumber.value_or(i), r.macFinal.value_or(i + 1 == list.size()),
                          body.data(), body.size());
    Append(file, body);
    Append(file, mac);
  }
  return ToString(file);
}

namespace {

// The file key from the slots, given the header's salt and iterations;
// empty when the slots do not open.
using FileKeyFinder = std::function<Bytes(const DecodedV2& d, const Bytes& salt)>;

// Checks run in file order and the first one that fails is named in `failure`, with `ok` left
// unset. Fields decoded up to then stay in the result.
DecodedV2 Decode(const std::string& text, const FileKeyFinder& findFileKey) {
  DecodedV2 d;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  if (size < 128 || std::memcmp(p, kV2Magic.data(), 8) != 0 || U32At(p + 8) != 2026102 || U32At(p + 12) != 128 ||
      U32At(p + 20) != 1 || U32At(p + 28) != 1) {
    d.failure = "header";
    return d;
  }
  d.iterations = U32At(p + 24);
  d.recordSize = U32At(p + 32);
  d.slotAreaSize = U32At(p + 36);
  const uint32_t s = d.slotAreaSize;
  const Bytes salt(p + 40, p + 72);
  const Bytes fileId(p + 72, p + 88);
  // 160 is the 128-byte header plus the 32-byte header MAC. Widening `s` first keeps the sum from
  // wrapping at 32 bits.
  if (size < 160 + size_t{s}) {
    d.failure = "short";
    return d;
  }
  // `at` never passes `s`, because each slot length is checked against the space left, so the
  // unsigned subtraction cannot wrap.
  for (uint32_t at = 0; s - at >= 16 && U32At(p + 128 + at) != 0;) {
    const uint8_t* slot = p + 128 + at;
    uint32_t length = U32At(slot + 4), n = U32At(slot + 8);
    // The test for 16 comes first so that `length - 16` cannot wrap. The last test keeps the data
    // length field, which follows the name, inside the slot.
    if (length < 16 || length > s - at || n > 255 || length - 16 < n) {
      d.failure = "slot";
      return d;
    }
    uint32_t dl = U32At(slot + 12 + n);
    if (dl == 0 || dl > 1024 || length - 16 - n != dl) {
      d.failure = "slot";
      return d;
    }
    d.slots.push_back({U32At(slot), std::string(reinterpret_cast<const char*>(slot + 12), n),
                       Bytes(slot + 16 + n, slot + 16 + n + dl)});
    at += length;
  }
  // The file key has to come before the header MAC check, because the MAC key is derived from it.
  // The finder therefore works on slots not yet authenticated.
  const Bytes fileKey = findFileKey(d, salt);
  if (fileKey.size() != 32) {
    d.failure = "unwrap";
    return d;
  }
  const Bytes headerKey = SubkeyByFormula(fileKey, "kalmor 2026102 header MAC", fileId);
  const Bytes dataKey = SubkeyByFormula(fileKey, "kalmor 2026102 data encryption", fileId);
  const Bytes macKey = SubkeyByFormula(fileKey, "kalmor 2026102 data MAC", fileId);
  if (HmacSha256(headerKey, Bytes(p, p + 128 + s)) != Bytes(p + 128 + s, p + 160 + s)) {
    d.failure = "header MAC";
    return d;
  }
  size_t at = 160 + size_t{s};
  for (uint64_t number = 0;; ++number) {
    if (size - at < 4) {
      d.failure = "truncated";
      return d;
    }
    uint32_t l = U32At(p + at);
    // Padding always adds 1 to 16 bytes, so ciphertext is at least one block and at most 16 bytes
    // longer than the record size. The 52 other bytes are length 4, IV 16 and MAC 32.
    if (l < 16 || l % 16 != 0 || l > d.recordSize + 16 || size - at < size_t{l} + 52) {
      d.failure = "record length";
      return d;
    }
    // A record is final when it ends exactly at the end of the file: with a length of 32, that
    // means 84 bytes left.
    const bool final = size - at == size_t{l} + 52;
    if (RecordMac(macKey, fileId, number, final, p + at, l + 20u) != Bytes(p + at + 20 + l, p + at + 52 + l)) {
      d.failure = "record MAC " + std::to_string(number);
      return d;
    }
    const std::optional<std::string> opened = AesCbc256(dataKey.data(), p + at + 4, p + at + 20, l, false);
    if (!opened) {
      d.failure = "padding";
      return d;
    }
    const Bytes plain = ToBytes(*opened);
    d.recordCipherLengths.push_back(l);
    d.recordPlainLengths.push_back(static_cast<uint32_t>(plain.size()));
    if (number == 0) {
      if (final || plain.size() < 8 || U32At(plain.data()) != 1) {
        d.failure = "name record";
        return d;
      }
      uint32_t n = U32At(plain.data() + 4);
      // The size check above guarantees 8 bytes, so the subtraction cannot wrap. Bytes after the
      // name are ignored.
      if (n < 1 || n > 4096 || n > plain.size() - 8) {
        d.failure = "name record";
        return d;
      }
      d.storedName.assign(reinterpret_cast<const char*>(plain.data() + 8), n);
    } else {
      Append(d.data, plain);
    }
    at += l + 52u;
    if (final) break;
  }
  d.ok = true;
  return d;
}

}  // namespace

DecodedV2 DecodeV2(const std::string& bytes, const std::string& secret) {
  return Decode(bytes, [&](const DecodedV2& d, const Bytes& salt) {
    for (const ForgedSlot& slot : d.slots) {
      // Only the first password slot is tried; if the secret does not open it, the empty key makes
      // Decode report "unwrap".
      if (slot.kind == 1) return KeyWrap(Pbkdf2(secret, salt, d.iterations), slot.data, false);
    }
    return Bytes{};
  });
}

DecodedV2 DecodeV2WithRsaKey(const std::string& bytes, const std::string& userName, const std::string& privatePem,
                             const std::string& passphrase) {
  return Decode(bytes, [&](const DecodedV2& d, const Bytes&) {
    for (const ForgedSlot& slot : d.slots) {
      if (slot.kind == 2 && slot.name == userName) return OaepDecrypt(privatePem, passphrase, slot.data);
    }
    return Bytes{};
  });
}

// Nothing is decrypted or checked: the spans follow the stored length fields, so the slot area
// size and record lengths must be intact.
std::vector<RecordSpan> RecordSpans(const std::string& bytes) {
  std::vector<RecordSpan> spans;
  size_t at = 160 + size_t{GetU32(bytes, 36)};
  while (at + 4 <= bytes.size()) {
    uint32_t l = GetU32(bytes, at);
    spans.push_back({at, l});
    at += l + 52u;
  }
  return spans;
}

std::string WriteV2(const std::string& path, const std::string& secret, const std::string& name, const Bytes& data,
                    const std::vector<size_t>& cuts, uint32_t iterations, uint32_t slotArea) {
  KalmorV2File writer;
  writer.iterations = iterations;
  writer.slotAreaSize = slotArea;
  if (!writer.BeginEncryption(reinterpret_cast<const uint8_t*>(secret.data()), static_cast<uint32_t>(secret.size()),
                              name.data(), static_cast<uint32_t>(name.size()), path.c_str())) {
    return StdString(writer.ErrorText());
  }
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    // The cuts repeat until the data is used up: cuts of 10 and 5 split 22 bytes into 10, 5 and 7.
    // Without cuts all data goes in one call.
    size_t n = cuts.empty() ? data.size() : std::min(cuts[i % cuts.size()], data.size() - at);
    if (!writer.WriteData(data.data() + at, static_cast<uint32_t>(n))) return StdString(writer.ErrorText());
    at += n;
  }
  if (!writer.FinishEncryption()) return StdString(writer.ErrorText());
  return "";
}

V2ReadResult ReadV2(const std::string& path, const std::string& secret) {
  V2ReadResult r;
  KalmorV2File reader;
  CollectingSink sink;
  reader.sink = &sink;
  r.open = reader.Open(path.c_str());
  // Each step runs only if the one before succeeded, while the error, data and name are collected
  // in any case, so a test can see what reached the sink before a failure.
  if (r.open) {
    r.unlock = reader.UnlockWithSecret(reinterpret_cast<const uint8_t*>(secret.data()),
                                       static_cast<uint32_t>(secret.size()));
  }
  if (r.unlock) r.decrypt = reader.Decrypt();
  r.error = StdString(reader.ErrorText());
  r.data = ToBytes(sink.Joined());
  r.name = StdString(reader.StoredName());
  r.bytesDone = reader.BytesDone();
  return r;
}
