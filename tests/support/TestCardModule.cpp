#include "TestCardModule.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "TestRsaKeys.h"

namespace {

std::string Hex(unsigned long value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

std::string HexBytes(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", c);
    text += pair;
  }
  return text;
}

void WriteToken(std::ostream& out, const TestCardToken& token) {
  out << "slot=" << token.slot << "\n";
  out << "token_label=" << token.label << "\n";
  out << "token_flags=" << Hex(token.flags) << "\n";
  out << "min_pin=" << token.minPinLength << "\n";
  out << "max_pin=" << token.maxPinLength << "\n";
  out << "token_info_fails=" << (token.tokenInfoFails ? 1 : 0) << "\n";
  out << "flags_after_wrong_pin=" << Hex(token.flagsAfterWrongPin) << "\n";
  out << "key_id=" << HexBytes(token.keyId) << "\n";
  out << "key_label=" << token.keyLabel << "\n";
  std::istringstream pem(token.privateKeyPem.empty() ? SharedTestRsaKey(0).privatePem : token.privateKeyPem);
  std::string line;
  while (std::getline(pem, line)) out << "key_pem_line=" << line << "\n";
  out << "always_authenticate=" << (token.alwaysAuthenticate ? 1 : 0) << "\n";
  out << "always_authenticate_fails=" << (token.alwaysAuthenticateFails ? 1 : 0) << "\n";
}

}  // namespace

bool WriteTestCardConfig(const TestCardConfig& config, const std::string& path) {
  std::ostringstream out;
  out << "initialize_result=" << Hex(config.initializeResult) << "\n";
  out << "get_function_list_result=" << Hex(config.getFunctionListResult) << "\n";
  out << "pin=" << config.pin << "\n";
  out << "wrong_pin_result=" << Hex(config.wrongPinResult) << "\n";
  if (config.userLoginResult) out << "login_result=" << Hex(*config.userLoginResult) << "\n";
  if (config.contextLoginResult) out << "context_login_result=" << Hex(*config.contextLoginResult) << "\n";
  out << "refuse_mechanisms=";
  for (CK_MECHANISM_TYPE mechanism : config.refusedMechanisms) out << Hex(mechanism) << ",";
  out << "\n";
  if (config.decryptResult) out << "decrypt_result=" << Hex(*config.decryptResult) << "\n";
  if (config.decryptResultMechanism) out << "decrypt_result_mechanism=" << Hex(*config.decryptResultMechanism) << "\n";
  out << "operation_stays_active=" << (config.operationStaysActive ? 1 : 0) << "\n";
  out << "raw_drop_leading_zeros=" << (config.rawDropsLeadingZeros ? 1 : 0) << "\n";
  // The module-wide settings come first: every line after "slot=" belongs to that token.
  for (const TestCardToken& token : config.tokens) WriteToken(out, token);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << out.str();
  return static_cast<bool>(file.flush());
}

std::vector<std::string> ReadTestCardLog(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> TestCardCalls(const std::vector<std::string>& log) {
  std::vector<std::string> calls;
  for (const std::string& line : log) calls.push_back(line.substr(0, line.find(' ')));
  return calls;
}

std::map<std::string, std::optional<std::string>> TestCardEnvironment(const TestCardConfig& config,
                                                                       const std::string& dir) {
  const std::string configPath = dir + "/card.conf";
  (void)WriteTestCardConfig(config, configPath);
  return {{"KALSHIFT_TEST_CARD_CONFIG", configPath}, {"KALSHIFT_TEST_CARD_LOG", dir + "/card.log"}};
}
