// Writes the seed corpora of the command-line fuzz targets:
//   make_corpus_tool <corpus directory>
// into its subdirectories switches (argument vectors, the arguments
// separated by NUL bytes; the names pw, key, rsa.pem and empty are files
// the target provides) and secret_line (contents of a password file).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "SeedFiles.h"

namespace {

// Set by Put and never cleared, so one seed that cannot be written does not stop the rest, yet
// still makes the exit status 1.
bool g_failed = false;

void Put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  if (!WriteSeedFile(dir, name, bytes)) g_failed = true;
}

// Joins by length, not as C strings: {"-v", "-R"} becomes the five bytes -v, NUL, -R. An empty
// list and a single empty argument both give an empty string.
std::string Argv(const std::vector<std::string>& arguments) {
  std::string joined;
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The separator goes before each argument but the first, so no NUL ends the seed.
    if (i != 0) joined += '\0';
    joined += arguments[i];
  }
  return joined;
}

void Switches(const std::filesystem::path& dir) {
  // Each pair is a seed's file name and its arguments. No shell parses these strings, so the
  // quotes and spaces inside them reach the seed byte for byte.
  const std::vector<std::pair<std::string, std::vector<std::string>>> seeds = {
      {"short-switches", {"-v", "-R", "-o", "-d", "file.kmr"}},
      {"format-check", {"--check", "-vx", "a.kmr", "b.kmr"}},
      {"remove-leftovers", {"--REMOVE-LEFTOVERS", "--remove-leftovers=yes", "-R", "dir"}},
      {"password-on-line", {"--password=secret", "--new-iter=1000", "--iter=2000", "--jobs=2"}},
      {"password-file", {"--PASSWORD-FILE=pw", "--outdir= 'out dir' ", "-O"}},
      {"password-fd-stdin", {"--password-fd=-", "--debug=3"}},
      {"password-fd-number", {"--password-fd=3", "--allow-unencrypted"}},
      {"key-file", {"--key=key", "--no-fips", "--verbose"}},
      {"key-file-empty", {"--key=empty"}},
      {"rsa-key", {"--rsa-key=rsa.pem", "--rsa-key-username=alice", "--rsa-key-passphrase-file=pw"}},
      {"rsa-key-passphrase", {"--rsa-key=rsa.pem", "--rsa-key-username=alice", "--rsa-key-passphrase='pass word'"}},
      {"smart-card",
       {"--smartcard-cert", "--smartcard-username=bob", "--smartcard-cert-id=0102", "--smartcard-slot=0x4",
        "--smartcard-pin=12345", "--smartcard-allow-final-try", "--smartcard-engine=engine.so",
        "--smartcard-provider=provider.so"}},
      {"smart-card-pin-file", {"--smartcard-pin-file=pw", "--smartcard-allow-pin-count-low", "--smartcard-slot=7"}},
      {"smart-card-long-pin", {"--smartcard-pin=" + std::string(40, '9')}},
      {"cert-id-too-long", {"--smartcard-cert-id=" + std::string(256, 'a')}},
      {"outdir-nested", {"--outdir=a/b/c", "--outdir=pw"}},
      {"new-iter-too-high", {"--new-iter=10000001"}},
      {"fd-too-long", {"--password-fd=1234567"}},
      {"help-short", {"-h"}},
      {"help-long", {"--HELP"}},
      {"version", {"--fips", "--version"}},
      {"unknown-short", {"-x=secret"}},
      {"unknown-long", {"--unknown=1"}},
      {"dashes-only", {"--"}},
      {"dash-only", {"-"}},
      {"quoted-values", {"--outdir=\"'x y'\"", "--debug= ' 2 ' "}},
  };
  for (const auto& [name, arguments] : seeds) Put(dir, name, Argv(arguments));
}

void SecretLines(const std::filesystem::path& dir) {
  Put(dir, "crlf", "abc\r\n");
  Put(dir, "line-feed-only", "\n");
  Put(dir, "two-lines", "first line\nsecond line\n");
  Put(dir, "no-line-end", "no line end");
  Put(dir, "carriage-return-only", "\r\n");
  // The length is given because the literal holds a NUL: without it the string would stop after
  // the first letter. Change the 7 along with the literal.
  Put(dir, "binary", std::string("a\0b\xff\tc\n", 7));
  Put(dir, "empty", "");
  // Both this seed and the next are 4096 bytes long; here the last byte is the line feed, so the
  // line itself has 4095, one fewer than in the next.
  Put(dir, "longest-line", std::string(4095, 'p') + "\n");
  Put(dir, "too-long", std::string(4096, 'p'));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus_tool <corpus directory>\n");
    return 2;
  }
  const std::filesystem::path root(argv[1]);
  Switches(root / "switches");
  SecretLines(root / "secret_line");
  // Status 1 means at least one seed failed; 2 is kept for a wrong argument count, where nothing
  // is written.
  return g_failed ? 1 : 0;
}
